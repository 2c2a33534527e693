#include "menubar/MenuBarListController.h"

#include "demo/DemoModeManager.h"

#include "appcore/AppState.h"
#include "autoquit/AutoQuitEngine.h"
#include "menubar/AnimationLimiter.h"
#include "presentation/AppIconSources.h"
#include "menubar/MenuBarRowPresenter.h"
#include "platform/StringTables.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"
#include "processes/AppIconLoader.h"
#include "processes/ProcessMonitor.h"
#include "processes/QuitAttempt.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "platform/Ranges.h"
#include "windows/WindowManager.h"

#include <algorithm>

namespace orvo {

namespace {

using Phase = DissolveAnimationPhase;

QString phaseName(Phase phase)
{
    switch (phase) {
    case Phase::waitingForProcessExit: return QStringLiteral("waitingForProcessExit");
    case Phase::animating: return QStringLiteral("animating");
    case Phase::idle: break;
    }
    return QStringLiteral("idle");
}

QCoro::Task<bool> quitThroughMonitor(ProcessMonitor* monitor, AppInfo app, bool force)
{
    if (!monitor)
        co_return false;
    co_return co_await monitor->quitApp(std::move(app), ProcessMonitor::QuitSource::manual,
                                        ProcessMonitor::NotificationPriority::timeSensitive, force,
                                        ActivityHistoryEvent::ReasonCode::manualRequest, std::nullopt);
}

QCoro::Task<void> quitInOrder(ProcessMonitor* monitor, std::vector<AppInfo> apps, std::function<void()> done)
{
    for (auto& app : apps)
        co_await quitThroughMonitor(monitor, std::move(app), false);
    if (done)
        done();
}

void removeAll(std::vector<QString>& list, const QString& value) { std::erase(list, value); }

} // namespace

struct MenuBarListController::Subscriptions {
    Subscription monitor;
    Subscription settingsReplaced;
    Subscription settings;
    Subscription engine;
    Subscription autoQuitting;
    Subscription scenes;
    Subscription icons;
    Subscription windows;
};

MenuBarListController::MenuBarListController(AppState& state, MenuBarAppListModel& model)
    : state_(state), model_(model), subs_(std::make_unique<Subscriptions>()),
      // A menu never closes while the pointer is on its button or on an entry.
      menuTiming_(nullptr, {[this] {
                                if (restingOn_)
                                    openMenu(*restingOn_);
                            },
                            [this] { return !menu_ || menuHovered_ || restingOn_ == menu_->pid; }, [this] { closeMenu(); }})
{
    resubscribe();
    subs_->icons = NotificationCenter::defaultCenter().addObserver(QStringLiteral("AppIconDidUpdate"),
                                                                   [this](const Notification&) { scheduleRebuild(); });
    subs_->settingsReplaced = state_.settings.subscribeAfterChange([this](const std::shared_ptr<UserSettings>&) {
        resubscribe();
        scheduleRebuild();
    });
}

MenuBarListController::~MenuBarListController()
{
    tick_.cancel();
    for (auto& [pid, animation] : animations_)
        releaseAnimation(animation);
}

// Every field of these objects can change what a row shows; their will-change comes before the new
// value is stored, so the rebuild runs on the next turn of the loop, once per burst of changes.
void MenuBarListController::resubscribe()
{
    const auto any = [this] { scheduleRebuild(); };
    subs_->monitor = state_.processMonitor ? state_.processMonitor->objectWillChange.subscribe(any) : Subscription{};
    subs_->settings = state_.settings.get() ? state_.settings.get()->objectWillChange.subscribe(any) : Subscription{};
    subs_->engine = state_.autoQuitEngine ? state_.autoQuitEngine->objectWillChange.subscribe(any) : Subscription{};
    subs_->autoQuitting = state_.autoQuitEngine
        ? state_.autoQuitEngine->autoQuittingBundleIds.subscribeAfterChange([this](const std::set<QString>& ids) { autoQuittingChanged(ids); })
        : Subscription{};
    subs_->scenes = state_.sceneManager ? state_.sceneManager->objectWillChange.subscribe(any) : Subscription{};
    subs_->windows = state_.windowManager ? state_.windowManager->appGroups.subscribeAfterChange(
                                                [this](const std::vector<AppGroup>&) { scheduleRebuild(); })
                                          : Subscription{};
}

std::vector<AppInfo> MenuBarListController::filteredApps(const std::vector<AppInfo>& running, const QString& searchText,
                                                         const UserSettings* settings)
{
    std::vector<AppInfo> result;
    for (const auto& app : running) {
        if (!searchText.isEmpty()) {
            const bool nameMatches = app.name.contains(searchText, Qt::CaseInsensitive);
            const bool idMatches = app.bundleIdentifier && app.bundleIdentifier->contains(searchText, Qt::CaseInsensitive);
            if (!nameMatches && !idMatches)
                continue;
        }
        if (settings && !settings->showHiddenApps.get() && app.bundleIdentifier) {
            const auto rule = settings->config(*app.bundleIdentifier);
            if (rule && rule->isHidden)
                continue;
        }
        result.push_back(app);
    }
    return result;
}

void MenuBarListController::setVisible(bool visible)
{
    if (visible_ == visible)
        return;
    visible_ = visible;
    if (visible) {
        rebuild();
        return;
    }
    closeMenu();
    restingOn_.reset();
    windowsAsked_ = false;
    if (highlighted_) {
        highlighted_.reset();
        highlightChanged.emit();
    }
    rowsLeftScreen();
    updateTick(std::nullopt);
}

void MenuBarListController::setSearchText(const QString& text)
{
    if (searchText_ == text)
        return;
    searchText_ = text;
    rebuild();
}

void MenuBarListController::scheduleRebuild()
{
    if (!visible_ || rebuildPosted_)
        return;
    rebuildPosted_ = true;
    std::weak_ptr<int> alive = alive_;
    Scheduler::main().post([this, alive] {
        if (alive.expired())
            return;
        rebuildPosted_ = false;
        if (visible_)
            rebuild();
    });
}

SceneConfigManager* MenuBarListController::shownScenes(AppState& state)
{
    auto& demo = DemoModeManager::shared();
    return demo.isDemoModeActive.get() ? &demo.sampleScenes() : state.sceneManager;
}

void MenuBarListController::rebuild()
{
    const std::vector<AppInfo> empty;
    const auto& running = state_.processMonitor ? state_.processMonitor->runningApps.get() : empty;
    const UserSettings* settings = state_.settings.get().get();
    MenuBarRowPresenter::Inputs inputs;
    inputs.settings = settings;
    inputs.engine = state_.autoQuitEngine;
    if (auto* scenes = shownScenes(state_)) {
        inputs.activeScene = scenes->activeScene();
        inputs.sceneMode = inputs.activeScene.has_value();
    }
    inputs.isSelectionMode = !selection_.empty();
    inputs.iconRevision = [](const QString& key) { return AppIconSources::iconRevision(key); };
    inputs.hasIcon = [](const QString& id) { return AppIconLoader::shared().icon(id).has_value(); };
    std::vector<MenuBarRow> rows;
    // While any label counts seconds the list wakes for those alone: every row's arc and coming
    // label are drawn with them. Otherwise it wakes at the first change of any row.
    std::optional<CountdownChange> soonestSecond;
    std::optional<CountdownChange> soonestStep;
    for (const auto& app : filteredApps(running, searchText_, settings)) {
        inputs.isSelected = selection_.count(app.id) > 0;
        std::optional<CountdownChange> next;
        MenuBarRow row = MenuBarRowPresenter::row(app, inputs, &next);
        auto& soonest = next && next->onTime ? soonestSecond : soonestStep;
        if (next && (!soonest || next->in < soonest->in))
            soonest = CountdownChange{next->in, next->onTime, soonest ? std::min(soonest->latest, next->latest) : next->latest};
        else if (next)
            soonest->latest = std::min(soonest->latest, next->latest);
        rows.push_back(applyAnimation(std::move(row)));
    }
    // Steps of slow arcs wait for each other as long as each may, so that one frame draws several.
    if (soonestStep)
        soonestStep->in = std::max(soonestStep->in, soonestStep->latest - kCountdownSlack);
    const std::optional<CountdownChange> soonest = soonestSecond ? soonestSecond : soonestStep;
    nameApart(rows);
    // A row whose quit is under way or that is dissolving stays where it was until its animation
    // ends, though its application has left the monitor's list (often before quitApp returns), so
    // that it can dissolve and the rows below do not slide under the pointer meanwhile. Other rows
    // that left give their slot back.
    const auto& shown = model_.rows();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto it = animations_.find(shown[i].pid);
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const MenuBarRow& r) { return r.pid == shown[i].pid; });
        if (listed || it == animations_.end())
            continue;
        const RowAnimation& a = it->second;
        if (!a.isQuitting && a.dissolve.phase == Phase::idle)
            continue;
        if (a.dissolve.phase == Phase::waitingForProcessExit) {
            // The engine's quit ended the application: dissolve now rather than at the next check.
            std::weak_ptr<int> alive = alive_;
            const std::int32_t pid = shown[i].pid;
            Scheduler::main().post([this, alive, pid] {
                if (!alive.expired())
                    checkProcessExit(pid);
            });
        }
        MenuBarRow ghost = applyAnimation(shown[i]);
        ghost.isHighlighted = false;
        ghost.isMenuOpen = false;
        rows.insert(rows.begin() + std::ptrdiff_t(std::min(i, rows.size())), std::move(ghost));
    }
    for (auto it = animations_.begin(); it != animations_.end();) {
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const MenuBarRow& r) { return r.pid == it->first; });
        if (listed) {
            ++it;
            continue;
        }
        if (it->second.dissolve.phase != Phase::idle)
            qCWarning(log::ui(), "⚠️ [AnimatedAppRow] View disappeared while dissolving. Releasing AnimationLimiter slot.");
        releaseAnimation(it->second);
        it = animations_.erase(it);
    }
    if (highlighted_ && std::none_of(rows.begin(), rows.end(), [&](const MenuBarRow& r) { return r.pid == *highlighted_; })) {
        highlighted_.reset();
        highlightChanged.emit();
    }
    std::optional<AppInfo> menuApp;
    if (menu_) {
        menuApp = runningApp(menu_->pid);
        if (!menuApp || std::none_of(rows.begin(), rows.end(), [&](const MenuBarRow& r) { return r.pid == menu_->pid; }))
            menuApp.reset();
    }
    for (auto& row : rows) {
        row.isHighlighted = highlighted_ == row.pid;
        row.isMenuOpen = menuApp && menu_->pid == row.pid;
    }
    // A row that stays but changes its place slides under a resting pointer.
    const auto& before = model_.rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto was = std::find_if(before.begin(), before.end(), [&](const MenuBarRow& r) { return r.pid == rows[i].pid; });
        if (was != before.end() && std::size_t(was - before.begin()) != i) {
            listMovedAt_ = Scheduler::main().now();
            quitArmed_.reset();
            break;
        }
    }
    model_.setRows(std::move(rows));
    updateTick(visible_ ? soonest : std::nullopt);
    // The open menu follows the lists, the scene and the selection; its row gone, it closes.
    if (menu_ && !menuApp) {
        closeMenu();
    } else if (menuApp) {
        RowMenu next = buildMenu(*menuApp);
        if (next.items != menu_->items || next.sceneId != menu_->sceneId || next.sceneMode != menu_->sceneMode) {
            menu_ = std::move(next);
            menuChanged.emit();
        }
    }
}

