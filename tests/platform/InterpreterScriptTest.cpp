/*
 * Runs interpreterScriptName over a table of command lines and compares the name it gives with the
 * expected one. A row pairs an executable path with the process's argument list; the result is the
 * script, module, jar or class the interpreter was started on, or an empty optional. One loop
 * feeds the whole table through the same call, so a new case needs only a new row.
 */
#include "platform/InterpreterScript.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(InterpreterScriptTest, NamesWhatAnInterpreterRuns)
{
    // The argument list starts with the program's own name, as argv does, so its first entry is
    // not the script.
    struct Case {
        const char* executable;
        QStringList arguments;
        std::optional<QString> name;
    };
    const auto none = std::optional<QString>();
    // Options decide where the script stands. In the Recipe Box row -W takes the next argument,
    // ignore, while -Xdev carries its own value, so "./Recipe Box.pyw" is the first free argument
    // and loses its directory and suffix. Only the last suffix goes: Tool-2.1.jar gives Tool-2.1.
    // A Python module keeps its dots, but a Java class gives its last part, Ledger.
    const Case cases[] = {
        // Tk scripts, through Python and Tcl
        {"/usr/bin/python3.11", {"python3", "/home/u/bin/todo.py"}, QStringLiteral("todo")},
        {"/usr/bin/python3.12", {"/usr/bin/python3", "-u", "-W", "ignore", "-Xdev", "./Recipe Box.pyw", "--open", "x"}, QStringLiteral("Recipe Box")},
        {"/usr/bin/wish8.6", {"wish", "-name", "ignored", "editor.tcl"}, QStringLiteral("editor")},
        {"/usr/bin/tclsh8.6", {"tclsh", "-encoding", "utf-8", "/opt/clock"}, QStringLiteral("clock")},
        {"/usr/bin/python3.11", {"python3", "-m", "http.server", "8000"}, QStringLiteral("http.server")},
        {"/usr/bin/python3.11", {"python3", "-Bmidlelib"}, QStringLiteral("idlelib")},
        {"/usr/bin/perl", {"perl", "-wT", "-Mstrict", "-I", "lib", "mirror.pl"}, QStringLiteral("mirror")},
        {"/usr/bin/perl", {"perl", "-x", "bundle.pl"}, QStringLiteral("bundle")},
        {"/usr/bin/ruby3.1", {"ruby", "-r", "json", "-W0", "notes.rb"}, QStringLiteral("notes")},
        {"/home/u/.nvm/versions/node/v20/bin/node", {"node", "--require", "dotenv/config", "--inspect=9229", "server.mjs"}, QStringLiteral("server")},
        {"/usr/lib/jvm/java-17/bin/java", {"java", "-Xmx512m", "-Dx=1", "-jar", "/opt/Tool-2.1.jar", "--flag"}, QStringLiteral("Tool-2.1")},
        {"/usr/lib/jvm/java-17/bin/java", {"java", "-cp", "lib/*:.", "com.example.Ledger", "a.txt"}, QStringLiteral("Ledger")},
        {"/usr/lib/jvm/java-17/bin/java", {"java", "--module=org.example.app/org.example.app.Main"}, QStringLiteral("Main")},
        {"/usr/lib/jvm/java-17/bin/java", {"java", "Hello.java"}, QStringLiteral("Hello")},
        {"/usr/bin/gjs-console", {"gjs", "-m", "/usr/share/weather/main.js"}, QStringLiteral("main")},
        {"/usr/bin/bash", {"bash", "+o", "history", "-e", "./backup.sh"}, QStringLiteral("backup")},
        {"/usr/bin/python3.11 (deleted)", {"python3", "todo.py"}, QStringLiteral("todo")},
        // No file of its own: code inline, standard input, an interactive session
        {"/usr/bin/python3.11", {"python3", "-c", "import tkinter"}, none},
        {"/usr/bin/python3.11", {"python3", "-Ic", "print(1)", "x.py"}, none},
        {"/usr/bin/perl", {"perl", "-e", "print 1", "x.pl"}, none},
        {"/usr/bin/node", {"node", "-p", "1+1"}, none},
        {"/usr/bin/bash", {"bash", "-xc", "sleep 1", "name"}, none},
        {"/usr/bin/python3.11", {"python3", "-"}, none},
        {"/usr/bin/python3.11", {"python3"}, none},
        {"/usr/bin/python3.11", {"python3", "-W"}, none},
        // A program of its own, named by the desktop as it is
        {"/usr/bin/gedit", {"gedit", "notes.txt"}, none},
        {"/usr/bin/pythonista", {"pythonista", "x.py"}, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QString::fromLatin1(c.executable) + QLatin1Char(' ') + c.arguments.join(QLatin1Char(' '))).toStdString());
        // Optionals are compared here, so an empty string would not pass for none.
        EXPECT_EQ(interpreterScriptName(QString::fromLatin1(c.executable), c.arguments), c.name);
    }
}

} // namespace
} // namespace orvo
