#include "platform/InterpreterScript.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <initializer_list>
#include <vector>

namespace orvo {

namespace {

// How one family of interpreters reads its command line, as far as finding the file it runs goes.
struct Interpreter {
    QRegularExpression program;   // its executables' file names
    QSet<QString> valued;         // options whose value is the next argument (or, short, attached)
    QSet<QString> attachedOnly;   // short options whose value, if any, is attached ("-Mstrict", "-x")
    QSet<QString> inlineCode;     // options that give the program's code itself: no file runs
    QSet<QString> module;         // options naming a module (Python) or module/class (Java) to run
    QSet<QString> file;           // options naming the file to run (java -jar, php -f, gjs -m)
    bool clusters = false;        // "-uc code": single-letter options may share one argument
    bool plusOptions = false;     // shells: "+o name", "+x"
    bool classNames = false;      // Java: the first operand is a main class, not a file
};

QSet<QString> options(std::initializer_list<const char*> names)
{
    QSet<QString> set;
    for (const char* name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

const std::vector<Interpreter>& interpreters()
{
    static const auto* table = new std::vector<Interpreter>{
        {.program = QRegularExpression(QStringLiteral("^(python|pypy)[0-9.]*[a-z]?$")),
         .valued = options({"-W", "-X", "--check-hash-based-pycs"}),
         .inlineCode = options({"-c"}),
         .module = options({"-m"}),
         .clusters = true},
        {.program = QRegularExpression(QStringLiteral("^(tclsh|wish)[0-9.]*$")),
         .valued = options({"-encoding", "-colormap", "-display", "-geometry", "-name", "-use", "-visual"})},
        {.program = QRegularExpression(QStringLiteral("^perl[0-9.]*$")),
         .valued = options({"-I"}),
         .attachedOnly = options({"-M", "-m", "-x", "-0", "-l", "-i", "-C", "-F", "-d", "-D"}),
         .inlineCode = options({"-e", "-E"}),
         .clusters = true},
        {.program = QRegularExpression(QStringLiteral("^ruby[0-9.]*$")),
         .valued = options({"-I", "-r", "-C", "-E", "--encoding"}),
         .attachedOnly = options({"-F", "-x", "-0", "-T", "-W"}),
         .inlineCode = options({"-e"}),
         .clusters = true},
        {.program = QRegularExpression(QStringLiteral("^(node|nodejs)$")),
         .valued = options({"-r", "--require", "--import", "--loader", "--experimental-loader", "-C", "--conditions", "--title",
                            "--env-file", "--input-type"}),
         .inlineCode = options({"-e", "--eval", "-p", "--print"})},
        {.program = QRegularExpression(QStringLiteral("^java$")),
         .valued = options({"-cp", "-classpath", "--class-path", "-p", "--module-path", "--upgrade-module-path", "--add-modules",
                            "--add-reads", "--add-exports", "--add-opens", "--limit-modules", "--patch-module", "--source",
                            "--enable-native-access"}),
         .module = options({"-m", "--module"}),
         .file = options({"-jar"}),
         .classNames = true},
        {.program = QRegularExpression(QStringLiteral("^gjs(-console)?$")),
         .valued = options({"-I", "--include-path", "--coverage-prefix", "--coverage-output"}),
         .inlineCode = options({"-c", "--command"}),
         .file = options({"-m", "--module"})},
        {.program = QRegularExpression(QStringLiteral("^(lua|luajit)[0-9.]*$")), .valued = options({"-e", "-l"})},
        {.program = QRegularExpression(QStringLiteral("^php[0-9.]*$")),
         .valued = options({"-c", "-d", "-z", "-S", "-t"}),
         .inlineCode = options({"-r"}),
         .file = options({"-f"})},
        {.program = QRegularExpression(QStringLiteral("^(sh|bash|dash|zsh|ksh|mksh)$")),
         .valued = options({"-o", "+o", "-O", "+O", "--rcfile", "--init-file"}),
         .inlineCode = options({"-c"}),
         .clusters = true,
         .plusOptions = true},
    };
    return *table;
}

// The name a file goes by: its own, without the extension of a script language.
std::optional<QString> fileName(const QString& path)
{
    static const QSet<QString> scriptExtensions{
        QStringLiteral("py"),  QStringLiteral("pyw"), QStringLiteral("pyz"), QStringLiteral("tcl"),  QStringLiteral("tk"),
        QStringLiteral("pl"),  QStringLiteral("rb"),  QStringLiteral("js"),  QStringLiteral("mjs"),  QStringLiteral("cjs"),
        QStringLiteral("jar"), QStringLiteral("java"), QStringLiteral("lua"), QStringLiteral("php"), QStringLiteral("sh"),
        QStringLiteral("bash"), QStringLiteral("zsh")};
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && scriptExtensions.contains(name.mid(dot + 1).toLower()))
        name.truncate(dot);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return name;
}

// A Java main class by its own name, "com.example.Main" as "Main"; a module by its name.
std::optional<QString> className(const QString& name)
{
    QString last = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).trimmed();
    if (last.isEmpty())
        return std::nullopt;
    return last;
}

std::optional<QString> moduleName(const Interpreter& interpreter, const QString& value)
{
    if (!interpreter.classNames)
        return value.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(value.trimmed());
    // java --module name[/class]
    const qsizetype slash = value.indexOf(QLatin1Char('/'));
    return slash < 0 ? className(value) : className(value.mid(slash + 1));
}

std::optional<QString> operandName(const Interpreter& interpreter, const QString& operand)
{
    if (interpreter.classNames && !operand.endsWith(QLatin1String(".java")))
        return className(operand);
    return fileName(operand);
}

} // namespace

std::optional<QString> interpreterScriptName(const QString& executable, const QStringList& arguments)
{
    QString program = QFileInfo(executable).fileName();
    if (program.endsWith(QLatin1String(" (deleted)")))
        program.chop(int(qstrlen(" (deleted)")));
    const Interpreter* found = nullptr;
    for (const Interpreter& interpreter : interpreters())
        if (interpreter.program.match(program).hasMatch()) {
            found = &interpreter;
            break;
        }
    if (!found)
        return std::nullopt;
    const Interpreter& in = *found;

    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The value of an option, attached or the next argument.
        const auto value = [&](qsizetype attachedAt) -> std::optional<QString> {
            if (attachedAt < argument.size())
                return argument.mid(attachedAt);
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        // The option `option` at the start of this argument, its value attached from `rest` on; true
        // when it decides what runs (answered in `result`), false when the scan goes on.
        std::optional<QString> result;
        const auto take = [&](const QString& option, qsizetype rest) {
            if (in.inlineCode.contains(option))
                return true;
            if (in.module.contains(option)) {
                if (const auto module = value(rest))
                    result = moduleName(in, *module);
                return true;
            }
            if (in.file.contains(option)) {
                if (const auto file = value(rest))
                    result = fileName(*file);
                return true;
            }
            // An attached-only value, if any, was part of the argument.
            if (in.valued.contains(option))
                value(rest);
            return false;
        };

        if (argument == QLatin1String("--")) {
            if (i + 1 < arguments.size())
                return operandName(in, arguments[i + 1]);
            return std::nullopt;
        }
        const bool option = (argument.startsWith(QLatin1Char('-')) || (in.plusOptions && argument.startsWith(QLatin1Char('+'))))
                            && argument.size() > 1;
        if (argument == QLatin1String("-"))
            return std::nullopt; // the program comes from standard input
        if (!option)
            return operandName(in, argument);
        if (argument.startsWith(QLatin1String("--"))) {
            const qsizetype equals = argument.indexOf(QLatin1Char('='));
            const QString name = equals < 0 ? argument : argument.left(equals);
            if (take(name, equals < 0 ? argument.size() : equals + 1))
                return result;
            continue;
        }
        // A whole single-dash option ("-jar", "-encoding", "-cp").
        if (in.valued.contains(argument) || in.attachedOnly.contains(argument) || in.inlineCode.contains(argument)
            || in.module.contains(argument) || in.file.contains(argument)) {
            if (take(argument, argument.size()))
                return result;
            continue;
        }
        if (in.clusters) {
            // "-uc code", "-wT", "-Ilib": each letter an option; one that takes a value takes the rest.
            bool decided = false;
            for (qsizetype at = 1; at < argument.size(); ++at) {
                const QString letter = argument.left(1) + argument[at];
                const bool takesRest = in.valued.contains(letter) || in.attachedOnly.contains(letter)
                                       || in.inlineCode.contains(letter) || in.module.contains(letter) || in.file.contains(letter);
                if (!takesRest)
                    continue;
                decided = take(letter, at + 1);
                break;
            }
            if (decided)
                return result;
            continue;
        }
        // "-rmodule", "-dfoo=1": a short option with its value attached.
        if (argument.size() > 2 && take(argument.left(2), 2))
            return result;
    }
    return std::nullopt;
}

} // namespace orvo
