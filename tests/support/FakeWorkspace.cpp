/*
 * Keeps the scripted applications in `apps_` and their processes in `liveProcesses_`. addApp() and
 * endApp() change both, while setProcessAlive() touches the processes alone. The applications are
 * built with one shared Actions object, which logs what is asked of them in the workspace; a
 * graceful quit ends the application later on the main scheduler, a forced one at once. State
 * changes before the matching signal is emitted, so a subscriber that reads back sees the new
 * state.
 */
#include "support/FakeWorkspace.h"

#include "platform/Scheduler.h"

#include <unistd.h>

#include <algorithm>

namespace orvo::test {

class FakeWorkspace::Actions final : public WorkspaceActions {
public:
    explicit Actions(FakeWorkspace& owner) : owner_(owner) {}

    bool terminate(RunningApplication& app) override
    {
        const pid_t pid = app.processIdentifier();
        owner_.terminateRequests.push_back(pid);
        const auto it = owner_.quitBehaviours_.find(pid);
        // A pid without a set behaviour gets the defaults: it accepts the request and ends 0.05
        // seconds later.
        const QuitBehaviour behaviour = it != owner_.quitBehaviours_.end() ? it->second : QuitBehaviour{};
        // A failed request is still in terminateRequests, but nothing is scheduled and
        // onTerminateRequest is not called.
        if (behaviour.requestFails)
            return false;
        if (!behaviour.refuses && !app.isTerminated()) {
            // The weak reference keeps the scheduled work from prolonging the life of Actions; if
            // that is gone when the delay ends, nothing happens.
            std::weak_ptr<Actions> weak = owner_.actions_;
            // Taken now, to compare when the delay ends. Pid 42 has 1042 by default, so a relaunch
            // under the same pid is told apart only if its spec gives another start time.
            const std::uint64_t startTime = app.processStartTime();
            Scheduler::main().after(behaviour.delay, [weak, pid, startTime] {
                auto self = weak.lock();
                if (!self)
                    return;
                // Only the process that was asked ends, not a later one with the same pid.
                auto live = self->owner_.liveProcesses_.find(pid);
                if (live != self->owner_.liveProcesses_.end() && live->second == startTime)
                    self->owner_.endApp(pid);
            });
        }
        if (owner_.onTerminateRequest)
            owner_.onTerminateRequest(app);
        return true;
    }

    bool forceTerminate(RunningApplication& app) override
    {
        owner_.forceTerminateRequests.push_back(app.processIdentifier());
        // Ignores the quit behaviour: an application set to refuse ends here too, and the
        // termination is announced.
        owner_.endApp(app.processIdentifier());
        return true;
    }

    bool hide(RunningApplication& app) override
    {
        owner_.hideRequests.push_back(app.processIdentifier());
        app.setHidden(true);
        return true;
    }

