#include "menubar/MenuBarController.h"

#include "appcore/AppState.h"
#include "menubar/MenuBarIcon.h"
#include "menubar/MenuBarPopoverBridge.h"
#include "menubar/OrvoProductionPresentationBridge.h"
#include "autoquit/AutoQuitEngine.h"
#include "helperclient/HelperToolClient.h"
#include "platform/StringTables.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "platform/x11/X11KeyPresses.h"
#include "processes/ProcessMonitor.h"
#include "menubar/SceneSwitchBridge.h"
#include "sceneeditor/FocusIconPainter.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "switcher/ShortcutKeys.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QScreen>
#include <QWindow>

#include <cmath>
#include <map>
#include <utility>

namespace orvo {

namespace {

// Before the services run the tip is read again twice a minute; the timer may wake with the
// listing's, which comes every 30 s while the popover is closed.
constexpr double kToolTipFallback = 30.0;
constexpr double kToolTipSlack = 30.0;

// Stands in for a refused global shortcut: it sees the keys of Orvo's own windows only, and takes
// the key the grab would have held, in every layout.
class LocalKeyMonitor final : public QObject {
public:
    LocalKeyMonitor(std::uint16_t keyCode, std::uint64_t modifiers, std::function<void()> onPress)
        : keyCode_(keyCode), modifiers_(modifiers & shortcutkeys::kModifierMask), onPress_(std::move(onPress))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~LocalKeyMonitor() override
    {
        if (auto* app = QCoreApplication::instance())
            app->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && qobject_cast<QWindow*>(watched)) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((shortcutkeys::fromQtModifiers(int(key->modifiers())) & shortcutkeys::kModifierMask) == modifiers_
                && keypresses::isShortcutKey(keyCode_, key->key(), key->nativeScanCode())) {
                onPress_();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::uint16_t keyCode_;
    std::uint64_t modifiers_;
    std::function<void()> onPress_;
};

} // namespace

struct MenuBarController::Subscriptions {
    Subscription sceneSwitch;
    Subscription activeScene;
    Subscription showPopover;
    Subscription settingsReplaced;
    Subscription keyCode;
    Subscription modifiers;
    Subscription recording;
    Subscription statusActivated;
    Subscription popoverClosed;
    Subscription popoverPressedOutside;
    Subscription placed;
    Subscription panelClosed;
    Subscription hintTapped;
    Subscription background;
    Subscription autoQuitSwitch;
    Subscription button;
    Subscription sceneList;
    Subscription hiddenApps;
    Subscription backgroundApps;
    std::vector<Subscription> toolTipInputs;
};

MenuBarController::MenuBarController(AppState& state, Platform platform, QObject* parent)
    : QObject(parent), state_(state), platform_(std::move(platform)), subs_(std::make_unique<Subscriptions>())
{
    if (platform_.keyGrab)
        hotKey_ = std::make_unique<GlobalHotKey>(kMenuBarPanelHotKeyId, std::move(platform_.keyGrab));
}

MenuBarController::~MenuBarController()
{
    cancelPlaceWait();
    toolTipRefresh_.cancel();
    hotKeyRetry_.cancel();
    subs_.reset();
}

QPoint MenuBarController::cursor() const { return platform_.cursorPosition ? platform_.cursorPosition() : QCursor::pos(); }

QRect MenuBarController::visibleFrameAt(QPoint point) const
{
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

bool MenuBarController::hasStatusButton() const { return trayIcon_ && trayIcon_->hasButton(); }
bool MenuBarController::isPopoverShown() const { return popover_ && popover_->isShown(); }
bool MenuBarController::isHUDPanelShown() const { return panel_ && panel_->isShown(); }
bool MenuBarController::isHintShown() const { return hint_ && hint_->isShown(); }

void MenuBarController::setupMenuBar()
{
    if (trayIcon_)
        return;
    qCInfo(log::ui(), "📱 Setting up menu bar");
    trayIcon_ = platform_.makeTrayIcon ? platform_.makeTrayIcon() : nullptr;
    if (!trayIcon_)
        return;
    trayIcon_->setMenu([this] { return contextMenuEntries(); });
    subs_->background = trayIcon_->backgroundChanged.subscribe([this] { updateMenuBarIcon(); });
    // A status area may come after Orvo, or go and come back with its panel.
    subs_->button = trayIcon_->buttonChanged.subscribe([this] { statusButtonChanged(); });
    statusButtonChanged();
    subs_->statusActivated = trayIcon_->activated.subscribe([this] { statusButtonActivated(); });
    subs_->sceneSwitch = NotificationCenter::defaultCenter().addObserver(QStringLiteral("SceneDidSwitch"),
                                                                         [this](const Notification&) { updateMenuBarIcon(); });
    if (state_.sceneManager)
    {
        subs_->activeScene = state_.sceneManager->activeSceneId.subscribeAfterChange([this](const auto&) {
            updateMenuBarIcon();
            updateToolTip();
            trayIcon_->menuChanged();
        });
        subs_->sceneList = state_.sceneManager->scenes.subscribeAfterChange([this](const auto&) { trayIcon_->menuChanged(); });
    }
    subs_->showPopover = NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(showPopoverNotification),
                                                                         [this](const Notification&) { showPopoverIfHidden(); });

    // The panel's shortcut follows its settings and stands aside while a shortcut is recorded.
    const auto reRegister = [this] {
        QMetaObject::invokeMethod(this, [this] { registerMenuBarPopoverHotKey(); }, Qt::QueuedConnection);
    };
    const auto bindSettings = [this, reRegister] {
        const auto settings = state_.settings.get();
        subs_->autoQuitSwitch = settings ? settings->enableAutoQuit.subscribeAfterChange([this](const bool&) { updateToolTip(); })
                                         : Subscription{};
        // The menu's show/hide entries read these.
        subs_->hiddenApps = settings ? settings->showHiddenApps.subscribeAfterChange([this](const bool&) { trayIcon_->menuChanged(); })
                                     : Subscription{};
        subs_->backgroundApps = settings ? settings->showBackgroundApps.subscribeAfterChange([this](const bool&) { trayIcon_->menuChanged(); })
                                         : Subscription{};
        subs_->keyCode = settings ? settings->menuBarPopoverKeyCode.subscribeAfterChange([reRegister](const auto&) { reRegister(); }) : Subscription{};
        subs_->modifiers = settings ? settings->menuBarPopoverModifiers.subscribeAfterChange([reRegister](const auto&) { reRegister(); }) : Subscription{};
    };
    bindSettings();
    subs_->settingsReplaced = state_.settings.subscribeAfterChange([this, bindSettings, reRegister](const auto&) {
        bindSettings();
        reRegister();
        trayIcon_->menuChanged();
    });
    subs_->recording = state_.isRecordingShortcut.subscribeAfterChange([reRegister](const bool&) { reRegister(); });
    registerMenuBarPopoverHotKey();
}

void MenuBarController::statusButtonChanged()
{
    if (!hasStatusButton()) {
        // Nothing wakes for a tip no one can see.
        toolTipRefresh_.cancel();
        subs_->toolTipInputs.clear();
        shownToolTip_.clear();
        return;
    }
    updateMenuBarIcon();
    updateToolTip();
}

void MenuBarController::followToolTipInputs()
{
    if (!subs_->toolTipInputs.empty() || !state_.autoQuitEngine || !state_.processMonitor)
        return;
    auto& inputs = subs_->toolTipInputs;
    inputs.push_back(state_.autoQuitEngine->idleTimes.subscribeAfterChange([this](const auto&) { updateToolTip(); }));
    inputs.push_back(state_.autoQuitEngine->protectedBundleIds.subscribeAfterChange([this](const auto&) { updateToolTip(); }));
    inputs.push_back(state_.processMonitor->runningApps.subscribeAfterChange([this](const auto&) { updateToolTip(); }));
}

void MenuBarController::updateMenuBarIcon()
{
    if (!hasStatusButton())
        return;
    const auto scene = state_.sceneManager ? state_.sceneManager->activeScene() : std::nullopt;
    const auto panel = trayIcon_->backgroundColor();
    const auto ink = trayIcon_->foregroundColor();
    auto image = MenuBarIcon::badgedMenuBarIcon(scene, panel, ink);
    if (!image)
        image = MenuBarIcon::menuBarIcon(panel, ink);
    if (!image)
        return;
    trayIcon_->setOverlay(MenuBarIcon::badgeOverlay(scene, panel, image->size()));
    trayIcon_->setImage(*image);
}

QString MenuBarController::toolTipText() const
{
    // The scene that is on leads the tip.
    QString scene;
    if (const auto active = state_.sceneManager ? state_.sceneManager->activeScene() : std::nullopt)
        scene = fillObjectPlaceholder(localizedString(QStringLiteral("Focus Mode: %@")), active->displayName().simplified()) + QLatin1Char('\n');
    return scene + autoQuitToolTipText();
}

// The next quit is named by the time of day it is due at, not by the minutes left: the text then
// changes only when the clocks, the protections or the list do, and the panel, which reads every
// property of the icon again on each change, is not woken once a minute for it.
QString MenuBarController::autoQuitToolTipText() const
{
    const auto settings = state_.settings.get();
    if (!settings || !settings->enableAutoQuit.get())
        return localizedString(QStringLiteral("Orvo: auto-quit is off"));
    // The listed application whose idle clock runs out first, unless something keeps it.
    const AppInfo* next = nullptr;
    double soonest = 0;
    if (state_.processMonitor && state_.autoQuitEngine) {
        const auto& engine = *state_.autoQuitEngine;
        const auto& kept = engine.protectedBundleIds.get();
        for (const auto& app : state_.processMonitor->runningApps.get()) {
            if (!app.bundleIdentifier || kept.count(*app.bundleIdentifier) || app.isDesktopComponent)
                continue;
            const auto progress = engine.idleProgress(*app.bundleIdentifier);
            if (!progress)
                continue;
            const double left = std::max(0.0, (1 - *progress) * engine.effectiveThreshold(app.bundleIdentifier));
            if (!next || left < soonest) {
                next = &app;
                soonest = left;
            }
        }
    }
    QString text = localizedString(QStringLiteral("Orvo: auto-quit is on"));
    if (!next)
        return text + QLatin1Char('\n') + localizedString(QStringLiteral("No app is waiting to be quit"));
    return text + QLatin1Char('\n')
        + fillObjectPlaceholder(localizedString(QStringLiteral("Next: %@")), next->name) + QLatin1Char(' ')
        + fillObjectPlaceholder(localizedString(QStringLiteral("at %@")), toolTipClockTime(soonest));
}

// The local time of day `seconds` from now, to the minute, in the user's short form.
QString MenuBarController::toolTipClockTime(double seconds)
{
    const double due = Scheduler::main().wallNow().addingSeconds(seconds).unixSeconds();
    const qint64 minute = qint64(std::llround(due / 60.0)) * 60;
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(minute).time(), QLocale::ShortFormat);
}

void MenuBarController::updateToolTip()
{
    if (!hasStatusButton())
        return;
    followToolTipInputs();
    const QString tip = toolTipText();
    if (tip != shownToolTip_) {
        shownToolTip_ = tip;
        trayIcon_->setToolTip(tip);
    }
    // Before the services run there is nothing to follow yet: read again twice a minute.
    if (state_.autoQuitEngine && state_.processMonitor) {
        toolTipRefresh_.cancel();
        return;
    }
    if (!toolTipRefresh_.isCancelled())
        return;
    toolTipRefresh_ = Scheduler::main().after(kToolTipFallback, [this] {
        toolTipRefresh_ = {};
        updateToolTip();
    }, kToolTipSlack);
}

std::vector<TrayIcon::MenuEntry> MenuBarController::contextMenuEntries() const
{
    auto sink = std::make_shared<OrvoProductionPresentationBridge>(state_, MenuBarPopoverBridge::updater());
    const auto send = [sink](OrvoMenuBarAction action) { return [sink, action] { sink->send(OrvoPresentationAction::menu(action)); }; };
    std::vector<TrayIcon::MenuEntry> entries;
    // The scenes first: choosing one turns it on, or off when it is the one that is on.
    if (state_.sceneManager && !state_.sceneManager->scenes.get().empty()) {
        const auto active = state_.sceneManager->activeSceneId.get();
        for (const auto& scene : state_.sceneManager->scenes.get()) {
            QString title = scene.displayName().trimmed();
            if (title.isEmpty())
                title = localizedString(QStringLiteral("Custom Focus Mode"));
            AppState* state = &state_;
            entries.push_back({title,
                               [state, id = scene.id] {
                                   if (state->sceneManager)
                                       SceneSwitchBridge::toggle(*state->sceneManager, id);
                               },
                               active == scene.id, FocusIconPainter::image(scene.icon, scene.colorName, 16)});
        }
        entries.push_back({});
    }
    // Then the popover's footer menu, as the popover shows it with Alt up.
    const auto settings = state_.settings.get();
    const MenuBarFooterInputs inputs{.helperInstalled = HelperToolClient::shared().isInstalled(),
                                     .showHiddenApps = settings && settings->showHiddenApps.get(),
                                     .showBackgroundApps = settings && settings->showBackgroundApps.get(),
                                     .canCheckForUpdates = static_cast<bool>(MenuBarPopoverBridge::updater().checkForUpdates),
                                     .windows = MenuBarPopoverBridge::availableWindows()};
    for (const auto& entry : menuBarFooterEntries(inputs))
        entries.push_back(entry.isDivider() ? TrayIcon::MenuEntry{} : TrayIcon::MenuEntry{localizedString(entry.titleKey), send(entry.action)});
    return entries;
}

bool MenuBarController::ensurePopover()
{
    if (!popover_ && platform_.makeWindow) {
        popover_ = platform_.makeWindow(MenuBarWindow::Kind::popover);
        if (popover_) {
            subs_->popoverClosed = popover_->closed.subscribe([this] { popoverDidClose(); });
            subs_->popoverPressedOutside = popover_->closedByPressOutside.subscribe([this] {
                closingPress_ = ClosingPress{Scheduler::main().now(), cursor()};
            });
        }
    }
    return popover_ != nullptr;
}

// A click on the icon toggles the popover. Where the tray does not say where the icon is, the
// click says it; and the click that closed the popover by its press is not taken again for an open.
void MenuBarController::statusButtonActivated()
{
    const QPoint at = cursor();
    if (!trayIcon_->buttonGeometry() && !visibleFrameAt(at).contains(at))
        iconPoint_ = at;
    const auto press = std::exchange(closingPress_, std::nullopt);
    if (press && !isPopoverShown() && Scheduler::main().now() - press->time <= kSameClickSeconds
        && (at - press->at).manhattanLength() <= kSameClickDistance)
        return;
    if (state_.showMenuBarHereHint.get())
        dismissMenuBarHint();
    startupOpen_ = false;
    if (hasStatusButton() && !isPopoverShown()) {
        cancelPlaceWait();
        openPopover(true);
        return;
    }
    toggle();
}

void MenuBarController::cancelPlaceWait()
{
    placeWait_.cancel();
    placeWait_ = {};
    subs_->placed = {};
}

void MenuBarController::openPopoverWhenPlaced()
{
    if (trayIcon_->isPlaced()) {
        openPopover();
        return;
    }
    if (!placeWait_.isCancelled())
        return;
    qCInfo(log::ui(), "[menubar] the tray icon is not placed yet; the popover waits for it");
    const auto openNow = [this] {
        cancelPlaceWait();
        if (!isPopoverShown())
            openPopover();
    };
    subs_->placed = trayIcon_->placed.subscribe(openNow);
    placeWait_ = Scheduler::main().after(kPlaceWait, openNow);
}

bool MenuBarController::leavesOutStartupOpen()
{
    if (!std::exchange(startupOpen_, false) || !platform_.windowOpenedSinceStart || !platform_.windowOpenedSinceStart())
        return false;
    qCInfo(log::ui(), "[menubar] the start-up's open is left out: a window opened since Orvo started keeps the keyboard");
    return true;
}

void MenuBarController::openPopover(bool fromClick)
{
    if (leavesOutStartupOpen() || !ensurePopover())
        return;
    if (state_.processMonitor)
        state_.processMonitor->refreshApps();
    panelMouse_.reset();
    // The panel may have turned light or dark, or been under a full-screen window when first read.
    trayIcon_->readSurroundings();
    // Under the icon where the tray says where it is. Else at the click that opens it, at the last
    // click on the icon, or at the panel's tray end, as the hint points: never wherever the pointer
    // happens to rest when the popover opens by itself.
    QRect anchor(cursor(), QSize(1, 1));
    if (const auto button = trayIcon_->buttonGeometry()) {
        anchor = *button;
    } else if (!fromClick && iconPoint_) {
        anchor = QRect(*iconPoint_, QSize(1, 1));
    } else if (!fromClick) {
        QScreen* screen = QGuiApplication::screenAt(anchor.topLeft());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen)
            anchor = MenuBarHint::fallbackAnchor(screen->geometry(), screen->availableGeometry(), anchor.topLeft());
    }
    // Placed again whenever its size or the screens change: the icon's place and the screen's
    // work area are read anew each time.
    popover_->show([this, anchor](QSize size) {
        const auto button = trayIcon_ ? trayIcon_->buttonGeometry() : std::nullopt;
        const QRect target = button.value_or(anchor);
        return MenuBarWindow::popoverOrigin(visibleFrameAt(target.center()), target, size);
    });
    state_.isMenuBarVisible = true;
}