// Rows that share a name (instances of one application listed apart) are told apart by the title
// of each one's window. The window list is read once per opening when such rows are shown, and
// the rows follow it.
void MenuBarListController::nameApart(std::vector<MenuBarRow>& rows)
{
    std::map<QString, int> uses;
    for (const MenuBarRow& row : rows)
        ++uses[row.name];
    if (!state_.windowManager || std::none_of(uses.begin(), uses.end(), [](const auto& use) { return use.second > 1; }))
        return;
    if (!windowsAsked_) {
        windowsAsked_ = true;
        state_.windowManager->refresh();
    }
    const auto& groups = state_.windowManager->appGroups.get();
    const auto titleOf = [&](std::int32_t pid, const QString& name) -> std::optional<QString> {
        for (const AppGroup& group : groups)
            for (const AppInstance& instance : group.instances)
                if (instance.pid == pid)
                    for (const WindowItem& window : instance.windows)
                        if (!window.isTitleFallback && !window.title.trimmed().isEmpty() && window.title != name)
                            return window.title;
        return std::nullopt;
    };
    for (MenuBarRow& row : rows)
        if (uses[row.name] > 1)
            if (const auto title = titleOf(row.pid, row.name))
                row.name = QStringLiteral("%1 — %2").arg(row.name, *title);
}

