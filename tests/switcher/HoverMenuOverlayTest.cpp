#include "switcher/HoverMenuOverlay.h"

#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace orvo;

namespace {

// The view's side: what it was asked to show, and where the pointer is.
struct HoverMenuView {
    test::ManualScheduler scheduler;
    std::vector<QString> shown; // titles of the open menu, "-" for a divider
    int opens = 0;
    int closes = 0;
    bool nearby = true;
    std::vector<bool> visibility;
    std::vector<QString> chosen;
    HoverMenuOverlay overlay{scheduler, HoverMenuOverlay::Presenter{
                                            [this](const std::vector<HoverMenuItem>& items) {
                                                ++opens;
                                                shown.clear();
                                                for (const auto& item : items)
                                                    shown.push_back(item.kind == HoverMenuItem::Kind::divider ? QStringLiteral("-") : item.title);
                                            },
                                            [this] { ++closes; },
                                            [this] { return nearby; }}};

    HoverMenuView()
    {
        overlay.onMenuVisibilityChanged = [this](bool visible) { visibility.push_back(visible); };
        overlay.setItems({HoverMenuItem::makeAction(QStringLiteral("Close"), QStringLiteral("xmark"), false,
                                                    [this] { chosen.push_back(QStringLiteral("Close")); }),
                          HoverMenuItem::divider(),
                          HoverMenuItem::makeAction(QStringLiteral("Force Quit"), QStringLiteral("bolt.fill"), true,
                                                    [this] { chosen.push_back(QStringLiteral("Force Quit")); })});
    }
};

TEST(HoverMenuOverlay, OpensOnlyAfterThePointerRestsLongEnough)
{
    HoverMenuView view;
    view.overlay.pointerEntered();
    view.scheduler.advance(0.3);
    view.overlay.pointerExited();
    view.scheduler.advance(1);
    EXPECT_EQ(view.opens, 0);

    view.overlay.pointerEntered();
    view.scheduler.advance(0.34);
    EXPECT_EQ(view.opens, 0);
    view.scheduler.advance(0.01);
    EXPECT_EQ(view.opens, 1);
    EXPECT_EQ(view.shown, (std::vector<QString>{QStringLiteral("Close"), QStringLiteral("-"), QStringLiteral("Force Quit")}));
    EXPECT_EQ(view.visibility, std::vector<bool>{true});
    // Entering again while it shows, or leaving the button for the menu, changes nothing.
    view.overlay.pointerEntered();
    view.overlay.pointerExited();
    view.scheduler.advance(5);
    EXPECT_EQ(view.opens, 1);
    EXPECT_EQ(view.closes, 0);
}

// The menu closes after two checks in a row find the pointer away from both the button and the
// menu (0.25 s to 0.5 s after it left); coming back in between starts the count again.
TEST(HoverMenuOverlay, ClosesOnceThePointerHasLeftBothForTwoChecks)
{
    HoverMenuView view;
    view.overlay.showMenu();
    view.nearby = false;
    view.scheduler.advance(0.25); // one check away
    view.nearby = true;
    view.scheduler.advance(0.25); // back: the count starts over
    view.nearby = false;
    view.scheduler.advance(0.25);
    EXPECT_EQ(view.closes, 0);
    view.scheduler.advance(0.25);
    EXPECT_EQ(view.closes, 1);
    EXPECT_FALSE(view.overlay.isShowingMenu());
    EXPECT_EQ(view.visibility, (std::vector<bool>{true, false}));
    EXPECT_TRUE(view.scheduler.repeatingTimers().empty());

    // The next rest opens it again.
    view.overlay.pointerEntered();
    view.scheduler.advance(0.35);
    EXPECT_EQ(view.opens, 2);
}

TEST(HoverMenuOverlay, ChoosingRunsTheEntryOfTheMenuAsItOpened)
{
    HoverMenuView view;
    view.overlay.showMenu();
    view.overlay.setItems({}); // the row changed after the menu opened
    view.overlay.choose(1);    // the divider does nothing
    view.overlay.choose(2);
    view.overlay.choose(7);
    EXPECT_EQ(view.chosen, std::vector<QString>{QStringLiteral("Force Quit")});
    view.overlay.menuClosed(); // the menu closes as the entry is chosen: the choice still counts
    EXPECT_TRUE(view.scheduler.repeatingTimers().empty());
    view.overlay.choose(0);
    EXPECT_EQ(view.chosen, (std::vector<QString>{QStringLiteral("Force Quit"), QStringLiteral("Close")}));
}

TEST(HoverMenuOverlay, NoEntriesOrLeavingTheWindowOpenNothing)
{
    HoverMenuView view;
    view.overlay.setItems({});
    view.overlay.showMenu();
    EXPECT_EQ(view.opens, 0);
    EXPECT_EQ(view.visibility, (std::vector<bool>{true, false}));
    EXPECT_FALSE(view.overlay.isShowingMenu());

    view.overlay.setItems({HoverMenuItem::divider()});
    view.overlay.pointerEntered();
    view.scheduler.advance(0.2);
    view.overlay.removedFromWindow();
    view.scheduler.advance(1);
    EXPECT_EQ(view.opens, 0);
    EXPECT_FALSE(view.overlay.isOpeningPending());
}

} // namespace
