#include "switcher/HoverMenuOverlay.h"

namespace orvo {

HoverMenuOverlay::HoverMenuOverlay(Scheduler& scheduler, Presenter presenter) : scheduler_(scheduler), presenter_(std::move(presenter)) {}

HoverMenuOverlay::~HoverMenuOverlay()
{
    pendingOpen_.cancel();
    leaveTimer_.cancel();
}

void HoverMenuOverlay::pointerEntered()
{
    if (showing_)
        return;
    pendingOpen_.cancel();
    pendingOpen_ = scheduler_.after(kOpenDelay, [this] {
        pendingOpen_ = {};
        showMenu();
    });
}

void HoverMenuOverlay::pointerExited()
{
    pendingOpen_.cancel();
    pendingOpen_ = {};
}

void HoverMenuOverlay::removedFromWindow() { pointerExited(); }

void HoverMenuOverlay::showMenu()
{
    if (showing_)
        return;
    pendingOpen_.cancel();
    pendingOpen_ = {};
    showing_ = true;
    if (onMenuVisibilityChanged)
        onMenuVisibilityChanged(true);
    if (items_.empty() || !presenter_.open) {
        showing_ = false;
        if (onMenuVisibilityChanged)
            onMenuVisibilityChanged(false);
        return;
    }
    shown_ = items_;
    awayChecks_ = 0;
    leaveTimer_ = scheduler_.every(kLeaveCheckInterval, [this] { leaveCheck(); });
    presenter_.open(shown_);
}

void HoverMenuOverlay::leaveCheck()
{
    if (!showing_) {
        leaveTimer_.cancel();
        return;
    }
    if (presenter_.pointerNearby && presenter_.pointerNearby()) {
        awayChecks_ = 0;
        return;
    }
    if (++awayChecks_ < kLeaveChecks)
        return;
    leaveTimer_.cancel();
    if (presenter_.close)
        presenter_.close();
    // A presenter that closes without telling still leaves the overlay ready for the next hover.
    menuClosed();
}

void HoverMenuOverlay::menuClosed()
{
    if (!showing_)
        return;
    leaveTimer_.cancel();
    showing_ = false;
    if (onMenuVisibilityChanged)
        onMenuVisibilityChanged(false);
}

void HoverMenuOverlay::choose(std::size_t index)
{
    // A menu closes as its entry is chosen, so the choice may come just after the close.
    if (index >= shown_.size() || shown_[index].kind != HoverMenuItem::Kind::action)
        return;
    // The action may replace the entries (or the overlay's owner): run a copy.
    const auto action = shown_[index].action;
    if (action)
        action();
}

} // namespace orvo