MenuBarRow MenuBarListController::applyAnimation(MenuBarRow row) const
{
    const auto it = animations_.find(row.pid);
    if (it == animations_.end())
        return row;
    const RowAnimation& a = it->second;
    row.dissolvePhase = phaseName(a.dissolve.phase);
    row.iconFlash = a.iconFlash;
    row.showSmoke = a.showSmoke;
    row.dissolveScale = a.scale;
    row.dissolveOpacity = a.opacity;
    row.maskOpacity = a.maskOpacity;
    row.failureReason = a.failureReason.value_or(QString());
    row.shakeCount = a.shakeCount;
    row.isQuitting = a.isQuitting;
    return row;
}

// One timer for every visible countdown, only while one runs, armed for the moment a row shows
// something new (an arc's next step, or the labels' next second) rather than every second.
void MenuBarListController::updateTick(std::optional<CountdownChange> next)
{
    if (!next) {
        tick_.cancel();
        tick_ = {};
        lastSecondDueAt_.reset();
        return;
    }
    const double now = Scheduler::main().now();
    double due = now + next->in;
    // Labels of rows idle since different moments turn at different moments of a second: all are
    // drawn at one wake-up a second, a whole second after the last (its due time, so that a late
    // timer does not put the next ones later still).
    if (next->onTime && lastSecondDueAt_)
        due = std::max(due, *lastSecondDueAt_ + 1.0);
    // A step or a label's second may be drawn a second late: its timer then wakes on the whole
    // second with the listing's and the engine's, so the list draws at most once a second.
    const double tolerance = kCountdownSlack;
    // An armed tick that runs no later keeps its time: the rebuild it runs arms the next.
    if (isCountdownTicking() && tickDueAt_ >= now && tickDueAt_ <= due)
        return;
    tick_.cancel();
    tickDueAt_ = due;
    const bool second = next->onTime;
    std::weak_ptr<int> alive = alive_;
    tick_ = Scheduler::main().after(due - now, [this, alive, second, due] {
        if (alive.expired())
            return;
        tick_ = {};
        if (second)
            lastSecondDueAt_ = due;
        else
            lastSecondDueAt_.reset();
        rebuild();
    }, tolerance);
}

