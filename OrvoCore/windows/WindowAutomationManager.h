#pragma once

#include "platform/FileManagerWindows.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "platform/WindowServer.h"
#include "settings/AppConfig.h"
#include "vocabulary/ActivityHistoryEvent.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace orvo {

class UserSettings;
class Workspace;

// One window of an application as a rule lists it: its X window id in decimal and its place in
// the application's stacking order (1: topmost).
struct ListedWindow {
    QString windowID;
    int index = 0;
    bool operator==(const ListedWindow&) const = default;
};

// Applies the users' window rules: closes an application's private browser windows, file-manager
// windows outside the folders the user keeps, or any of its windows, once they have stayed out of
// the front longer than the rule's timeout. Closing asks the window the way a user's close does;
// nothing is forced. Passes run one at a time on the main thread; requests meanwhile collapse into
// one more.
class WindowAutomationManager {
public:
    struct Services {
        WindowServer* server = nullptr;
        Workspace* workspace = nullptr;
        Scheduler* scheduler = nullptr;              // nullptr: Scheduler::main()
        FileManagerWindows* fileManager = nullptr;   // nullptr: folders come from titles alone
    };

    struct RefreshState {
        bool isRunning = false;
        bool hasQueuedRefresh = false;
        bool operator==(const RefreshState&) const = default;
    };

    // The idle timer of one listed window.
    struct WindowTimer {
        double startedAt = 0; // monotonic seconds
        pid_t owner = 0;      // the window's process when the timer started; another one is another window
    };

    explicit WindowAutomationManager(Services services);
    ~WindowAutomationManager();
    WindowAutomationManager(const WindowAutomationManager&) = delete;
    WindowAutomationManager& operator=(const WindowAutomationManager&) = delete;

    std::function<void(const ActivityHistoryEvent&)> activityHistoryRecorder;

    // Storing it while monitoring follows the new object's rules and runs a pass.
    void setSettings(std::shared_ptr<UserSettings> settings);
    const std::shared_ptr<UserSettings>& settings() const { return settings_; }

    void startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const { return isMonitoring_; }

    // System events: the display configuration changed (a reload 2 s after the last of a burst),
    // the system woke (a reload 3 s later).
    void screenConfigurationChanged();
    void systemDidWake();

    // The rules that are on with a supported strategy, and those of them whose application runs.
    std::set<QString> enabledRuleBundleIdentifiers() const;
    std::set<QString> activeRuleBundleIdentifiers() const;
    // A third of the shortest timeout of these rules, kept between 5 and 30 seconds.
    static double timerInterval(const std::vector<AppConfig>& rules);

    void reloadRules(bool refreshNow);
    // One pass over every rule of a running application.
    QCoro::Task<void> runRulePass();

    // Reads a listing of {id, index} pairs (our own listing's text form).
    static std::vector<ListedWindow> parseWindowList(const QString& output);
    // The listing text of windows in stacking order.
    static QString windowListText(const std::vector<ListedWindow>& windows);

    // For tests and diagnostics.
    const std::map<QString, WindowTimer>& windowLastActiveMap() const { return windowLastActiveMap_; }
    const RefreshState& refreshState() const { return refreshState_; }
    bool hasArmedTimer() const { return static_cast<bool>(timer_) && !timer_.isCancelled(); }
    double armedTimerInterval() const { return armedInterval_; }
    bool isPausedForWindowManager() const { return pausedForWindowManager_; }
    // Emitted when a pass ends.
    Signal<> passFinished;

private:
    void observeSettings();
    void scheduleTimerIfNeeded(const std::set<QString>& active);
    void startPassTask();
    void onActivated(const std::optional<QString>& bundleIdentifier);
    std::optional<QString> frontmostBundleIdentifier();
    void applyListedRule(const AppConfig& rule, double timeout, bool privateOnly);
    // The application's windows of this pass, topmost first, each with its index in that order
    // (1 = the front window).
    std::vector<std::pair<const WorkspaceWindow*, int>> listedWindowsOf(const QString& bundle);
    QCoro::Task<void> applyFileManagerRule(AppConfig rule, double timeout, std::shared_ptr<bool> alive);
    void processListedWindows(const QString& bundleIdentifier, const QString& output, double timeout,
                              const std::map<QString, pid_t>& owners);
    void pruneWindowTimers(const QString& bundleIdentifier, const std::set<QString>& keeping);
    void evaluateWindow(const QString& key, const QString& bundleIdentifier, const QString& windowID, int index,
                        pid_t owner, double timeout);
    bool closeWindow(const QString& windowID, pid_t owner);
    // Whether the window's process is a terminal that runs a job, which closing the window would end.
    bool closingEndsAJob(pid_t owner) const;
    void recordRuleOutcome(const QString& bundleIdentifier, bool success);
    Scheduler& scheduler() const;

    Services services_;
    std::shared_ptr<UserSettings> settings_;
    bool isMonitoring_ = false;
    RefreshState refreshState_;
    std::optional<QString> lastFrontmostBundleIdentifier_;
    std::map<QString, WindowTimer> windowLastActiveMap_;
    ScheduledWork timer_;
    double armedInterval_ = 0;
    ScheduledWork settingsDebounce_;
    ScheduledWork screenDebounce_;
    ScheduledWork wakeDelay_;
    Subscription settingsSubscription_;
    std::vector<Subscription> workspaceSubscriptions_;
    bool pausedForWindowManager_ = false;
    // The pass's view, read once per pass.
    std::vector<WorkspaceWindow> passWindows_;
    std::uint32_t passActiveWindow_ = 0;
    std::optional<QString> passFrontmost_;
    std::map<pid_t, std::optional<QString>> passBundles_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
