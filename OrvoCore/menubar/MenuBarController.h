#pragma once

#include "menubar/MenuBarWindow.h"
#include "platform/GlobalKeyGrab.h"
#include "platform/RetryBackoff.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "platform/TrayIcon.h"
#include "switcher/GlobalHotKey.h"

#include <QObject>
#include <QPoint>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class AppState;

// The application's face in the status area: the tray icon and its icon, the popover under it,
// the floating HUD panel with its global shortcut, and the hint bubble. The tray icon, its icon,
// tool tip, menu and the shortcut need no Qt Quick; the windows are made on their first use. Without a status area the
// popover's show request opens the HUD panel, and the shortcut and URL command still toggle it.
class MenuBarController final : public QObject {
    Q_OBJECT
public:
    struct Platform {
        std::function<std::unique_ptr<TrayIcon>()> makeTrayIcon;
        std::unique_ptr<GlobalKeyGrab> keyGrab; // none: the shortcut works only inside Orvo's windows
        std::function<QPoint()> cursorPosition; // default: QCursor::pos()
        // The popover and panel windows and the hint, made on their first use (the program loads
        // the interface module then). Without them nothing opens.
        std::function<std::unique_ptr<MenuBarWindow>(MenuBarWindow::Kind)> makeWindow;
        std::function<std::unique_ptr<MenuBarHint>()> makeHint;
        // Whether the user has opened a window since Orvo started (Orvo's own or another
        // application's): the start-up's open then leaves it the keyboard. Unset: none was.
        std::function<bool()> windowOpenedSinceStart;
    };

    static constexpr const char* showPopoverNotification = "com.brumix.lumbra.ShowPopover";
    static constexpr const char* hotKeyRegistrationNotification = "MenuBarPopoverHotKeyRegistration";

    MenuBarController(AppState& state, Platform platform, QObject* parent = nullptr);
    ~MenuBarController() override;

    // Creates the tray icon, its icon and the shortcut; the windows wait for their first use.
    void setupMenuBar();
    void updateMenuBarIcon();
    // The tray icon's tool tip: the scene that is on, whether auto-quit is on, and which
    // application goes next and at what time. Set again when what it shows changes: the idle
    // clocks, the protections and the list announce theirs; no timer runs for it.
    void updateToolTip();
    QString toolTipText() const;
    // The local time of day, to the minute, that lies `seconds` from now, as the tip shows it.
    static QString toolTipClockTime(double seconds);
    // The tray icon's context menu: the scenes to turn on or off, then the footer menu's entries.
    std::vector<TrayIcon::MenuEntry> contextMenuEntries() const;
    // The status button's action and the URL command's.
    void togglePopover();
    // The start-up sequence's open: as togglePopover(), but left out when, as it would show, a
    // window the user opened since Orvo started is there to keep the keyboard.
    void openAtStartup();
    void showPopoverIfHidden();
    void toggleMenuBarHUDPanel();
    void showMenuBarHUDPanel();
    void showMenuBarHint();
    void dismissMenuBarHint();
    void registerMenuBarPopoverHotKey();

    // A popover asked for before the desktop shows the icon (the start-up's open) waits this long
    // at most for it to be placed, then opens where the icon is thought to be.
    static constexpr double kPlaceWait = 3.0;
    // A press outside that closed the popover and an activation of the icon this soon after it,
    // about where it was pressed, are one click on the icon: it closes the popover, no more.
    static constexpr double kSameClickSeconds = 1.0;
    static constexpr int kSameClickDistance = 8;

    // A shortcut another client holds is asked for again, at growing intervals, for this long: the
    // Orvo a restart replaces may still hold it while it ends.
    static constexpr double kHotKeyRetryFirstDelay = 0.25;
    static constexpr double kHotKeyRetryLongestDelay = 4.0;
    static constexpr double kHotKeyRetryPatience = 30.0;

    bool hasStatusButton() const;
    bool isPopoverShown() const;
    bool isHUDPanelShown() const;
    bool isHintShown() const;
    TrayIcon* trayIcon() const { return trayIcon_.get(); }
    // None until first opened.
    MenuBarWindow* popover() const { return popover_.get(); }
    MenuBarWindow* hudPanel() const { return panel_.get(); }
    MenuBarHint* hint() const { return hint_.get(); }

private:
    QString autoQuitToolTipText() const;
    void followToolTipInputs();
    void statusButtonChanged();
    void statusButtonActivated();
    void popoverDidClose();
    void panelDidClose();
    // Opens it now when the icon is placed, else once it is (or kPlaceWait has passed).
    void openPopoverWhenPlaced();
    void cancelPlaceWait();
    void openPopover(bool fromClick = false);
    void toggle();
    void toggleHUDPanel();
    // Whether this show is the start-up's and leaves the keyboard to a window opened meanwhile.
    bool leavesOutStartupOpen();
    bool ensurePopover();
    QRect visibleFrameAt(QPoint point) const;
    QPoint cursor() const;
    void registerHotKey(bool retrying);

    AppState& state_;
    Platform platform_;
    std::unique_ptr<TrayIcon> trayIcon_;
    std::unique_ptr<MenuBarWindow> popover_;
    std::unique_ptr<MenuBarWindow> panel_;
    std::unique_ptr<MenuBarHint> hint_;
    std::optional<QPoint> panelMouse_; // where the mouse was when the panel opened
    // Where the user last clicked the icon, in a panel, for a tray that does not say where it is.
    std::optional<QPoint> iconPoint_;
    // The open that waits for the icon's place.
    ScheduledWork placeWait_;
    // The start-up's open has not shown yet (the user's own opens clear it).
    bool startupOpen_ = false;
    // The last press outside that closed the popover: when (scheduler time) and where.
    struct ClosingPress {
        double time = 0;
        QPoint at;
    };
    std::optional<ClosingPress> closingPress_;
    std::unique_ptr<QObject> localKeyMonitor_;
    // The panel's shortcut, over the platform's key grab; none without one.
    std::unique_ptr<GlobalHotKey> hotKey_;
    ScheduledWork toolTipRefresh_;
    QString shownToolTip_;
    RetryBackoff hotKeyRetry_{kHotKeyRetryFirstDelay, kHotKeyRetryLongestDelay};
    std::optional<double> hotKeyTakenSince_;
    struct Subscriptions;
    std::unique_ptr<Subscriptions> subs_;
};

} // namespace orvo
