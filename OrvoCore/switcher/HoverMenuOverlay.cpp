/*
 * Decides when a hover menu opens and closes, leaving the drawing to callbacks. A resting pointer
 * starts a one-shot timer that leads to showMenu(); once the menu is up, a repeating check counts
 * how often the pointer is away and ends in the presenter's close. menuClosed() may arrive from
 * the presenter, the timing or both, and showing_ lets only the first one count.
 */
#include "switcher/HoverMenuOverlay.h"

namespace orvo {

HoverMenuTiming::HoverMenuTiming(Scheduler* scheduler, Owner owner) : scheduler_(scheduler), owner_(std::move(owner)) {}

HoverMenuTiming::~HoverMenuTiming()
{
    pendingOpen_.cancel();
    leaveTimer_.cancel();
}

Scheduler& HoverMenuTiming::scheduler() const { return scheduler_ ? *scheduler_ : Scheduler::main(); }

void HoverMenuTiming::pointerRested()
{
    pendingOpen_.cancel();
    pendingOpen_ = scheduler().after(kOpenDelay, [this] {
        pendingOpen_ = {};
        if (owner_.open)
            owner_.open();
    });
}

void HoverMenuTiming::cancelOpening()
{
    pendingOpen_.cancel();
    pendingOpen_ = {};
}

void HoverMenuTiming::menuOpened()
{
    cancelOpening();
    awayChecks_ = 0;
    leaveTimer_.cancel();
    leaveTimer_ = scheduler().every(kLeaveCheckInterval, [this] { leaveCheck(); });
}

void HoverMenuTiming::menuClosed()
{
    leaveTimer_.cancel();
    awayChecks_ = 0;
}

void HoverMenuTiming::leaveCheck()
{
    // Without a pointerNearby callback the pointer counts as away. Away, near, away counts 1, 0, 1
    // and keeps the menu; away at the first two checks closes it about 0.5 s after opening.
    if (owner_.pointerNearby && owner_.pointerNearby()) {
        awayChecks_ = 0;
        return;
    }
    if (++awayChecks_ < kLeaveChecks)
        return;
    leaveTimer_.cancel();
    if (owner_.close)
        owner_.close();
}

// timing_ is declared last: presenter_ is ready when pointerNearby is copied from it, and on
// destruction the timers are cancelled before the members their callbacks use are gone.
HoverMenuOverlay::HoverMenuOverlay(Scheduler& scheduler, Presenter presenter)
    : presenter_(std::move(presenter)), timing_(&scheduler, {[this] { showMenu(); }, presenter_.pointerNearby, [this] {
                                                                  if (presenter_.close)
                                                                      presenter_.close();
                                                                  // A presenter that closes without telling still leaves
                                                                  // the overlay ready for the next hover.
                                                                  menuClosed();
                                                              }})
{
}

HoverMenuOverlay::~HoverMenuOverlay() = default;

void HoverMenuOverlay::pointerEntered()
{
    if (showing_)
        return;
    timing_.pointerRested();
}

void HoverMenuOverlay::pointerExited() { timing_.cancelOpening(); }

void HoverMenuOverlay::removedFromWindow() { pointerExited(); }

void HoverMenuOverlay::showMenu()
{
    if (showing_)
        return;
    timing_.cancelOpening();
    showing_ = true;
    if (onMenuVisibilityChanged)
        onMenuVisibilityChanged(true);
    // Looked at after the callback, so entries it sets still count; with none, the listener hears
    // true and then false.
    if (items_.empty() || !presenter_.open) {
        showing_ = false;
        if (onMenuVisibilityChanged)
            onMenuVisibilityChanged(false);
        return;
    }
    shown_ = items_;
    // Started before open(), so that a presenter calling menuClosed() from inside it stops the
    // checks again.
    timing_.menuOpened();
    presenter_.open(shown_);
}

void HoverMenuOverlay::menuClosed()
{
    if (!showing_)
        return;
    timing_.menuClosed();
    showing_ = false;
    if (onMenuVisibilityChanged)
        onMenuVisibilityChanged(false);
}

// `index` counts dividers too: in action, divider, action the last entry is 2, and 1 does nothing.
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
