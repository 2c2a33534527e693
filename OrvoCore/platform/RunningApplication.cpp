/*
 * Forwards each request on an application to its workspace, and builds or reads the keys that
 * stand in for a missing desktop id. The workspace is held weakly, so once it is gone a request
 * returns false. The path check at the end uses no application object: it goes by the path and the
 * desktop entry found there.
 */
#include "platform/RunningApplication.h"

#include "platform/DesktopEntryIndex.h"

namespace orvo {

// The flags read facts_, which is declared and so initialised before them; the parameter has
// already been moved from.
RunningApplication::RunningApplication(Facts facts, std::weak_ptr<WorkspaceActions> actions)
    : facts_(std::move(facts)), active_(facts_.isActive), hidden_(facts_.isHidden), actions_(std::move(actions))
{
}

bool RunningApplication::terminate()
{
    // The locked pointer keeps the workspace alive until the call returns.
    auto actions = actions_.lock();
    return actions && actions->terminate(*this);
}

bool RunningApplication::forceTerminate()
{
    auto actions = actions_.lock();
    return actions && actions->forceTerminate(*this);
}

bool RunningApplication::hide()
{
    auto actions = actions_.lock();
    return actions && actions->hide(*this);
}

bool RunningApplication::activate()
{
    auto actions = actions_.lock();
    return actions && actions->activate(*this);
}

QString RunningApplication::applicationKey() const
{
    return facts_.bundleIdentifier ? *facts_.bundleIdentifier : unknownApplicationKey(facts_.processIdentifier);
}

namespace {
const QString kUnknownApplicationPrefix = QStringLiteral("com.lumbra.unknown.");
} // namespace

QString unknownApplicationKey(pid_t pid) { return kUnknownApplicationPrefix + QString::number(pid); }

// The prefix followed by 4321 gives 4321; followed by 0, -5 or letters it gives nothing.
std::optional<pid_t> pidOfUnknownApplicationKey(const QString& key)
{
    if (!key.startsWith(kUnknownApplicationPrefix))
        return std::nullopt;
    bool ok = false;
    const int pid = key.mid(kUnknownApplicationPrefix.size()).toInt(&ok);
    return ok && pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

namespace {

// A part of the running desktop itself (its shell, panel, settings daemon): an entry the system
// installed that menus never show and that is bound to this desktop or restarted by its session.
bool isDesktopShellComponent(const QString& path)
{
    // The prefix test is textual, so a path that could climb out through /../ is refused.
    if (!path.startsWith(QLatin1String("/usr/share/applications/")) || !path.endsWith(QLatin1String(".desktop"))
        || path.contains(QLatin1String("/../")))
        return false;
    // Owns the entry when the index has none, so it must outlive the pointer below.
    std::optional<DesktopEntry> loaded;
    const DesktopEntry* entry = nullptr;
    const auto indexed = DesktopEntryIndex::shared().entryForPath(path);
    if (indexed) {
        entry = &indexed->entry;
    } else {
        loaded = DesktopEntry::load(path);
        if (!loaded)
            return false;
        entry = &*loaded;
    }
    if (!entry->noDisplay())
        return false;
    if (entry->boolean(QStringLiteral("X-GNOME-AutoRestart")).value_or(false))
        return true;
    // With the desktop set to ubuntu:GNOME, an entry limited to GNOME matches on the second name;
    // an unset variable matches nothing.
    const QStringList onlyShowIn = entry->stringList(QStringLiteral("OnlyShowIn"));
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops)
        if (onlyShowIn.contains(desktop))
            return true;
    return false;
}

} // namespace

bool isSystemBundlePath(const QString& path)
{
    if (path.startsWith(QLatin1String("/System/")) || path.startsWith(QLatin1String("/Library/Apple/")))
        return true;
    return isDesktopShellComponent(path);
}

} // namespace orvo