void MenuBarController::showPopoverIfHidden()
{
    startupOpen_ = false;
    if (!trayIcon_)
        setupMenuBar();
    if (!trayIcon_ || isPopoverShown())
        return;
    if (!hasStatusButton()) {
        showMenuBarHUDPanel();
        return;
    }
    openPopoverWhenPlaced();
}

void MenuBarController::togglePopover()
{
    startupOpen_ = false;
    toggle();
}

void MenuBarController::openAtStartup()
{
    // The user was quicker: what he opened stays.
    if (isPopoverShown() || isHUDPanelShown())
        return;
    startupOpen_ = true;
    toggle();
}

void MenuBarController::toggle()
{
    if (state_.showMenuBarHereHint.get())
        dismissMenuBarHint();
    if (!trayIcon_)
        return;
    // Without a status area the URL command and the shortcut still reach the interface.
    if (!hasStatusButton()) {
        toggleHUDPanel();
        return;
    }
    if (isPopoverShown()) {
        popover_->close();
        return;
    }
    // Asked again while it waits for the icon's place: the open is called off.
    if (!placeWait_.isCancelled()) {
        cancelPlaceWait();
        return;
    }
    openPopoverWhenPlaced();
}

void MenuBarController::popoverDidClose()
{
    if (!isHUDPanelShown())
        state_.isMenuBarVisible = false;
    panelMouse_.reset();
    if (state_.showMenuBarHereHint.get())
        state_.showMenuBarHereHint = false;
}

