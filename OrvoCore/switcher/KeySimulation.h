#pragma once

#include "platform/RunningApplication.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace orvo {

class KeySimulator;

// Sends one keystroke to an application as if the user typed it: activates it (launching it first
// when asked), waits until it owns the active window, and types the key through the simulator.
// Nothing is sent to a window of another application: when the target never gets the focus the
// keystroke is dropped and logged. Our own shortcuts are released around the keystroke, so a key
// that equals one of them is not taken by us again.
class KeySimulation {
public:
    struct Services {
        KeySimulator* simulator = nullptr;
        // Running applications with this bundle identifier, in the workspace's order.
        std::function<std::vector<RunningApplicationRef>(const QString& bundleId)> runningApplications;
        // The process that owns the active window; 0 when none or not known.
        std::function<pid_t()> activeWindowOwner;
        // Starts the installed application; false when it is not installed or could not start.
        std::function<QCoro::Task<bool>(QString bundleId)> launch;
        // true: release our global shortcuts; false: take them again.
        std::function<void(bool suspended)> suspendHotKeys;
    };

    // Pauses (seconds): after activating a running target, after a launch, and how long we wait at
    // most for the target to own the active window.
    static constexpr double kActivationDelay = 0.1;
    static constexpr double kLaunchDelay = 0.6;
    static constexpr double kFocusWait = 1.0;

    explicit KeySimulation(Services services) : services_(std::move(services)) {}

    // True when the keystroke was sent. Without a target it goes to whatever owns the focus.
    QCoro::Task<bool> simulateKeystroke(std::uint16_t keyCode, std::uint64_t modifiers, std::optional<QString> targetBundleId,
                                        bool launchIfNeeded);

private:
    bool post(std::uint16_t keyCode, std::uint64_t modifiers);
    Services services_;
};

} // namespace orvo