std::optional<AppInfo> MenuBarListController::runningApp(std::int32_t pid) const
{
    if (!state_.processMonitor)
        return std::nullopt;
    for (const auto& app : state_.processMonitor->runningApps.get())
        if (app.id == pid)
            return app;
    return std::nullopt;
}

const MenuBarListController::RowAnimation* MenuBarListController::animation(std::int32_t pid) const
{
    const auto it = animations_.find(pid);
    return it == animations_.end() ? nullptr : &it->second;
}

void MenuBarListController::toggleSelect(std::int32_t pid)
{
    if (!selection_.erase(pid))
        selection_.insert(pid);
    selectionChanged.emit();
    rebuild();
}

void MenuBarListController::quitSelection()
{
    std::vector<AppInfo> kept;
    // A bulk quit leaves the desktop's own components alone.
    if (state_.processMonitor)
        for (const auto& app : state_.processMonitor->runningApps.get())
            if (selection_.count(app.id) && !app.isDesktopComponent)
                kept.push_back(app);
    std::weak_ptr<int> alive = alive_;
    quitInOrder(state_.processMonitor, std::move(kept), [this, alive] {
        if (alive.expired())
            return;
        selection_.clear();
        selectionChanged.emit();
        rebuild();
    });
}

void MenuBarListController::quitButtonPointerMoved(std::int32_t pid) { quitArmed_ = pid; }