void MenuBarController::panelDidClose()
{
    if (!isPopoverShown())
        state_.isMenuBarVisible = false;
}

void MenuBarController::toggleMenuBarHUDPanel()
{
    startupOpen_ = false;
    toggleHUDPanel();
}

void MenuBarController::toggleHUDPanel()
{
    if (isHUDPanelShown()) {
        panel_->close();
        return;
    }
    if (state_.showMenuBarHereHint.get())
        dismissMenuBarHint();
    showMenuBarHUDPanel();
}

void MenuBarController::showMenuBarHUDPanel()
{
    if (leavesOutStartupOpen())
        return;
    const QPoint mouse = cursor();
    panelMouse_ = mouse;
    if (state_.processMonitor)
        state_.processMonitor->refreshApps();
    if (!panel_ && platform_.makeWindow) {
        panel_ = platform_.makeWindow(MenuBarWindow::Kind::hudPanel);
        if (panel_)
            subs_->panelClosed = panel_->closed.subscribe([this] { panelDidClose(); });
    }
    if (!panel_)
        return;
    const auto settings = state_.settings.get();
    const bool follow = settings && settings->windowHUDFollowMouse.get();
    // The work area is read anew each time it is placed: the screens may have changed.
    panel_->show([this, mouse, follow](QSize size) {
        const QRect frame = visibleFrameAt(mouse);
        if (frame.isEmpty())
            return panel_->position();
        return MenuBarWindow::panelOrigin(frame, QPointF(panelMouse_.value_or(cursor())), size, follow);
    });
    state_.isMenuBarVisible = true;
}

