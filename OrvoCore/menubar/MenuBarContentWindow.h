#pragma once

#include "menubar/MenuBarWindow.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"

#include <QObject>
#include <QPointer>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QQuickItem;
class QQuickView;
class QScreen;

namespace orvo {

namespace x11panel {
class FocusInWatch;
class PopupWatch;
}

class AppState;
class MenuBarPopoverBridge;
class SceneSwitchBridge;

// One window that holds the menu-bar view: the popover under the tray icon, or the floating HUD
// panel. The Qt Quick window is built on first show, never at start-up; once it has been closed for
// 30 s the whole view and its QML engine are let go and the next show builds them again (the
// search, selection and tip live in the bridge, which stays; the list's scroll position is carried
// over). It closes on Escape (after any open menu), when it loses focus, and, as the desktop's
// menus do, when a button is pressed anywhere outside it (the desktop, a panel, another window:
// the press still reaches what it was pressed on); `closed` tells which path hid it after it is
// hidden. The popover stays on top of what maps over it, or closes when that covers it whole. It
// follows the screens: a change of their size or work area places it again, and where it no longer
// fits on a screen it closes. Taskbars and pagers leave it out; without a compositing manager its
// rounded corners are cut out rather than drawn black.
class MenuBarContentWindow final : public QObject, public MenuBarWindow {
    Q_OBJECT
public:
    MenuBarContentWindow(AppState& state, Kind kind, QObject* parent = nullptr);

    // Qt Quick's software renderer where the machine draws GL only on the CPU (or has no display
    // server's GPU at all: the offscreen platform), unless the user chose a backend himself
    // (QT_QUICK_BACKEND, QSG_RHI_BACKEND). Takes effect for Quick windows made after it; once is
    // enough, again is harmless. True when software was chosen.
    static bool chooseSceneGraphBackend();
    // Whether windows shown from now on take the desktop as compositing; none: ask the display.
    static void assumeCompositingForTesting(std::optional<bool> compositing);
    ~MenuBarContentWindow() override;

    bool isShown() const override;
    bool isBuilt() const override { return view_ != nullptr; }
    bool isReleased() const override { return released_; }
    void show(const std::function<QPoint(QSize)>& place) override;
    void close() override;
    MenuBarPopoverBridge* bridge() const override { return bridge_; }
    QQuickView* view() const override { return view_.get(); }
    QSize currentSize() const override;
    QPoint position() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void followKeptScroll();

private:
    void build();
    void release();
    // pressTime: the server time of the press outside that closes it; 0 for any other close.
    void closeWith(std::uint32_t pressTime);
    void followScreens();
    void watchScreen(QScreen* screen);
    void restoreScroll();
    QQuickItem* listFlickable() const;
    void applySize();
    void updateShape();
    bool handleKey(int key);
    // Hover reports wait for the pointer's first move from where it is now.
    void holdStillHover();

    AppState& state_;
    Kind kind_;
    MenuBarPopoverBridge* bridge_ = nullptr;
    SceneSwitchBridge* sceneSwitch_ = nullptr;
    // The scenes shown follow demo mode.
    Subscription demoMode_;
    std::unique_ptr<QQuickView> view_;
    std::unique_ptr<x11panel::FocusInWatch> focusWatch_;
    std::unique_ptr<x11panel::PopupWatch> popupWatch_;
    // The server gave the focus to the window since this show (always, where that cannot be told).
    bool focusedSinceShow_ = false;
    // The window that had the focus when the popover opened: the popover, which the window manager
    // does not know of, hands the focus back to it when it closes with the focus.
    std::uint32_t focusBeforeShow_ = 0;
    std::function<QPoint(QSize)> place_;
    ScheduledWork release_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool shown_ = false;
    bool released_ = false;
    std::optional<qreal> keptScroll_;
    // Where the pointer rested when the window opened or Escape closed a menu, until it moves.
    std::optional<QPoint> stillAt_;
    // The rebuilt view's list while the kept position is being applied to it.
    QPointer<QQuickItem> scrolledList_;
};

} // namespace orvo
