/*
 * Answers questions about installed applications from the desktop entry index and describes the
 * running program itself from the process table and its resolved identity. The constructor reads
 * the boot time once, and launchDate() later adds a process's start ticks to it. The description
 * of the current process is built on the first request and then shared by all callers.
 */
#include "platform/DesktopWorkspace.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

namespace orvo {

DesktopWorkspace::DesktopWorkspace(DesktopEntryIndex& index, const ProcessTable& table)
    : index_(index), table_(table), resolver_(index, table)
{
    QFile stat(procRoot() + QStringLiteral("/stat"));
    if (stat.open(QIODevice::ReadOnly))
        for (const QByteArray& line : stat.read(1 << 20).split('\n'))
            if (line.startsWith("btime ")) {
                // "btime 1700000000" gives 1700000000 after the six characters of the prefix. If
                // it does not parse, bootTime_ stays empty and launchDate() returns nullopt.
                bool ok = false;
                const double value = line.mid(6).trimmed().toDouble(&ok);
                if (ok)
                    bootTime_ = value;
            }
}

QString DesktopWorkspace::procRoot() const
{
    return table_.procRoot();
}

// With 100 ticks per second and a boot time of 1700000000, a start time of 12345 gives
// 1700000123.45. A start time of 0 counts as unknown.
std::optional<Date> DesktopWorkspace::launchDate(std::uint64_t startTime) const
{
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!bootTime_ || ticks <= 0 || startTime == 0)
        return std::nullopt;
    return Date::fromUnixSeconds(*bootTime_ + double(startTime) / double(ticks));
}

// The lock is held while the object is built, so concurrent first calls get the same one.
RunningApplicationRef DesktopWorkspace::currentApplication()
{
    std::lock_guard lock(currentLock_);
    if (current_)
        return current_;
    RunningApplication::Facts facts;
    facts.processIdentifier = ::getpid();
    if (const auto stat = table_.stat(facts.processIdentifier)) {
        facts.processStartTime = stat->startTime;
        facts.launchDate = launchDate(stat->startTime);
    }
    facts.executableURL = table_.executablePath(facts.processIdentifier);
    if (const auto identity = resolver_.identifyLaunched(facts.processIdentifier)) {
        facts.bundleIdentifier = identity->desktopId;
        facts.localizedName = identity->localizedName();
        if (identity->entry)
            facts.bundleURL = identity->entry->path;
    }
    // Without a name from the desktop identity, Qt's application name is used, provided the
    // application object exists.
    if (!facts.localizedName && QCoreApplication::instance())
        facts.localizedName = QCoreApplication::applicationName();
    facts.activationPolicy = RunningApplication::ActivationPolicy::accessory;
    // No actions: asking this object to quit or hide must not reach the program itself.
    current_ = std::make_shared<RunningApplication>(std::move(facts));
    return current_;
}

// The result is the path of the desktop file, not of the program.
std::optional<QString> DesktopWorkspace::urlForApplication(const QString& bundleIdentifier)
{
    if (bundleIdentifier.isEmpty())
        return std::nullopt;
    if (const auto entry = index_.entry(bundleIdentifier))
        return entry->path;
    return std::nullopt;
}

// A desktop file that is not in the index, such as a hidden one or one in another folder, is read
// directly. Other paths give nullopt without being opened.
std::optional<QString> DesktopWorkspace::localizedName(const QString& url)
{
    if (const auto entry = index_.entryForPath(url))
        return entry->entry.name();
    if (!url.endsWith(QLatin1String(".desktop")))
        return std::nullopt;
    if (const auto entry = DesktopEntry::load(url))
        return entry->name();
    return std::nullopt;
}

NullWorkspace::NullWorkspace(const QString& reason, DesktopEntryIndex& index, const ProcessTable& table)
    : DesktopWorkspace(index, table)
{
    qCInfo(log::workspace(), "running applications are not available: %s", qUtf8Printable(reason));
}

} // namespace orvo