void MenuBarController::showMenuBarHint()
{
    if (hint_ && hint_->isShown()) {
        hint_->showUnder({}, {});
        return;
    }
    if (!hasStatusButton())
        return;
    // A tray that does not say where the icon is: the bubble points at its panel's end, or at the
    // pointer when no panel takes room from the screen.
    const auto button = trayIcon_->buttonGeometry();
    const QPoint near = button ? button->center() : cursor();
    QScreen* screen = QGuiApplication::screenAt(near);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect frame = screen ? screen->availableGeometry() : QRect();
    const QRect anchor = button ? *button : MenuBarHint::fallbackAnchor(screen ? screen->geometry() : QRect(), frame, near);
    if (!hint_ && platform_.makeHint) {
        hint_ = platform_.makeHint();
        if (!hint_)
            return;
        subs_->hintTapped = hint_->dismissRequested.subscribe([this] {
            QMetaObject::invokeMethod(this, [this] { dismissMenuBarHint(); }, Qt::QueuedConnection);
        });
    }
    if (!hint_)
        return;
    hint_->showUnder(anchor, frame);
}

void MenuBarController::dismissMenuBarHint()
{
    if (hint_)
        hint_->hide();
    state_.showMenuBarHereHint = false;
}

void MenuBarController::registerMenuBarPopoverHotKey() { registerHotKey(false); }

