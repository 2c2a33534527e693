#pragma once

#include "platform/Scheduler.h"
#include "platform/Signal.h"

#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

class QQuickView;
class QScreen;

namespace orvo {

class AppState;
class MenuBarPopoverBridge;

// One window that holds the menu-bar view: the popover under the status item, or the floating HUD
// panel. The Qt Quick window is built on first show, never at start-up; once it has been closed for
// 30 s its scene graph, textures and graphics context are let go (the items stay, so reopening builds
// nothing). It closes on Escape (after any open menu) and when it loses focus (a click
// elsewhere); `closed` tells which path hid it after it is hidden. Taskbars and pagers leave it out;
// without a compositing manager its rounded corners are cut out rather than drawn black.
class MenuBarContentWindow final : public QObject {
    Q_OBJECT
public:
    enum class Kind { popover, hudPanel };

    static constexpr int width = 300;
    static constexpr int minPopoverHeight = 80;
    static constexpr int maxPopoverHeight = 600;
    static constexpr int minPanelHeight = 180;
    static constexpr double releaseDelay = 30.0;
    static constexpr int cornerRadius = 16;

    MenuBarContentWindow(AppState& state, Kind kind, QObject* parent = nullptr);

    // Qt Quick's software renderer where the machine draws GL only on the CPU (or has no display
    // server's GPU at all: the offscreen platform), unless the user chose a backend himself
    // (QT_QUICK_BACKEND, QSG_RHI_BACKEND). Takes effect for Quick windows made after it; once is
    // enough, again is harmless. True when software was chosen.
    static bool chooseSceneGraphBackend();
    ~MenuBarContentWindow() override;

    bool isShown() const;
    bool isBuilt() const { return view_ != nullptr; }
    // Closed long enough that what it draws with has been let go.
    bool isReleased() const { return released_; }
    // Shows the window; `place` gets the window's size and returns its top-left corner on screen.
    void show(const std::function<QPoint(QSize)>& place);
    void close();
    MenuBarPopoverBridge* bridge() const { return bridge_; }
    QQuickView* view() const { return view_.get(); }
    QSize currentSize() const;

    // The popover reports its content's height clamped to 80...600, always 300 wide.
    static QSize popoverSize(QSizeF fitting);
    // The panel is at least 300 x 180.
    static QSize panelSize(QSizeF reported);
    // The panel centred on the mouse (follow-mouse) or in the visible frame, kept inside it; the
    // frame's top-left wins when the panel is larger than it. Screen coordinates, y down.
    static QPoint panelOrigin(const QRect& visibleFrame, QPointF mouse, QSize size, bool followMouse);
    // The popover hangs below the status button, centred on it, or above it when there is no room
    // below; either way it stays inside the visible frame, so it never covers a panel.
    static QPoint popoverOrigin(const QRect& visibleFrame, const QRect& button, QSize size);
    // Where a menu opens from its button (a row's "more" button, the footer's menu button): right
    // under it, or right above it when there is no room below, inside the visible frame. It never
    // covers the button, so no entry opens under the pointer that opened it.
    static QPoint menuOrigin(const QRect& visibleFrame, const QRect& anchor, QSize size);

    Signal<> closed;
    Signal<> shown;
    // A frame was drawn (benchmarks time the first one).
    Signal<> frameSwapped;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void release();
    void applySize();
    void updateShape();
    bool handleKey(int key);

    AppState& state_;
    Kind kind_;
    MenuBarPopoverBridge* bridge_ = nullptr;
    std::unique_ptr<QQuickView> view_;
    std::function<QPoint(QSize)> place_;
    ScheduledWork release_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool shown_ = false;
    bool released_ = false;
};

} // namespace orvo
