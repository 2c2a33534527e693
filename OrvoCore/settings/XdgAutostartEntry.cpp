/*
 * Writes, inspects and deletes the desktop file that starts this program at login. Nothing is
 * cached: status, register and unregister calls work out the path and go to the file anew, so the
 * file itself is the state. Registration quotes the executable path into an Exec line; status
 * takes that quoting off again and compares the result with the same path, so a change to one
 * direction needs the matching change in the other.
 */
#include "settings/XdgAutostartEntry.h"

#include "platform/AtomicFile.h"
#include "platform/DesktopEntry.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

namespace orvo {

namespace {

bool isQuotedEscape(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\');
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

    // This pass has to come last, because it also doubles the backslashes added by the quoting.
    // The path /opt/a$b/50% is first quoted as "/opt/a\$b/50%%" and leaves here as
    // "/opt/a\\$b/50%%".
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
    // The string escapes were put on last, so they come off first; only then are the quotes in the
    // form that parseExec() has to split.
    const auto arguments = DesktopEntry::parseExec(DesktopEntry::unescape(rawExecValue));
    if (!arguments || arguments->isEmpty())
        return std::nullopt;
    return arguments->first();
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
    // A single arg() call does not scan the inserted path for placeholders, so its percent signs
    // survive.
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
    const DesktopEntry entry = DesktopEntry::parse(file.readAll(), entryPath());
    const auto exec = entry.rawValue(QStringLiteral("Exec"));
    if (!entry.hasGroup(DesktopEntry::kMainGroup) || !exec)
        return LoginItemStatus::notFound;
    const auto program = desktopEntryExecProgram(*exec);
    if (!program || *program != executablePath())
        return LoginItemStatus::notFound;
    // Reached only for an entry that starts this executable, so another program's disabled entry
    // reports notFound. A key that is absent never equals the text, which leaves the entry
    // enabled.
    if (entry.rawValue(QStringLiteral("Hidden")) == QStringLiteral("true")
        || entry.rawValue(QStringLiteral("X-GNOME-Autostart-enabled")) == QStringLiteral("false"))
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
    // A missing file already is the wanted result, so unregistering twice succeeds.
    if (!file.exists())
        return std::nullopt;
    if (!file.remove())
        return QStringLiteral("cannot remove %1: %2").arg(entryPath(), file.errorString());
    return std::nullopt;
}

} // namespace orvo
