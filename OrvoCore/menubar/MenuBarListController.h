#pragma once

#include "menubar/DissolveAnimationStateMachine.h"
#include "menubar/MenuBarAppListModel.h"
#include "menubar/MenuBarRowPresenter.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "switcher/HoverMenuOverlay.h"
#include "vocabulary/AppInfo.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

class AppState;
class SceneConfigManager;
class UserSettings;

// The popover's list: which running applications are shown and in which order, the selection,
// the rows' quit animations, and the countdown refresh. Feeds a MenuBarAppListModel.
//
// Work is done only while the list is on screen: changes of the shared state then rebuild the rows
// on the next turn of the main loop, and while any row counts down the rows are rebuilt when one of
// them shows something new. Off screen nothing is rebuilt and no timer runs; the rows count as gone.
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

    // The row action menu: at most one is open. It opens once the pointer has rested on a row's
    // "more" button for 0.35 s and closes 0.25 to 0.5 s after the pointer has left both the
    // button and the menu, when an entry is chosen, on Escape or a click elsewhere, and when the
    // list leaves the screen. Its entries are built when it opens and again with every rebuild of
    // the rows while it is open; each build reads the active scene, and the entries act with the
    // scene of the last build.
    struct RowMenu {
        std::int32_t pid = 0;
        // [{kind, title, icon, destructive, action}], titles localized.
        QVariantList items;
        std::optional<QUuid> sceneId;
        bool sceneMode = false; // the scene named by sceneId exists: the entries take its form
    };
    // The scenes the popover shows: demo mode's samples while it is on (a capture shows sample
    // data only), else the user's own.
    static SceneConfigManager* shownScenes(AppState& state);

    // A row's menu opens and closes on the pointer's timing of every hover menu.
    static constexpr double kMenuRestDelay = HoverMenuTiming::kOpenDelay;
    static constexpr double kMenuLeaveCheckInterval = HoverMenuTiming::kLeaveCheckInterval;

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

    // The row's quit button. A row that came under a resting pointer (the list moved) does not
    // take a click until the pointer moves on its button, or kQuitSettleDelay after the move, so
    // that a second click meant for the row that left never quits the next one.
    void requestQuit(std::int32_t pid);
    // The pointer moved on a row's quit button (not the row under the pointer).
    void quitButtonPointerMoved(std::int32_t pid);
    static constexpr double kQuitSettleDelay = 0.4;
    // The pointer is on (or within 12 points of) a row's "more" button, or on the open menu.
    void setMoreHovered(std::int32_t pid, bool hovered);
    void setMenuHovered(bool hovered);
    void openMenu(std::int32_t pid);
    // A click on a row's "more" button: its menu opens at once (another row's open menu closes
    // first), and stays open when it already is.
    void clickMore(std::int32_t pid);
    void closeMenu();
    const std::optional<RowMenu>& menu() const { return menu_; }
    // Runs one entry of the open menu on the menu's own row, then closes the menu: "whitelist" |
    // "blacklist" | "visibility" | "forceQuit" | "select". Nothing happens without an open menu.
    void chooseMenuItem(const QString& action);
    // After the user confirmed the system-application warning.
    void confirmBlacklist(std::int32_t pid);
    // A click on the row.
    void activateOrHide(std::int32_t pid);

    // The keyboard's row: the arrow keys move it (from none, down starts at the first row and up
    // at the last), Return acts on it as a click does, or on the first row when none is chosen
    // but a search is typed. It is forgotten when its row leaves the list or the list closes.
    void moveHighlight(int step);
    void activateHighlighted();
    std::optional<std::int32_t> highlighted() const { return highlighted_; }
    int highlightedIndex() const;

    // Rebuild now (tests, and the countdown tick).
    void rebuild();
    // How late a countdown's next step may be drawn, so that its wake-up is shared.
    static constexpr double kCountdownSlack = 1.0;
    bool isCountdownTicking() const { return static_cast<bool>(tick_) && !tick_.isCancelled(); }
    const RowAnimation* animation(std::int32_t pid) const;

    // Told when the selection changes (count) and when a blacklist addition needs confirmation.
    Signal<> selectionChanged;
    Signal<std::int32_t, QString> blacklistConfirmationRequested; // pid, application name
    Signal<> menuChanged;
    Signal<> highlightChanged;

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
    // whitelist or blacklist, with the scene the menu was built with.
    void toggleList(const AppInfo& app, bool whitelist, const std::optional<QUuid>& sceneId);
    void runMenuItem(const AppInfo& app, const QString& action, const RowMenu& context);
    RowMenu buildMenu(const AppInfo& app) const;
    // What the row says when its quit did not end the application.
    QString quitFailureText(std::int32_t pid) const;
    void updateTick(std::optional<CountdownChange> next);
    MenuBarRow applyAnimation(MenuBarRow row) const;
    void nameApart(std::vector<MenuBarRow>& rows);

    AppState& state_;
    MenuBarAppListModel& model_;
    std::unique_ptr<Subscriptions> subs_;
    bool visible_ = false;
    bool reduceMotion_ = false;
    bool rebuildPosted_ = false;
    bool windowsAsked_ = false; // the window list was read for rows that share a name
    QString searchText_;
    std::set<std::int32_t> selection_;
    std::map<std::int32_t, RowAnimation> animations_;
    // The blacklist entry waiting for the system-application answer: its row and scene.
    std::optional<RowMenu> pendingBlacklist_;
    std::optional<RowMenu> menu_;
    std::optional<std::int32_t> restingOn_; // the "more" button the pointer rests on
    bool menuHovered_ = false;
    HoverMenuTiming menuTiming_;
    std::optional<std::int32_t> highlighted_;
    double listMovedAt_ = -1e18;
    std::optional<std::int32_t> quitArmed_;
    ScheduledWork tick_;
    double tickDueAt_ = 0;
    // When the last wake-up for the labels' seconds was due; none once a wake-up was for a step.
    std::optional<double> lastSecondDueAt_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace orvo
