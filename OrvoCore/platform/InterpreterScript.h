#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvo {

// What a user calls a program run by an interpreter, which its windows rarely say (a Tk script's
// class is "Tk", whatever the script): the script's file name without its language's extension
// ("python3 ~/bin/todo.py" is "todo"), the module a Python interpreter runs ("python3 -m
// http.server"), the archive or main class a Java machine runs ("java -jar Tool.jar" is "Tool").
// `executable` is the program's path (/proc/<pid>/exe), `arguments` its whole argument vector.
// nullopt for a program that is no interpreter, and for an interpreter that runs no file of its own
// (code given inline, an interactive session, its standard input).
std::optional<QString> interpreterScriptName(const QString& executable, const QStringList& arguments);

} // namespace orvo
