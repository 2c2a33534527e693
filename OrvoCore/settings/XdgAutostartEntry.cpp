#include "settings/XdgAutostartEntry.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

namespace orvo {

namespace {

constexpr const char* kGroup = "[Desktop Entry]";

// The escapes of desktop entry string values, undone.
QString unescapeString(const QString& raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const QChar next = raw.at(++i);
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default: out += c; out += next; break;
        }
    }
    return out;
}

bool isQuotedEscape(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\');
}

struct EntryKeys {
    bool hasGroup = false;
    std::optional<QString> exec;
    std::optional<QString> hidden;
    std::optional<QString> autostartEnabled;
};

EntryKeys readEntry(const QByteArray& bytes)
{
    EntryKeys keys;
    bool inGroup = false;
    for (const QString& rawLine : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String(kGroup);
            keys.hasGroup = keys.hasGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Exec"))
            keys.exec = value;
        else if (key == QLatin1String("Hidden"))
            keys.hidden = value;
        else if (key == QLatin1String("X-GNOME-Autostart-enabled"))
            keys.autostartEnabled = value;
    }
    return keys;
}

} // namespace

QString desktopEntryExecArgument(const QString& argument)
{
    QString quoted = QStringLiteral("\"");
    for (QChar c : argument) {
        if (isQuotedEscape(c))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));

    QString out;
    out.reserve(quoted.size() + 8);
    for (QChar c : quoted) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c; break;
        }
    }
    return out;
}

std::optional<QString> desktopEntryExecProgram(const QString& rawExecValue)
{
    const QString value = unescapeString(rawExecValue);
    qsizetype i = 0;
    while (i < value.size() && (value.at(i) == QLatin1Char(' ') || value.at(i) == QLatin1Char('\t')))
        ++i;
    if (i == value.size())
        return std::nullopt;
    QString program;
    if (value.at(i) == QLatin1Char('"')) {
        bool closed = false;
        for (++i; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (c == QLatin1Char('"')) {
                closed = true;
                break;
            }
            if (c == QLatin1Char('\\') && i + 1 < value.size() && isQuotedEscape(value.at(i + 1)))
                program += value.at(++i);
            else
                program += c;
        }
        if (!closed)
            return std::nullopt;
    } else {
        for (; i < value.size() && value.at(i) != QLatin1Char(' ') && value.at(i) != QLatin1Char('\t'); ++i)
            program += value.at(i);
    }
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return program;
}

XdgAutostartEntry::XdgAutostartEntry(QString executablePath) : executablePath_(std::move(executablePath)) {}

QString XdgAutostartEntry::entryPath()
{
    return paths::configHome() + QStringLiteral("/autostart/") + QLatin1String(kFileName);
}

QString XdgAutostartEntry::executablePath() const
{
    return executablePath_.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath_;
}

QByteArray XdgAutostartEntry::entryContent() const
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Orvo\n"
                                        "Exec=%1\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(desktopEntryExecArgument(executablePath()));
    return text.toUtf8();
}

LoginItemStatus XdgAutostartEntry::status() const
{
    QFile file(entryPath());
    if (!file.exists())
        return LoginItemStatus::notRegistered;
    if (!file.open(QIODevice::ReadOnly))
        return LoginItemStatus::notFound;
    const EntryKeys keys = readEntry(file.readAll());
    if (!keys.hasGroup || !keys.exec)
        return LoginItemStatus::notFound;
    const auto program = desktopEntryExecProgram(*keys.exec);
    if (!program || *program != executablePath())
        return LoginItemStatus::notFound;
    if (keys.hidden == QStringLiteral("true") || keys.autostartEnabled == QStringLiteral("false"))
        return LoginItemStatus::requiresApproval;
    return LoginItemStatus::enabled;
}

std::optional<QString> XdgAutostartEntry::registerService()
{
    QString error;
    if (!writeFileAtomically(entryPath(), entryContent(), FilePrivacy::privateToUser, &error))
        return error;
    return std::nullopt;
}

std::optional<QString> XdgAutostartEntry::unregisterService()
{
    QFile file(entryPath());
    if (!file.exists())
        return std::nullopt;
    if (!file.remove())
        return QStringLiteral("cannot remove %1: %2").arg(entryPath(), file.errorString());
    return std::nullopt;
}

} // namespace orvo
