#include "platform/x11/X11ApplicationRegistry.h"

#include "Shared/DistributionIdentity.h"
#include "platform/InterpreterScript.h"
#include "platform/Logging.h"
#include "platform/x11/X11ApplicationExits.h"

#include <QFileInfo>

#include <algorithm>

#include <unistd.h>

namespace orvo {

int X11ApplicationRegistry::identityRank(const std::optional<ApplicationIdentity>& identity)
{
    using Source = ApplicationIdentity::Source;
    if (!identity)
        return kNoIdentity;
    switch (identity->source) {
    case Source::gtkApplicationId: return 1;
    case Source::wmClass: return 2;
    case Source::executable: return 3;
    case Source::inheritedUnit: return 4;
    default: return 0;
    }
}

X11ApplicationRegistry::X11ApplicationRegistry(Services services) : services_(std::move(services)) {}

RunningApplicationRef X11ApplicationRegistry::find(pid_t pid) const
{
    const auto it = apps_.find(pid);
    return it != apps_.end() ? it->second.ref : nullptr;
}

const X11ApplicationRegistry::App* X11ApplicationRegistry::appFor(const RunningApplication& app) const
{
    auto it = apps_.find(app.processIdentifier());
    if (it == apps_.end() || it->second.ref.get() != &app)
        return nullptr;
    return &it->second;
}

std::optional<X11ApplicationActions::Target> X11ApplicationRegistry::actionTarget(const RunningApplication& target) const
{
    const App* app = appFor(target);
    if (!app)
        return std::nullopt;
    X11ApplicationActions::Target out;
    out.pid = target.processIdentifier();
    out.startTime = target.processStartTime();
    out.onlyClaimed = app->evidence == Evidence::windowClaim;
    for (xcb_window_t id : app->windows) {
        X11ApplicationActions::Window w{id};
        if (const auto it = services_.windows.find(id); it != services_.windows.end()) {
            w.closeProtocol = it->second.closeProtocol;
            w.taskbar = it->second.taskbar();
        }
        if (const auto at = std::find(services_.stacking.begin(), services_.stacking.end(), id); at != services_.stacking.end())
            w.stackPosition = std::size_t(at - services_.stacking.begin());
        out.windows.push_back(w);
    }
    return out;
}

std::vector<RunningApplicationRef> X11ApplicationRegistry::ordered() const
{
    // Each application where its topmost window stands, bottom to top; then those without windows
    // by launch.
    std::map<pid_t, std::size_t> position;
    for (std::size_t i = 0; i < services_.stacking.size(); ++i)
        if (auto w = services_.windows.find(services_.stacking[i]); w != services_.windows.end() && w->second.pid > 0)
            position[w->second.pid] = i;
    std::vector<std::pair<std::size_t, RunningApplicationRef>> windowed;
    std::vector<RunningApplicationRef> windowless;
    for (const auto& [pid, app] : apps_) {
        if (auto p = position.find(pid); p != position.end())
            windowed.emplace_back(p->second, app.ref);
        else
            windowless.push_back(app.ref);
    }
    std::sort(windowed.begin(), windowed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::stable_sort(windowless.begin(), windowless.end(), [](const auto& a, const auto& b) {
        return a->processStartTime() < b->processStartTime();
    });
    std::vector<RunningApplicationRef> out;
    out.reserve(apps_.size());
    for (auto& [_, ref] : windowed)
        out.push_back(ref);
    for (auto& ref : windowless)
        out.push_back(ref);
    return out;
}

void X11ApplicationRegistry::windowsAppeared(const std::map<pid_t, std::vector<xcb_window_t>>& byPid)
{
    for (const auto& [pid, ids] : byPid) {
        const auto stat = services_.table.stat(pid);
        if (auto app = apps_.find(pid); app != apps_.end()) {
            if (!stat || stat->startTime == app->second.ref->processStartTime()) {
                // Unreadable: the process is ending, which its exit watcher reports.
                for (xcb_window_t id : ids)
                    app->second.windows.push_back(id);
                updateApp(app->second);
                retakeIdentity(pid, app->second);
                continue;
            }
            // The pid has passed to another process whose end we have not heard of yet: the known
            // application has ended, and these windows are not its own.
            retire(app);
        }
        if (!stat || stat->isZombie()) {
            for (xcb_window_t id : ids)
                services_.windows[id].pid = 0;
            continue;
        }
        std::vector<WindowHints> hints;
        bool claimed = false;
        for (xcb_window_t id : ids) {
            hints.push_back(services_.windows[id].hints);
            claimed = claimed || services_.windows[id].pidClaimed;
        }
        auto identity = services_.resolver.identify(pid, hints);
        const Evidence evidence = identity && identity->restsOnTheProcess() ? Evidence::process
            : claimed                                                       ? Evidence::windowClaim
                                                                            : Evidence::windowConnection;
        createApp(*stat, ids, std::move(identity), evidence, true);
    }
}

void X11ApplicationRegistry::windowGone(pid_t pid, xcb_window_t window)
{
    if (auto app = apps_.find(pid); app != apps_.end()) {
        std::erase(app->second.windows, window);
        updateApp(app->second);
    }
}

void X11ApplicationRegistry::windowChanged(pid_t pid, bool renamed)
{
    if (auto app = apps_.find(pid); app != apps_.end()) {
        updateApp(app->second);
        if (renamed)
            retakeIdentity(app->first, app->second);
    }
}

void X11ApplicationRegistry::setActive(pid_t pid)
{
    if (!apps_.count(pid))
        pid = 0;
    if (pid == activePid_)
        return;
    if (auto old = apps_.find(activePid_); old != apps_.end()) {
        old->second.ref->setActive(false);
        pending_.push_back({Event::deactivated, old->second.ref});
    }
    activePid_ = pid;
    if (auto now = apps_.find(pid); now != apps_.end()) {
        now->second.ref->setActive(true);
        pending_.push_back({Event::activated, now->second.ref});
    }
}

void X11ApplicationRegistry::processEnded(pid_t pid, const std::weak_ptr<RunningApplication>& which)
{
    auto it = apps_.find(pid);
    if (it == apps_.end() || it->second.ref != which.lock())
        return;
    retire(it);
}

void X11ApplicationRegistry::retire(std::map<pid_t, App>::iterator it)
{
    const pid_t pid = it->first;
    App& app = it->second;
    app.ref->setTerminated(true);
    app.ref->setActive(false);
    if (activePid_ == pid)
        activePid_ = 0;
    // Windows that outlive their process for a moment belong to nobody now.
    for (xcb_window_t id : app.windows)
        if (auto w = services_.windows.find(id); w != services_.windows.end())
            w->second.pid = 0;
    pending_.push_back({Event::terminated, app.ref});
    services_.exits.stop(pid);
    apps_.erase(it);
}

void X11ApplicationRegistry::updateApp(App& app)
{
    bool taskbar = false;
    bool allHidden = !app.windows.empty();
    for (xcb_window_t id : app.windows) {
        const auto it = services_.windows.find(id);
        if (it == services_.windows.end())
            continue;
        taskbar = taskbar || it->second.taskbar();
        allHidden = allHidden && it->second.hidden;
    }
    using Policy = RunningApplication::ActivationPolicy;
    app.ref->setActivationPolicy(taskbar ? Policy::regular : app.hasEntry ? Policy::accessory : Policy::prohibited);
    app.ref->setHidden(allHidden);
}

void X11ApplicationRegistry::createApp(const ProcessStat& stat, std::vector<xcb_window_t> appWindows,
                                   std::optional<ApplicationIdentity> identity, Evidence evidence, bool announce)
{
    const pid_t pid = stat.pid;
    RunningApplication::Facts facts;
    facts.executableURL = services_.table.executablePath(pid);
    if (!listable(stat, identity, facts.executableURL, appWindows))
        return;
    facts.processIdentifier = pid;
    facts.processStartTime = stat.startTime;
    facts.launchDate = services_.launchDate(stat.startTime);
    bool hasEntry = false;
    if (identity) {
        facts.bundleIdentifier = identity->desktopId;
        facts.localizedName = identity->localizedName();
        if (identity->entry) {
            facts.bundleURL = identity->entry->path;
            hasEntry = true;
        }
    }
    if (!facts.localizedName)
        facts.localizedName = nameWithoutEntry(pid, facts.executableURL, appWindows);
    if (!facts.localizedName && !stat.comm.isEmpty())
        facts.localizedName = stat.comm;
    const int rank = identityRank(identity);

    App app;
    app.ref = std::make_shared<RunningApplication>(std::move(facts), actions);
    app.windows = std::move(appWindows);
    app.hasEntry = hasEntry;
    app.identityRank = rank;
    app.evidence = evidence;
    auto ref = app.ref;
    const auto [stored, inserted] = apps_.emplace(pid, std::move(app));
    if (inserted)
        services_.exits.watch(pid, stat.startTime, ref);
    updateApp(stored->second);
    if (announce)
        pending_.push_back({Event::launched, ref});
}

std::optional<QString> X11ApplicationRegistry::nameWithoutEntry(pid_t pid, const std::optional<QString>& executable,
                                                                const std::vector<xcb_window_t>& appWindows) const
{
    // An interpreter's windows carry its toolkit's class (every Tk script's is "Tk"); the script it
    // runs is what the user started.
    if (executable)
        if (const auto arguments = services_.table.arguments(pid))
            if (auto script = interpreterScriptName(*executable, *arguments))
                return script;
    return nameFromWindows(appWindows);
}

std::optional<QString> X11ApplicationRegistry::nameFromWindows(const std::vector<xcb_window_t>& appWindows) const
{
    // A dialog or splash that came first does not name the application while a main window can.
    for (const bool mainOnly : {true, false})
        for (xcb_window_t id : appWindows)
            if (const auto it = services_.windows.find(id); it != services_.windows.end() && (!mainOnly || it->second.taskbar()))
                if (const auto& name = it->second.hints.wmClassName)
                    return *name;
    for (xcb_window_t id : appWindows)
        if (const auto it = services_.windows.find(id); it != services_.windows.end() && !it->second.title.isEmpty())
            return it->second.title;
    return std::nullopt;
}

void X11ApplicationRegistry::retakeIdentity(pid_t pid, App& app)
{
    if (app.identityRank == 0)
        return;
    std::vector<WindowHints> hints;
    for (xcb_window_t id : app.windows)
        if (const auto it = services_.windows.find(id); it != services_.windows.end())
            hints.push_back(it->second.hints);
    auto identity = services_.resolver.identify(pid, hints);
    const int rank = identityRank(identity);
    // Still nameless, it takes the name of its main window once one appears.
    const bool nameless = rank == kNoIdentity && app.identityRank == kNoIdentity;
    if (rank >= app.identityRank && !nameless)
        return;
    std::optional<QString> name = identity ? identity->localizedName() : std::nullopt;
    if (!name)
        name = nameWithoutEntry(pid, app.ref->executableURL(), app.windows);
    if (!name)
        name = app.ref->localizedName();
    if (nameless && name == app.ref->localizedName())
        return;
    qCInfo(log::workspace(), "pid %d is now known as %s (%s): a window names it better than %s", int(pid),
           qUtf8Printable(identity ? identity->desktopId : QStringLiteral("-")), qUtf8Printable(name.value_or(QString())),
           qUtf8Printable(app.ref->bundleIdentifier().value_or(app.ref->localizedName().value_or(QString()))));
    if (identity) {
        app.ref->setIdentity(identity->desktopId, name, identity->entry ? std::optional<QString>(identity->entry->path) : std::nullopt);
        app.hasEntry = identity->entry != nullptr;
    } else {
        app.ref->setLocalizedName(name);
    }
    app.identityRank = rank;
    updateApp(app);
    pending_.push_back({Event::identified, app.ref});
}

bool X11ApplicationRegistry::listable(const ProcessStat& stat, const std::optional<ApplicationIdentity>& identity,
                                  const std::optional<QString>& executable, const std::vector<xcb_window_t>& appWindows)
{
    if (stat.pid == ::getpid())
        return true;
    const char* why = nullptr;
    if (stat.uid != ::getuid()) {
        why = "it runs as another user: not ours";
    } else {
        static const QStringList editions = {
            QString::fromStdString(DistributionIdentity::forChannel(DistributionChannel::direct).appBundleIdentifier),
            QString::fromStdString(DistributionIdentity::forChannel(DistributionChannel::zevare).appBundleIdentifier)};
        static const QString ours = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        // Every copy names its windows' class after the application, whatever its program is called.
        const auto orvoWindow = [this](xcb_window_t id) {
            const auto it = services_.windows.find(id);
            return it != services_.windows.end() && it->second.hints.wmClassName == QLatin1String("Orvo");
        };
        const auto orvoProgram = [](const QString& path) {
            const QString name = QFileInfo(path).fileName();
            return name == QLatin1String("orvo") || name.startsWith(QLatin1String("orvo-"));
        };
        const bool orvo = (identity && editions.contains(identity->desktopId))
            || (executable && (*executable == ours || orvoProgram(*executable)))
            || std::any_of(appWindows.begin(), appWindows.end(), orvoWindow);
        if (orvo)
            why = "it is another Orvo";
    }
    if (!why)
        return true;
    if (notListed_.size() > 4096)
        notListed_.clear();
    if (notListed_.insert({stat.pid, stat.startTime}).second)
        qCInfo(log::workspace(), "not listing pid %d as an application: %s", int(stat.pid), why);
    return false;
}

} // namespace orvo