void MenuBarController::registerHotKey(bool retrying)
{
    if (!retrying) {
        hotKeyRetry_.cancel();
        hotKeyRetry_.succeeded();
        hotKeyTakenSince_.reset();
    }
    auto& center = NotificationCenter::defaultCenter();
    const QString notification = QString::fromLatin1(hotKeyRegistrationNotification);
    if (hotKey_)
        hotKey_->unregister();
    localKeyMonitor_.reset();
    center.post(notification);
    if (state_.isRecordingShortcut.get())
        return;
    const auto settings = state_.settings.get();
    if (!settings || !settings->menuBarPopoverKeyCode.get())
        return;
    const std::uint16_t keyCode = *settings->menuBarPopoverKeyCode.get();
    const std::uint64_t modifiers = settings->menuBarPopoverModifiers.get().value_or(0);
    const auto toggle = [this] { toggleMenuBarHUDPanel(); };
    const auto result = hotKey_ ? hotKey_->registerKey(keyCode, modifiers, toggle) : GlobalKeyGrab::Result::unavailable;
    if (result == GlobalKeyGrab::Result::grabbed) {
        if (hotKeyTakenSince_)
            qCInfo(log::ui(), "the menu-bar panel shortcut was let go by the other application; it is Orvo's now");
        hotKeyTakenSince_.reset();
        center.post(notification, {}, {{QStringLiteral("registered"), true}});
        return;
    }
    if (result == GlobalKeyGrab::Result::taken) {
        const double now = Scheduler::main().now();
        if (!hotKeyTakenSince_) {
            hotKeyTakenSince_ = now;
            qCWarning(log::ui(), "the menu-bar panel shortcut is taken by another application; it works only inside Orvo's windows");
        }
        if (now - *hotKeyTakenSince_ < kHotKeyRetryPatience)
            hotKeyRetry_.schedule([this] { registerHotKey(true); });
    }
    localKeyMonitor_ = std::make_unique<LocalKeyMonitor>(keyCode, modifiers, toggle);
    center.post(notification, {}, {{QStringLiteral("registered"), false}});
}

} // namespace orvo

#include "moc_MenuBarController.cpp"