void MenuBarListController::requestQuit(std::int32_t pid)
{
    if (quitArmed_ != pid && Scheduler::main().now() < listMovedAt_ + kQuitSettleDelay) {
        qCInfo(log::ui(), "[AnimatedAppRow] quit click ignored: the row just came under the pointer");
        return;
    }
    const auto app = runningApp(pid);
    if (!app || QuitAttempt::isSampleRow(*app)) // a demo row has no process to quit
        return;
    RowAnimation& a = animations_[pid];
    a.bundleIdentifier = app->bundleIdentifier;
    const bool dissolving = a.dissolve.phase != Phase::idle;
    if (dissolving || a.isQuitting) {
        qCCritical(log::ui(), "⚠️ [AnimatedAppRow] handleManualQuit blocked: isDissolving=%d, isQuitting=%d, canStart=%d",
                   int(dissolving), int(a.isQuitting), int(AnimationLimiter::shared().canStart()));
        return;
    }
    runManualQuit(*app, alive_);
}

// A fourth row's quit is sent all the same; only its animation is skipped (startDissolve finds no slot).
QCoro::Task<void> MenuBarListController::runManualQuit(AppInfo app, std::weak_ptr<int> alive)
{
    const std::int32_t pid = app.id;
    {
        RowAnimation& a = animations_[pid];
        a.isQuitting = true;
        qCInfo(log::ui(), "🖱️ [AnimatedAppRow] handleManualQuit triggered for %s", qUtf8Printable(app.name));
        if (AnimationLimiter::shared().canStart()) {
            a.scale = 0.95;
            a.opacity = 0.9;
        }
        rebuild();
    }
    const bool quit = co_await quitThroughMonitor(state_.processMonitor, app, false);
    if (alive.expired())
        co_return;
    auto it = animations_.find(pid);
    if (it == animations_.end())
        co_return;
    if (quit) {
        startDissolve(pid, false);
    } else {
        RowAnimation& a = it->second;
        a.scale = 1.0;
        a.opacity = 1.0;
        a.failureReason = quitFailureText(pid);
        if (!reduceMotion_)
            ++a.shakeCount;
        std::weak_ptr<int> stillAlive = alive_;
        Scheduler::main().after(2.0, [this, stillAlive, pid] {
            if (stillAlive.expired())
                return;
            if (auto found = animations_.find(pid); found != animations_.end()) {
                found->second.failureReason.reset();
                rebuild();
            }
        });
    }
    if (auto found = animations_.find(pid); found != animations_.end())
        found->second.isQuitting = false;
    rebuild();
}

void MenuBarListController::startDissolve(std::int32_t pid, bool automatic)
{
    RowAnimation& a = animations_[pid];
    if (a.dissolve.phase != Phase::idle)
        return;
    auto& limiter = AnimationLimiter::shared();
    if (!limiter.canStart()) {
        // No slot: the row keeps its look.
        a.scale = 1.0;
        a.opacity = 1.0;
        rebuild();
        return;
    }
    a.dissolve.beginDissolve(automatic);
    limiter.acquireSlot();
    a.holdsSlot = true;
    std::weak_ptr<int> alive = alive_;
    if (automatic) {
        a.iconFlash = !reduceMotion_;
        a.pending = Scheduler::main().after(0.6, [this, alive, pid] {
            if (alive.expired())
                return;
            const auto* found = animation(pid);
            if (found && found->dissolve.phase != Phase::idle)
                checkProcessExit(pid);
        });
    } else {
        if (reduceMotion_) {
            a.scale = 1.0, a.opacity = 0, a.maskOpacity = 0;
        } else {
            a.scale = 0.8, a.opacity = 0, a.maskOpacity = 1;
            a.showSmoke = true;
        }
        a.pending = Scheduler::main().after(1.2, [this, alive, pid] {
            if (!alive.expired())
                finishDissolve(pid);
        });
    }
    rebuild();
}

