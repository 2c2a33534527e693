#include "menubar/MenuBarWindow.h"

#include <algorithm>

namespace orvo {

QSize MenuBarWindow::popoverSize(QSizeF fitting)
{
    return {width, int(std::clamp(fitting.height(), double(minPopoverHeight), double(maxPopoverHeight)))};
}

QSize MenuBarWindow::panelSize(QSizeF reported)
{
    return {int(std::max(reported.width(), double(width))), int(std::max(reported.height(), double(minPanelHeight)))};
}

QPoint MenuBarWindow::panelOrigin(const QRect& frame, QPointF mouse, QSize size, bool followMouse)
{
    const double cx = followMouse ? mouse.x() - size.width() / 2.0 : frame.x() + (frame.width() - size.width()) / 2.0;
    const double cy = followMouse ? mouse.y() - size.height() / 2.0 : frame.y() + (frame.height() - size.height()) / 2.0;
    const double x = std::max(double(frame.x()), std::min(cx, double(frame.x() + frame.width() - size.width())));
    const double y = std::max(double(frame.y()), std::min(cy, double(frame.y() + frame.height() - size.height())));
    return {int(x), int(y)};
}

QPoint MenuBarWindow::popoverOrigin(const QRect& frame, const QRect& button, QSize size)
{
    const int centred = button.center().x() - size.width() / 2;
    const int x = std::max(frame.left(), std::min(centred, frame.left() + frame.width() - size.width()));
    const bool roomBelow = button.bottom() + 1 + size.height() <= frame.top() + frame.height();
    const int y = roomBelow ? button.bottom() + 1 : button.top() - size.height();
    // A button in a panel lies outside the visible frame: the popover stays clear of the panel.
    return {x, std::max(frame.top(), std::min(y, frame.top() + frame.height() - size.height()))};
}

QPoint MenuBarWindow::menuOrigin(const QRect& frame, const QRect& anchor, QSize size)
{
    constexpr int gap = 2;
    const int x = std::max(frame.left(), std::min(anchor.left(), frame.left() + frame.width() - size.width()));
    const int below = anchor.top() + anchor.height() + gap;
    const int above = anchor.top() - gap - size.height();
    const int roomBelow = frame.top() + frame.height() - below;
    const int roomAbove = anchor.top() - gap - frame.top();
    if (roomBelow >= size.height())
        return {x, below};
    if (roomAbove >= size.height())
        return {x, above};
    // A screen too small for either: the side with more room, kept on the screen.
    const int y = roomBelow >= roomAbove ? below : above;
    return {x, std::max(frame.top(), std::min(y, frame.top() + frame.height() - size.height()))};
}

MenuBarHint::Placement MenuBarHint::place(const QRect& anchor, const QRect& frame, QSize size)
{
    constexpr int margin = 8, gap = 2;
    const int w = size.width(), h = size.height();
    const QPoint c = anchor.center();
    const auto clampX = [&](int x) { return std::max(frame.left() + margin, std::min(x, frame.left() + frame.width() - w - margin)); };
    const auto clampY = [&](int y) { return std::max(frame.top() + margin, std::min(y, frame.top() + frame.height() - h - margin)); };
    Placement p;
    if (c.x() < frame.left() || c.x() > frame.right()) { // a side panel
        const bool left = c.x() < frame.left();
        p.arrow = left ? Arrow::left : Arrow::right;
        p.origin = {left ? std::max(frame.left(), anchor.right() + 1) + gap : std::min(frame.right() + 1, anchor.left()) - w - gap,
                    clampY(c.y() - h / 2)};
        p.arrowAt = c.y() - p.origin.y();
    } else {
        const int below = std::max(frame.top(), anchor.bottom() + 1) + gap;
        const bool up = c.y() < frame.bottom() && below + h <= frame.top() + frame.height();
        p.arrow = up ? Arrow::up : Arrow::down;
        p.origin = {clampX(c.x() - w / 2), up ? below : std::min(frame.bottom() + 1, anchor.top()) - h - gap};
        p.arrowAt = c.x() - p.origin.x();
    }
    const int along = p.arrow == Arrow::left || p.arrow == Arrow::right ? h : w;
    p.arrowAt = std::clamp(p.arrowAt, 24, std::max(24, along - 24));
    return p;
}

QRect MenuBarHint::fallbackAnchor(const QRect& screen, const QRect& frame, QPoint pointer)
{
    constexpr int tray = 24; // trays sit at the panel's right (or bottom) end
    if (frame.top() > screen.top())
        return {frame.right() - tray, screen.top(), tray, frame.top() - screen.top()};
    if (frame.bottom() < screen.bottom())
        return {frame.right() - tray, frame.bottom() + 1, tray, screen.bottom() - frame.bottom()};
    if (frame.left() > screen.left())
        return {screen.left(), frame.bottom() - tray, frame.left() - screen.left(), tray};
    if (frame.right() < screen.right())
        return {frame.right() + 1, frame.bottom() - tray, screen.right() - frame.right(), tray};
    return {pointer, QSize(1, 1)};
}

} // namespace orvo
