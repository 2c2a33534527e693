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

} // namespace orvo