void MenuBarListController::checkProcessExit(std::int32_t pid)
{
    auto it = animations_.find(pid);
    if (it == animations_.end())
        return;
    bool running = false;
    if (pid < 1) {
        const auto app = runningApp(pid);
        running = app && !app->runningApp->isTerminated();
    } else {
        const auto ref = Workspace::shared().runningApplication(pid_t(pid));
        running = ref && !ref->isTerminated();
    }
    if (running)
        return;
    RowAnimation& a = it->second;
    if (!a.dissolve.processGone())
        return;
    if (reduceMotion_) {
        a.scale = 1.0, a.opacity = 0, a.maskOpacity = 0, a.iconFlash = false, a.showSmoke = false;
    } else {
        a.scale = 1.2, a.opacity = 0, a.maskOpacity = 1, a.iconFlash = false, a.showSmoke = true;
    }
    std::weak_ptr<int> alive = alive_;
    a.pending = Scheduler::main().after(1.2, [this, alive, pid] {
        if (!alive.expired())
            finishDissolve(pid);
    });
    rebuild();
}

void MenuBarListController::finishDissolve(std::int32_t pid)
{
    auto it = animations_.find(pid);
    if (it == animations_.end() || it->second.dissolve.phase != Phase::animating)
        return;
    it->second.dissolve.finish();
    it->second.showSmoke = false;
    if (it->second.holdsSlot) {
        AnimationLimiter::shared().releaseSlot();
        it->second.holdsSlot = false;
    }
    rebuild();
}

void MenuBarListController::releaseAnimation(RowAnimation& a)
{
    a.pending.cancel();
    a.dissolve.reset();
    if (a.holdsSlot) {
        AnimationLimiter::shared().releaseSlot();
        a.holdsSlot = false;
    }
}

void MenuBarListController::autoQuittingChanged(const std::set<QString>& ids)
{
    if (!visible_)
        return;
    const auto& rows = model_.rows();
    for (const auto& row : rows) {
        const std::int32_t pid = row.pid;
        const bool quitting = !row.bundleIdentifier.isEmpty() && ids.count(row.bundleIdentifier);
        const RowAnimation* a = animation(pid);
        const Phase phase = a ? a->dissolve.phase : Phase::idle;
        if (quitting) {
            if (phase == Phase::idle)
                startDissolve(pid, true);
            continue;
        }
        if (phase == Phase::idle)
            continue;
        checkProcessExit(pid);
        RowAnimation& live = animations_[pid];
        if (live.dissolve.phase != Phase::animating) {
            // The engine gave up while the application still runs: restore the row.
            live.scale = 1.0, live.opacity = 1.0, live.maskOpacity = 0, live.iconFlash = false, live.showSmoke = false;
            releaseAnimation(live);
            rebuild();
        }
    }
}

void MenuBarListController::rowsLeftScreen()
{
    for (auto& [pid, a] : animations_) {
        if (a.dissolve.phase != Phase::idle)
            qCWarning(log::ui(), "⚠️ [AnimatedAppRow] View disappeared while dissolving. Releasing AnimationLimiter slot.");
        releaseAnimation(a);
    }
    animations_.clear();
}

MenuBarListController::RowMenu MenuBarListController::buildMenu(const AppInfo& app) const
{
    RowMenu menu;
    menu.pid = app.id;
    MenuBarRowPresenter::Inputs inputs;
    inputs.settings = state_.settings.get().get();
    // A process's entries go to the global lists, which keep them only while it runs; a scene
    // would keep them for good.
    const bool namesAProcess = app.bundleIdentifier && AppInfo::pidOfUnknownApplicationKey(*app.bundleIdentifier);
    if (auto* scenes = shownScenes(state_); scenes && !namesAProcess) {
        menu.sceneId = scenes->activeSceneId.get();
        inputs.activeScene = scenes->activeScene();
        inputs.sceneMode = inputs.activeScene.has_value();
    }
    menu.sceneMode = inputs.sceneMode;
    inputs.isSelected = selection_.count(app.id) > 0;
    inputs.isSelectionMode = !selection_.empty();
    menu.items = MenuBarRowPresenter::menuItems(app, inputs);
    return menu;
}

