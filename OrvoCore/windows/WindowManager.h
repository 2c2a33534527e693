#pragma once

#include "platform/Observable.h"
#include "platform/Scheduler.h"
#include "platform/WindowServer.h"
#include "vocabulary/ActivityHistoryEvent.h"
#include "windows/SpaceFeedback.h"
#include "windows/WindowModel.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace orvo {

class UserSettings;
class Workspace;

// Lets an identical history record through at most once per window of time.
template <class Key>
struct WindowActivityRecordGate {
    std::map<Key, double> recentRecords; // key -> monotonic time it was let through

    bool shouldRecord(const Key& key, double now, double window)
    {
        for (auto it = recentRecords.begin(); it != recentRecords.end();)
            it = now - it->second >= window ? recentRecords.erase(it) : std::next(it);
        if (recentRecords.count(key))
            return false;
        recentRecords[key] = now;
        return true;
    }
};

struct WindowFocusRecordKey {
    std::optional<QString> bundleId;
    QString appName;
    bool succeeded = false;
    bool crossSpace = false;
    bool operator<(const WindowFocusRecordKey& o) const
    {
        return std::tie(bundleId, appName, succeeded, crossSpace) < std::tie(o.bundleId, o.appName, o.succeeded, o.crossSpace);
    }
};

enum class SpaceSwitchMethod { hotkey, psn, cgs };
QString spaceSwitchMethodText(SpaceSwitchMethod method);

struct SpaceSwitchOutcome {
    bool succeeded = false;
    SpaceSwitchMethod method = SpaceSwitchMethod::cgs;
    QString reason; // snake_case, for the log
    bool operator==(const SpaceSwitchOutcome&) const = default;
};

// The one window manager: publishes the windows by application, the displays with their desktops
// and the current desktop of each; offers the window actions and desktop switching. Main thread.
class WindowManager final : public ObservableObject {
public:
    struct Services {
        WindowServer* server = nullptr;
        Workspace* workspace = nullptr; // running applications by pid
        Scheduler* scheduler = nullptr; // nullptr: Scheduler::main()
        // The live settings (whitelist, blacklist); may return nullptr.
        std::function<std::shared_ptr<UserSettings>()> settings;
        // The process monitor's last CPU figure for a pid, in percent.
        std::function<double(pid_t)> cpuUsage;
    };

    explicit WindowManager(Services services);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    std::function<void(const ActivityHistoryEvent&)> activityHistoryRecorder;

    Published<std::vector<AppGroup>> appGroups{*this, {}};
    Published<std::vector<DisplayInfo>> displayGroups{*this, {}};
    Published<std::map<QString, std::uint64_t>> currentSpaceByDisplay{*this, {}};
    Published<bool> isLoading{*this, false};
    Published<WindowSortOption> sortOption{*this, WindowSortOption::name};

    struct RefreshState {
        bool isRunning = false;
        bool hasQueuedRefresh = false;
        bool operator==(const RefreshState&) const = default;
    };
    const RefreshState& refreshState() const { return refreshState_; }

    // Asks for a new window list; returns at once. Requests during a pass collapse into one more.
    void refresh();
    // The collection step: the windows as application groups, sorted by plain name.
    std::vector<AppGroup> buildAppGroups(const std::set<std::uint64_t>& currentSpaceIDs);
    // The same over a window list already read (bottom to top).
    std::vector<AppGroup> buildAppGroups(const std::set<std::uint64_t>& currentSpaceIDs,
                                         const std::vector<WorkspaceWindow>& windows, std::uint64_t spaceCount);
    // Display configuration changed: logs and refreshes.
    void screenConfigurationChanged();

    // Window actions.
    void closeWindow(const WindowItem& window);
    void minimizeWindow(const WindowItem& window);
    void killInstance(const AppInstance& instance);
    void killInstances(const std::vector<AppInstance>& instances);
    void killAppGroup(const AppGroup& group);
    void forceQuitInstance(const AppInstance& instance);
    // Brings the window (and its desktop) to the front; false when it could not be asked.
    bool focusWindow(std::uint32_t windowID, pid_t pid);
    // The topmost shown window of a process.
    std::optional<std::uint32_t> firstVisibleWindowID(pid_t pid);
    void toggleProtection(const QString& bundleID);
    void toggleBlacklist(const QString& bundleID);

    // Desktops: a space is a desktop, its id the desktop index + 1.
    std::uint64_t currentSpaceID();
    std::map<QString, std::uint64_t> currentSpaceIDsByDisplay(const std::optional<std::vector<DisplayInfo>>& displays = std::nullopt);
    std::vector<std::uint64_t> querySpaces(std::uint32_t windowID);
    std::vector<std::uint64_t> getAllSpaces();
    std::vector<DisplayInfo> getSpacesByDisplay();
    std::optional<QString> displayUUID(std::uint64_t spaceID);
    std::vector<FullScreenSpaceInfo> fullScreenSpaces();
    std::optional<FullScreenSpaceInfo> fullScreenSpace(pid_t pid, const std::optional<QString>& bundleIdentifier);

    // Shows the desktop and reports how that went, once the window manager confirms it (or after
    // 600 ms). The window manager switches on request; no other method is tried. Meanwhile the
    // feedback panel (when one can be made) shows the desktop's name; it fades out once the switch
    // is confirmed and closes at once when it is not.
    void switchToSpaceSafe(std::uint64_t spaceID, std::function<void(SpaceSwitchOutcome)> done);
    // Makes the feedback panel of a switch; set by the application once its interface can.
    SpaceFeedbackMaker showSpaceFeedback;
    // A desktop's name for the panel: the name the desktop publishes for it, else its numbered
    // name ("Desktop 2"), else "Desktop".
    QString spaceLabel(std::uint64_t spaceID);
    void switchToSpace(std::uint64_t spaceID, const QString& displayUUID);

    // History records of the switcher's window and desktop switches, each at most once per 2 s.
    void recordWindowFocus(const std::optional<QString>& bundleId, const QString& appName, bool succeeded, bool crossSpace);
    void recordSpaceSwitch(bool succeeded);

private:
    void runRefreshTask();
    void refreshLater(double seconds);
    Scheduler& scheduler() const;

    Services services_;
    RefreshState refreshState_;
    WindowActivityRecordGate<WindowFocusRecordKey> windowFocusRecordGate_;
    WindowActivityRecordGate<bool> spaceSwitchRecordGate_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
