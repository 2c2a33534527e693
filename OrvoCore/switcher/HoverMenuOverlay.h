#pragma once

#include "platform/Scheduler.h"

#include <QString>

#include <functional>
#include <vector>

namespace orvo {

// One entry of a menu that opens on hover: an action (title, optional symbol name, shown in red
// when destructive) or a separator line.
struct HoverMenuItem {
    enum class Kind { action, divider };
    Kind kind = Kind::divider;
    QString title;
    QString systemImage; // empty: none
    bool isDestructive = false;
    std::function<void()> action;

    static HoverMenuItem makeAction(QString title, QString systemImage, bool isDestructive, std::function<void()> action)
    {
        return {Kind::action, std::move(title), std::move(systemImage), isDestructive, std::move(action)};
    }
    static HoverMenuItem divider() { return {}; }
};

// When a menu that opens on hover opens and closes, for every such menu of Orvo (the switcher's
// rows, the popover's "more" buttons): kOpenDelay after the pointer came to rest on its view the
// owner is told to open it, and once the pointer has been away from both the view and the menu at
// kLeaveChecks checks in a row (kLeaveCheckInterval apart) the owner is told to close it. The owner
// shows and hides the menu and says when it did. Main thread only.
class HoverMenuTiming {
public:
    static constexpr double kOpenDelay = 0.35;
    static constexpr double kLeaveCheckInterval = 0.25;
    static constexpr int kLeaveChecks = 2;

    struct Owner {
        std::function<void()> open;
        // The pointer is on (or near) the view or the menu, or an entry is highlighted.
        std::function<bool()> pointerNearby;
        std::function<void()> close;
    };

    // scheduler: none for Scheduler::main(), as it is when the timing starts.
    HoverMenuTiming(Scheduler* scheduler, Owner owner);
    ~HoverMenuTiming();
    HoverMenuTiming(const HoverMenuTiming&) = delete;
    HoverMenuTiming& operator=(const HoverMenuTiming&) = delete;

    // The pointer came to rest on the view: the menu opens after the delay, counted from now.
    void pointerRested();
    // A pending opening is dropped; an open menu stays (the pointer may be on its way into it).
    void cancelOpening();
    bool isOpeningPending() const { return !pendingOpen_.isCancelled(); }
    // The owner showed the menu: the checks for the pointer's leaving start.
    void menuOpened();
    // The owner's menu is gone, for whatever reason: the checks stop.
    void menuClosed();

private:
    Scheduler& scheduler() const;
    void leaveCheck();

    Scheduler* scheduler_;
    Owner owner_;
    int awayChecks_ = 0;
    ScheduledWork pendingOpen_;
    ScheduledWork leaveTimer_;
};

// Turns a small view into a menu that opens by itself, timed by HoverMenuTiming: the menu opens
// under the view and closes once the pointer has left both. The view draws the menu; this decides
// when. Main thread only.
class HoverMenuOverlay {
public:
    static constexpr double kOpenDelay = HoverMenuTiming::kOpenDelay;
    static constexpr double kLeaveCheckInterval = HoverMenuTiming::kLeaveCheckInterval;
    static constexpr int kLeaveChecks = HoverMenuTiming::kLeaveChecks;

    struct Presenter {
        // Show these entries under the view; the presenter calls menuClosed() once it is gone.
        std::function<void(const std::vector<HoverMenuItem>&)> open;
        // Close the shown menu (the pointer went away).
        std::function<void()> close;
        // The pointer is within 12 points of the view or 5 of the menu, or an entry is highlighted.
        std::function<bool()> pointerNearby;
    };

    HoverMenuOverlay(Scheduler& scheduler, Presenter presenter);
    ~HoverMenuOverlay();
    HoverMenuOverlay(const HoverMenuOverlay&) = delete;
    HoverMenuOverlay& operator=(const HoverMenuOverlay&) = delete;

    // Taken on every update of the view: the next menu shows these.
    void setItems(std::vector<HoverMenuItem> items) { items_ = std::move(items); }
    const std::vector<HoverMenuItem>& items() const { return items_; }
    // True when the menu is about to open, false once it has closed.
    std::function<void(bool)> onMenuVisibilityChanged;

    void pointerEntered();
    // Cancels a pending opening; an open menu stays (the pointer may be on its way into it).
    void pointerExited();
    // The view left its window: a pending opening is dropped.
    void removedFromWindow();
    // Opens now (the opening the rest of the pointer schedules).
    void showMenu();
    // The presenter's menu has gone, for whatever reason (an entry chosen, Escape, a click elsewhere).
    void menuClosed();
    // Runs the entry of the menu shown last; the menu closes through the presenter as usual.
    void choose(std::size_t index);

    bool isShowingMenu() const { return showing_; }
    bool isOpeningPending() const { return timing_.isOpeningPending(); }

private:
    Presenter presenter_;
    std::vector<HoverMenuItem> items_;
    // The entries of the menu shown last, as they were when it opened.
    std::vector<HoverMenuItem> shown_;
    bool showing_ = false;
    HoverMenuTiming timing_;
};

} // namespace orvo