void MenuBarListController::setMoreHovered(std::int32_t pid, bool hovered)
{
    if (hovered) {
        restingOn_ = pid;
        // While a menu is open no other one opens: the pointer crossing other rows on its way
        // back must not pop theirs.
        if (menu_)
            return;
        menuTiming_.pointerRested();
        return;
    }
    if (restingOn_ == pid) {
        restingOn_.reset();
        menuTiming_.cancelOpening();
    }
}

void MenuBarListController::setMenuHovered(bool hovered) { menuHovered_ = hovered; }

void MenuBarListController::openMenu(std::int32_t pid)
{
    if (menu_ || !visible_)
        return;
    const auto app = runningApp(pid);
    if (!app)
        return;
    menu_ = buildMenu(*app);
    menuTiming_.menuOpened();
    menuChanged.emit();
    rebuild();
}

void MenuBarListController::clickMore(std::int32_t pid)
{
    if (menu_ && menu_->pid == pid)
        return;
    closeMenu();
    openMenu(pid);
}

void MenuBarListController::closeMenu()
{
    menuTiming_.cancelOpening();
    if (!menu_)
        return;
    menuTiming_.menuClosed();
    menu_.reset();
    menuHovered_ = false;
    menuChanged.emit();
    scheduleRebuild();
}

void MenuBarListController::chooseMenuItem(const QString& action)
{
    if (!menu_)
        return;
    const RowMenu context = *menu_;
    closeMenu();
    if (const auto app = runningApp(context.pid))
        runMenuItem(*app, action, context);
}

void MenuBarListController::runMenuItem(const AppInfo& app, const QString& action, const RowMenu& context)
{
    const auto settings = state_.settings.get();
    if (action == QLatin1String("select")) {
        toggleSelect(app.id);
    } else if (action == QLatin1String("forceQuit")) {
        if (QuitAttempt::isSampleRow(app))
            return;
        qCInfo(log::ui(), "⚡ [AppRow] force quit requested for %s", qUtf8Printable(app.name));
        quitThroughMonitor(state_.processMonitor, app, true);
    } else if (action == QLatin1String("visibility")) {
        if (settings && app.bundleIdentifier)
            settings->toggleAppVisibility(*app.bundleIdentifier);
    } else if (action == QLatin1String("whitelist")) {
        toggleList(app, true, context.sceneId);
    } else if (action == QLatin1String("blacklist")) {
        if (!app.bundleIdentifier || !settings)
            return;
        // On the list now, in the form the menu was built with.
        const auto scene = state_.sceneManager ? state_.sceneManager->activeScene() : std::nullopt;
        const bool onList = context.sceneMode ? (scene && contains(scene->blacklistAdditions, *app.bundleIdentifier))
                                              : MenuBarRowPresenter::isBlacklisted(app, *settings, scene);
        if (!onList && app.isSystemApp()) {
            pendingBlacklist_ = context;
            blacklistConfirmationRequested.emit(app.id, app.name);
            return;
        }
        toggleList(app, false, context.sceneId);
    }
}

void MenuBarListController::confirmBlacklist(std::int32_t pid)
{
    if (!pendingBlacklist_ || pendingBlacklist_->pid != pid)
        return;
    const RowMenu context = *pendingBlacklist_;
    pendingBlacklist_.reset();
    if (const auto app = runningApp(pid))
        toggleList(*app, false, context.sceneId);
}

