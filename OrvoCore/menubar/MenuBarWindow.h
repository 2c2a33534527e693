#pragma once

#include "platform/Signal.h"

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <functional>

class QQuickView;

namespace orvo {

class MenuBarPopoverBridge;

// What the tray icon's controller sees of a window that holds the menu-bar view (the popover
// or the HUD panel): no Qt Quick here, so the program reaches the window through the interface
// module only once it is first shown. The sizes and places are plain geometry.
class MenuBarWindow {
public:
    enum class Kind { popover, hudPanel };

    static constexpr int width = 300;
    static constexpr int minPopoverHeight = 80;
    static constexpr int maxPopoverHeight = 600;
    static constexpr int minPanelHeight = 180;
    static constexpr double releaseDelay = 30.0;
    static constexpr int cornerRadius = 16;

    virtual ~MenuBarWindow() = default;

    virtual bool isShown() const = 0;
    // Whether its Qt Quick window exists now.
    virtual bool isBuilt() const = 0;
    // Closed long enough that its view and QML engine have been let go (the next show builds them).
    virtual bool isReleased() const = 0;
    // Shows the window; `place` gets the window's size and returns its top-left corner on screen.
    virtual void show(const std::function<QPoint(QSize)>& place) = 0;
    virtual void close() = 0;
    virtual QSize currentSize() const = 0;
    // Where the window is on screen now.
    virtual QPoint position() const = 0;
    virtual MenuBarPopoverBridge* bridge() const = 0;
    virtual QQuickView* view() const = 0;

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
    // It closed for a button pressed outside it; after `closed`. The press goes on to what it was
    // pressed on, which may be the tray icon that opened it.
    Signal<> closedByPressOutside;
    Signal<> shown;
    // A frame was drawn (benchmarks time the first one).
    Signal<> frameSwapped;
};

// The bubble beside the tray icon that says where Orvo went after onboarding.
class MenuBarHint {
public:
    // Which way the bubble's arrow points: at the icon, from the side away from its panel.
    enum class Arrow { up, down, left, right };
    struct Placement {
        QPoint origin;
        Arrow arrow = Arrow::up;
        int arrowAt = 0; // the arrow's middle along the bubble's edge, from its origin
        bool operator==(const Placement&) const = default;
    };
    // Under an icon in a top panel, above one in a bottom panel, beside one in a side panel, 2 px
    // from the panel and 8 px inside the visible frame; under an anchor within the frame (above it
    // when there is no room below).
    static Placement place(const QRect& anchor, const QRect& visibleFrame, QSize size);
    // What to point at when the tray does not say where the icon is: the tray's end of the panel
    // (the part of the screen outside the visible frame), else the pointer.
    static QRect fallbackAnchor(const QRect& screen, const QRect& visibleFrame, QPoint pointer);

    virtual ~MenuBarHint() = default;
    // Builds and places the bubble beside the anchor; an existing one is only raised.
    virtual void showUnder(const QRect& button, const QRect& visibleFrame) = 0;
    virtual void hide() = 0;
    virtual bool isShown() const = 0;

    // The bubble was tapped.
    Signal<> dismissRequested;
};

} // namespace orvo