    bool activate(RunningApplication& app) override
    {
        // Only recorded. The test calls activateApp() when the activation should take effect and
        // be announced.
        owner_.activateRequests.push_back(app.processIdentifier());
        return true;
    }

private:
    FakeWorkspace& owner_;
};

FakeWorkspace::FakeWorkspace() : actions_(std::make_shared<Actions>(*this))
{
    RunningApplication::Facts facts;
    facts.processIdentifier = ::getpid();
    facts.processStartTime = defaultStartTime(::getpid());
    facts.bundleIdentifier = QStringLiteral("com.brumix.Orvo");
    facts.localizedName = QStringLiteral("Orvo");
    facts.activationPolicy = RunningApplication::ActivationPolicy::accessory;
    // The current application lives only in current_: it is in neither apps_ nor liveProcesses_,
    // so runningApplications() does not list it.
    current_ = std::make_shared<RunningApplication>(facts, actions_);
    Workspace::setShared(this);
}

FakeWorkspace::~FakeWorkspace()
{
    Workspace::setShared(nullptr);
}

RunningApplicationRef FakeWorkspace::addApp(AppSpec spec)
{
    RunningApplication::Facts facts;
    facts.processIdentifier = spec.pid;
    facts.processStartTime = spec.startTime ? spec.startTime : defaultStartTime(spec.pid);
    facts.bundleIdentifier = spec.bundleIdentifier;
    facts.localizedName = spec.name;
    facts.bundleURL = spec.bundleURL;
    facts.executableURL = spec.executableURL;
    facts.activationPolicy = spec.policy;
    facts.isActive = spec.isActive;
    auto app = std::make_shared<RunningApplication>(facts, actions_);
    apps_.push_back(app);
    // Stores the resolved start time, not the 0 a spec may carry, so that the delayed quit finds
    // it equal to the application's own.
    liveProcesses_[spec.pid] = facts.processStartTime;
    return app;
}

RunningApplicationRef FakeWorkspace::launch(AppSpec spec)
{
    auto app = addApp(std::move(spec));
    didLaunchApplication.emit(app);
    return app;
}

void FakeWorkspace::endApp(pid_t pid, bool announce)
{
    // Done before the lookup, so a helper process that has no application can be ended this way
    // too; an unknown pid changes nothing.
    liveProcesses_.erase(pid);
    const auto it = std::find_if(apps_.begin(), apps_.end(), [&](const auto& a) { return a->processIdentifier() == pid; });
    if (it == apps_.end())
        return;
    // Holds a reference of its own, since the erase drops the one in the list and the application
    // is still needed for the flag and the signal.
    auto app = *it;
    apps_.erase(it);
    app->setTerminated(true);
    if (announce)
        didTerminateApplication.emit(app);
}

void FakeWorkspace::activateApp(pid_t pid)
{
    RunningApplicationRef activated;
    std::vector<RunningApplicationRef> deactivated;
    // All flags are settled before the first signal. Going from A to B announces A's deactivation,
    // then B's activation. A pid that is not listed only deactivates, and one already active is
    // announced again without any deactivation.
    for (const auto& app : apps_) {
        if (app->isActive() && app->processIdentifier() != pid)
            deactivated.push_back(app);
        app->setActive(app->processIdentifier() == pid);
        if (app->processIdentifier() == pid)
            activated = app;
    }
    for (const auto& app : deactivated)
        didDeactivateApplication.emit(app);
    if (activated)
        didActivateApplication.emit(activated);
}

void FakeWorkspace::deactivateActiveApp()
{
    for (const auto& app : apps_) {
        if (!app->isActive())
            continue;
        app->setActive(false);
        didDeactivateApplication.emit(app);
    }
}

void FakeWorkspace::setProcessAlive(pid_t pid, bool alive, std::uint64_t startTime)
{
    if (alive)
        liveProcesses_[pid] = startTime ? startTime : defaultStartTime(pid);
    else
        liveProcesses_.erase(pid);
}

bool FakeWorkspace::isProcessAlive(pid_t pid, std::optional<std::uint64_t> startTime) const
{
    const auto it = liveProcesses_.find(pid);
    // Without a start time any live process with the pid counts; with one it must match, so a
    // reused pid is not taken for the earlier process.
    return it != liveProcesses_.end() && (!startTime || *startTime == it->second);
}

std::function<bool(pid_t, std::optional<std::uint64_t>)> FakeWorkspace::livenessProbe() const
{
    // Captures the workspace by pointer, so the probe must not be called after the workspace is
    // destroyed.
    return [this](pid_t pid, std::optional<std::uint64_t> startTime) { return isProcessAlive(pid, startTime); };
}

void FakeWorkspace::addDesktopEntry(const QString& bundleIdentifier, const QString& url, std::optional<QString> name)
{
    // Names are keyed by URL, not by identifier: a caller resolves the identifier with
    // urlForApplication() and passes the result to localizedName(), which answers nullopt for an
    // unknown URL and for an entry without a name alike.
    urls_[bundleIdentifier] = url;
    names_[url] = std::move(name);
}

std::vector<RunningApplicationRef> FakeWorkspace::runningApplications()
{
    ++runningApplicationsCalls;
    return apps_;
}

RunningApplicationRef FakeWorkspace::runningApplication(pid_t pid)
{
    for (const auto& app : apps_)
        if (app->processIdentifier() == pid)
            return app;
    return nullptr;
}

// Matches on applicationKey() and keeps the order of addition. Unlike the overload without
// arguments, it does not raise runningApplicationsCalls.
std::vector<RunningApplicationRef> FakeWorkspace::runningApplications(const QString& applicationKey)
{
    std::vector<RunningApplicationRef> result;
    for (const auto& app : apps_)
        if (app->applicationKey() == applicationKey)
            result.push_back(app);
    return result;
}

std::optional<QString> FakeWorkspace::urlForApplication(const QString& bundleIdentifier)
{
    const auto it = urls_.find(bundleIdentifier);
    return it == urls_.end() ? std::nullopt : std::optional<QString>(it->second);
}

std::optional<QString> FakeWorkspace::localizedName(const QString& url)
{
    const auto it = names_.find(url);
    return it == names_.end() ? std::nullopt : it->second;
}

} // namespace orvo::test
