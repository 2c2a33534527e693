#pragma once

#include "platform/Date.h"

#include <QString>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace orvo {

class WorkspaceActions;

// A running application as the desktop shows it: one process tied to a desktop id. Shared by
// reference; the workspace updates the changing facts (active, hidden, terminated) in place.
class RunningApplication {
public:
    enum class ActivationPolicy { regular, accessory, prohibited };

    struct Facts {
        pid_t processIdentifier = 0;
        std::uint64_t processStartTime = 0;         // /proc/<pid>/stat field 22; travels with the pid
        std::optional<QString> bundleIdentifier;    // the desktop id, e.g. "org.mozilla.firefox"
        std::optional<QString> localizedName;
        std::optional<QString> bundleURL;           // path of the desktop entry, when there is one
        std::optional<QString> executableURL;       // /proc/<pid>/exe
        std::optional<Date> launchDate;
        ActivationPolicy activationPolicy = ActivationPolicy::prohibited;
        bool isActive = false;
        bool isHidden = false;
    };

    explicit RunningApplication(Facts facts, std::weak_ptr<WorkspaceActions> actions = {});

    pid_t processIdentifier() const { return facts_.processIdentifier; }
    std::uint64_t processStartTime() const { return facts_.processStartTime; }
    const std::optional<QString>& bundleIdentifier() const { return facts_.bundleIdentifier; }
    // What the application goes by wherever a key is needed (lists, rules, clocks, history): its
    // desktop id, else the key of its process, for one that no desktop entry names.
    QString applicationKey() const;
    const std::optional<QString>& localizedName() const { return facts_.localizedName; }
    const std::optional<QString>& bundleURL() const { return facts_.bundleURL; }
    const std::optional<QString>& executableURL() const { return facts_.executableURL; }
    const std::optional<Date>& launchDate() const { return facts_.launchDate; }
    ActivationPolicy activationPolicy() const { return facts_.activationPolicy; }
    bool isActive() const { return active_.load(); }
    bool isHidden() const { return hidden_.load(); }
    bool isTerminated() const { return terminated_.load(); }

    // Asks the application to quit the way a user does; false when the request could not be made.
    bool terminate();
    // SIGKILL to this process only (pid and start time checked first).
    bool forceTerminate();
    bool hide();
    bool activate();

    // Written by the workspace that owns this object.
    void setActive(bool value) { active_ = value; }
    void setHidden(bool value) { hidden_ = value; }
    void setTerminated(bool value) { terminated_ = value; }
    void setLocalizedName(std::optional<QString> name) { facts_.localizedName = std::move(name); }
    // A window that names the application better than what it was first known by (main thread only).
    void setIdentity(std::optional<QString> bundleIdentifier, std::optional<QString> name, std::optional<QString> bundleURL)
    {
        facts_.bundleIdentifier = std::move(bundleIdentifier);
        facts_.localizedName = std::move(name);
        facts_.bundleURL = std::move(bundleURL);
    }
    // A window shown in the taskbar appearing or going changes it (main thread only).
    void setActivationPolicy(ActivationPolicy policy) { facts_.activationPolicy = policy; }

    const Facts& facts() const { return facts_; }

private:
    Facts facts_;
    std::atomic<bool> active_;
    std::atomic<bool> hidden_;
    std::atomic<bool> terminated_{false};
    std::weak_ptr<WorkspaceActions> actions_;
};

using RunningApplicationRef = std::shared_ptr<RunningApplication>;

// What a running application asks of the workspace that made it.
class WorkspaceActions {
public:
    virtual ~WorkspaceActions() = default;
    virtual bool terminate(RunningApplication& app) = 0;
    virtual bool forceTerminate(RunningApplication& app) = 0;
    virtual bool hide(RunningApplication& app) = 0;
    virtual bool activate(RunningApplication& app) = 0;
};

// A desktop entry or executable path under one of the system's own locations.
bool isSystemBundlePath(const QString& path);

// The key of an application that no desktop entry names: it names the process, not a program.
QString unknownApplicationKey(pid_t pid);
std::optional<pid_t> pidOfUnknownApplicationKey(const QString& key);

} // namespace orvo
