/*
 * Types one keystroke into a chosen application, or into whatever holds the focus when no target
 * is named. simulateKeystroke brings the target forward or launches it, polls until one of its
 * processes owns the active window, and then calls post, which types through the simulator with
 * our own hot keys released. A failed launch, a focus that does not arrive and a key that cannot
 * be typed are each logged and end in false.
 */
#include "switcher/KeySimulation.h"

#include "platform/AsyncSleep.h"
#include "platform/KeySimulator.h"
#include "switcher/SwitcherLog.h"

#include <algorithm>

namespace orvo {

namespace {
std::vector<RunningApplicationRef> keySimRunningTargets(const KeySimulation::Services& services, const QString& bundleId)
{
    // Compared exactly, as the workspace lists them.
    std::vector<RunningApplicationRef> out;
    if (!services.runningApplications)
        return out;
    for (auto& app : services.runningApplications(bundleId))
        if (app && app->applicationKey() == bundleId)
            out.push_back(app);
    return out;
}

bool keySimOwnsActiveWindow(const KeySimulation::Services& services, const std::vector<RunningApplicationRef>& apps)
{
    // 0 means no known owner and is ruled out before the comparison, so a missing callback does
    // not count as a match.
    const pid_t owner = services.activeWindowOwner ? services.activeWindowOwner() : 0;
    return owner != 0 && std::any_of(apps.begin(), apps.end(), [owner](const auto& app) { return app->processIdentifier() == owner; });
}
} // namespace

QCoro::Task<bool> KeySimulation::simulateKeystroke(std::uint16_t keyCode, std::uint64_t modifiers, std::optional<QString> targetBundleId,
                                                   bool launchIfNeeded)
{
    if (!targetBundleId)
        co_return post(keyCode, modifiers);

    const QString bundleId = *targetBundleId;
    auto apps = keySimRunningTargets(services_, bundleId);
    // A target that is not running and may not be launched falls through to the polling below and
    // is dropped when that times out.
    if (!apps.empty()) {
        apps.front()->activate();
        co_await sleepFor(kActivationDelay);
    } else if (launchIfNeeded && services_.launch) {
        const bool launched = co_await services_.launch(bundleId);
        if (!launched) {
            qCWarning(log::hotKeys(), "Failed to launch app: %s is not installed or could not start", qUtf8Printable(bundleId));
            co_return false;
        }
        co_await sleepFor(kLaunchDelay);
    }

    // The window manager takes its time to hand over the focus; we look a few times.
    double waited = 0;
    // Ten additions of 0.1 in double stay just under 1.0, so with kFocusWait at 1.0 the loop gives
    // up after the eleventh pause, about 1.1 s in.
    for (;;) {
        // Listed again each round, because an application just launched may appear only after the
        // first look.
        apps = keySimRunningTargets(services_, bundleId);
        if (keySimOwnsActiveWindow(services_, apps))
            break;
        if (waited >= kFocusWait) {
            qCWarning(log::hotKeys(), "⌨️ Keystroke %u not sent: %s does not own the active window", unsigned(keyCode), qUtf8Printable(bundleId));
            co_return false;
        }
        // Only the first round activates again; this is also the first activation for an
        // application that was just launched.
        if (waited == 0 && !apps.empty())
            apps.front()->activate();
        co_await sleepFor(0.1);
        waited += 0.1;
    }
    co_return post(keyCode, modifiers);
}

bool KeySimulation::post(std::uint16_t keyCode, std::uint64_t modifiers)
{
    if (!services_.simulator) {
        qCWarning(log::hotKeys(), "⌨️ Keystroke %u not sent: key simulation needs an X11 session with XTEST", unsigned(keyCode));
        return false;
    }
    // Nothing between the two calls returns early, so the hot keys are taken back whether or not
    // the key was sent.
    if (services_.suspendHotKeys)
        services_.suspendHotKeys(true);
    const bool sent = services_.simulator->postKeystroke(keyCode, modifiers);
    if (services_.suspendHotKeys)
        services_.suspendHotKeys(false);
    if (sent)
        qCInfo(log::hotKeys(), "⌨️ Simulated keystroke: %u with modifiers %llu", unsigned(keyCode), static_cast<unsigned long long>(modifiers));
    else
        qCWarning(log::hotKeys(), "⌨️ Keystroke %u not sent: this keyboard layout has no key for it, or XTEST is missing", unsigned(keyCode));
    return sent;
}

} // namespace orvo
