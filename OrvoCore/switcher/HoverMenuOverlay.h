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

// Turns a small view into a menu that opens by itself: 0.35 s after the pointer came to rest on it
// the menu opens under it, and once the pointer has left both the view and the menu for two checks
// in a row (0.25 s apart) the menu closes again. The view draws the menu; this decides when.
// Main thread only.
class HoverMenuOverlay {
public:
    static constexpr double kOpenDelay = 0.35;
    static constexpr double kLeaveCheckInterval = 0.25;
    static constexpr int kLeaveChecks = 2;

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
    bool isOpeningPending() const { return !pendingOpen_.isCancelled(); }

private:
    void leaveCheck();

    Scheduler& scheduler_;
    Presenter presenter_;
    std::vector<HoverMenuItem> items_;
    // The entries of the menu shown last, as they were when it opened.
    std::vector<HoverMenuItem> shown_;
    bool showing_ = false;
    int awayChecks_ = 0;
    ScheduledWork pendingOpen_;
    ScheduledWork leaveTimer_;
};

} // namespace orvo
