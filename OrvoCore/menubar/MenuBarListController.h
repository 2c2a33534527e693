#pragma once

#include "menubar/DissolveAnimationStateMachine.h"
#include "menubar/MenuBarAppListModel.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "vocabulary/AppInfo.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

class AppState;
class UserSettings;

// The popover's list: which running applications are shown and in which order, the selection,
// the rows' quit animations, and the countdown refresh. Feeds a MenuBarAppListModel.
//
// Work is done only while the list is on screen: changes of the shared state then rebuild the rows
// on the next turn of the main loop, and the countdown refreshes every second while any row counts
// down. Off screen nothing is rebuilt and no timer runs; the rows count as gone.
class MenuBarListController {
public:
    struct RowAnimation {
        DissolveAnimationStateMachine dissolve;
        bool holdsSlot = false;
        bool showSmoke = false;
        bool iconFlash = false;
        double scale = 1.0;
        double opacity = 1.0;
        double maskOpacity = 0.0;
        std::optional<QString> failureReason;
        int shakeCount = 0;
        bool isQuitting = false;
        std::optional<QString> bundleIdentifier;
        ScheduledWork pending; // a delayed step of the dissolve
    };

    MenuBarListController(AppState& state, MenuBarAppListModel& model);
    ~MenuBarListController();

    // The applications the list shows: the monitor's order, the search (name, else bundle
    // identifier, case-insensitive containment), then the hidden rule unless hidden apps are shown.
    static std::vector<AppInfo> filteredApps(const std::vector<AppInfo>& running, const QString& searchText,
                                             const UserSettings* settings);

    void setVisible(bool visible);
    bool isVisible() const { return visible_; }
    void setSearchText(const QString& text);
    const QString& searchText() const { return searchText_; }
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }

    const std::set<std::int32_t>& selection() const { return selection_; }
    void toggleSelect(std::int32_t pid);
    // Quits the selected applications in the monitor's order, one after another, then clears the
    // selection (also when nothing matched).
    void quitSelection();

    // The row's quit button.
    void requestQuit(std::int32_t pid);
    // "whitelist" | "blacklist" | "visibility" | "forceQuit" | "select".
    void triggerMenuItem(std::int32_t pid, const QString& action);
    // After the user confirmed the system-application warning.
    void confirmBlacklist(std::int32_t pid);
    // A click on the row.
    void activateOrHide(std::int32_t pid);

    // Rebuild now (tests, and the countdown tick).
    void rebuild();
    bool isCountdownTicking() const { return static_cast<bool>(tick_) && !tick_.isCancelled(); }
    const RowAnimation* animation(std::int32_t pid) const;

    // Told when the selection changes (count) and when a blacklist addition needs confirmation.
    Signal<> selectionChanged;
    Signal<std::int32_t, QString> blacklistConfirmationRequested; // pid, application name

private:
    struct Subscriptions;

    void resubscribe();
    void scheduleRebuild();
    std::optional<AppInfo> runningApp(std::int32_t pid) const;
    QCoro::Task<void> runManualQuit(AppInfo app, std::weak_ptr<int> alive);
    void startDissolve(std::int32_t pid, bool automatic);
    void checkProcessExit(std::int32_t pid);
    void finishDissolve(std::int32_t pid);
    void releaseAnimation(RowAnimation& animation);
    void autoQuittingChanged(const std::set<QString>& ids);
    void rowsLeftScreen();
    void toggleList(const AppInfo& app, bool whitelist);
    void updateTick(bool anyCountdown);
    MenuBarRow applyAnimation(MenuBarRow row) const;

    AppState& state_;
    MenuBarAppListModel& model_;
    std::unique_ptr<Subscriptions> subs_;
    bool visible_ = false;
    bool reduceMotion_ = false;
    bool rebuildPosted_ = false;
    int iconRevision_ = 0;
    QString searchText_;
    std::set<std::int32_t> selection_;
    std::map<std::int32_t, RowAnimation> animations_;
    ScheduledWork tick_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace orvo