// With the scene the menu was built with, when it is still saved, the scene's additions change (an
// identifier moves between its two lists); otherwise the global lists do.
void MenuBarListController::toggleList(const AppInfo& app, bool whitelist, const std::optional<QUuid>& sceneId)
{
    const auto settings = state_.settings.get();
    if (!app.bundleIdentifier || !settings)
        return;
    const QString& id = *app.bundleIdentifier;
    auto* scenes = state_.sceneManager;
    std::optional<std::size_t> position;
    if (sceneId && scenes) {
        const auto& all = scenes->scenes.get();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].id == *sceneId) {
                position = i;
                break;
            }
    }
    if (!position) {
        if (whitelist)
            settings->toggleWhitelist(id);
        else
            settings->toggleBlacklist(id);
        return;
    }
    scenes->scenes.modify([&](std::vector<SceneConfig>& all) {
        SceneConfig& scene = all[*position];
        auto& own = whitelist ? scene.whitelistAdditions : scene.blacklistAdditions;
        auto& other = whitelist ? scene.blacklistAdditions : scene.whitelistAdditions;
        if (contains(own, id)) {
            removeAll(own, id);
        } else {
            own.push_back(id);
            removeAll(other, id);
        }
    });
    scenes->save();
}

QString MenuBarListController::quitFailureText(std::int32_t pid) const
{
    // An application that answered the close request with a dialog of its own is asking the user
    // something (most often whether to save): say so, rather than that Orvo blocked it.
    const auto running = Workspace::shared().runningApplication(pid_t(pid));
    if (running && !running->isTerminated()) {
        for (const auto& window : Workspace::shared().windows())
            if (window.pid == pid && window.kind == WorkspaceWindow::Kind::dialog)
                return localizedString(QStringLiteral("Asking to Save"));
    }
    return localizedString(QStringLiteral("Quit Blocked"));
}

int MenuBarListController::highlightedIndex() const
{
    if (!highlighted_)
        return -1;
    const auto& rows = model_.rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].pid == *highlighted_)
            return int(i);
    return -1;
}

void MenuBarListController::moveHighlight(int step)
{
    const auto& rows = model_.rows();
    if (rows.empty() || step == 0)
        return;
    const int count = int(rows.size());
    const int current = highlightedIndex();
    const int next = current < 0 ? (step > 0 ? 0 : count - 1) : std::clamp(current + step, 0, count - 1);
    if (rows[std::size_t(next)].pid == highlighted_)
        return;
    highlighted_ = rows[std::size_t(next)].pid;
    highlightChanged.emit();
    rebuild();
}

void MenuBarListController::activateHighlighted()
{
    if (highlighted_) {
        activateOrHide(*highlighted_);
        return;
    }
    if (!searchText_.isEmpty() && !model_.rows().empty())
        activateOrHide(model_.rows().front().pid);
}

void MenuBarListController::activateOrHide(std::int32_t pid)
{
    const auto app = runningApp(pid);
    // A demo row's number may well be a real process's: never look it up.
    if (!app || QuitAttempt::isSampleRow(*app))
        return;
    const auto settings = state_.settings.get();
    std::vector<std::int32_t> pids{app->id};
    if (settings && !settings->enableAdvancedProcessDetection.get())
        pids.insert(pids.end(), app->secondaryPids.begin(), app->secondaryPids.end());
    for (const auto p : pids) {
        const auto running = Workspace::shared().runningApplication(pid_t(p));
        if (!running)
            continue;
        // While the popover has the focus no other application is active: the one that was
        // (the last active) counts as in front, so a click on it hides it.
        const bool isLastActive = state_.lastActiveProcessId == p;
        if (running->isActive() || isLastActive) {
            running->hide();
            qCInfo(log::ui(), "👇 User minimized active app %s (PID: %d) - Logic: isActive=%d, isLastActive=%d",
                   qUtf8Printable(app->name), int(p), int(running->isActive()), int(isLastActive));
            if (isLastActive)
                state_.lastActiveProcessId.reset();
            continue;
        }
        // Activation on X11 also maps iconified windows, which stands for unhide and restoring
        // minimised windows.
        if (running->activate()) {
            qCInfo(log::ui(), "👆 User switched to %s (PID: %d)", qUtf8Printable(app->name), int(p));
            if (state_.autoQuitEngine)
                state_.autoQuitEngine->notifyAppInteraction(app->bundleIdentifier.value_or(QString()));
        }
    }
}

} // namespace orvo
