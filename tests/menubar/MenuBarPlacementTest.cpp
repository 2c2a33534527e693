// Where the popover and its menus open on the screen.
#include "menubar/MenuBarContentWindow.h"

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QRect kScreen(0, 0, 1280, 800);

TEST(MenuBarPlacementTest, ThePopoverStaysClearOfAPanelAtTheTopOrTheBottom)
{
    struct Case {
        const char* what;
        QRect frame;  // the visible frame: the screen less the panel
        QRect button; // the tray icon, in the panel
        QPoint origin;
    };
    const QSize size(300, 400);
    const std::vector<Case> cases = {
        {"panel at the top", QRect(0, 30, 1280, 770), QRect(1200, 3, 24, 24), QPoint(980, 30)},
        {"panel at the bottom", QRect(0, 0, 1280, 770), QRect(1200, 773, 24, 24), QPoint(980, 370)},
        {"the icon's place unknown, pointer in a bottom panel", QRect(0, 0, 1280, 770), QRect(640, 790, 1, 1), QPoint(490, 370)},
        {"the icon's place unknown, pointer in a top panel", QRect(0, 30, 1280, 770), QRect(20, 10, 1, 1), QPoint(0, 30)},
        {"button in the middle of the frame", QRect(kScreen), QRect(600, 300, 20, 20), QPoint(459, 320)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint origin = MenuBarContentWindow::popoverOrigin(c.frame, c.button, size);
        EXPECT_EQ(origin, c.origin);
        EXPECT_TRUE(c.frame.contains(QRect(origin, size))) << "inside the visible frame, never over the panel";
    }
}

// The hint bubble after onboarding points at the icon from the side away from its panel; a tray
// that does not say where the icon is gets the panel's tray end, or the pointer without a panel.
TEST(MenuBarPlacementTest, TheHintPointsAtTheIconFromTheSideAwayFromItsPanel)
{
    using Arrow = MenuBarHint::Arrow;
    struct Case {
        const char* what;
        QRect frame;                // the visible frame: the screen less the panel
        std::optional<QRect> icon;  // none: the tray does not say
        Arrow arrow;
        QPoint origin;
    };
    const QSize size(400, 90);
    const QPoint pointer(700, 500);
    const std::vector<Case> cases = {
        {"panel at the top", QRect(0, 30, 1280, 770), QRect(1200, 3, 24, 24), Arrow::up, QPoint(872, 32)},
        {"panel at the bottom", QRect(0, 0, 1280, 770), QRect(1200, 773, 24, 24), Arrow::down, QPoint(872, 678)},
        {"panel at the left", QRect(40, 0, 1240, 800), QRect(8, 700, 24, 24), Arrow::left, QPoint(42, 666)},
        {"panel at the right", QRect(0, 0, 1240, 800), QRect(1248, 100, 24, 24), Arrow::right, QPoint(838, 66)},
        {"icon near the left end of a top panel", QRect(0, 30, 1280, 770), QRect(4, 3, 24, 24), Arrow::up, QPoint(8, 32)},
        {"no icon place, panel at the bottom", QRect(0, 0, 1280, 770), std::nullopt, Arrow::down, QPoint(872, 678)},
        {"no icon place, panel at the top", QRect(0, 30, 1280, 770), std::nullopt, Arrow::up, QPoint(872, 32)},
        {"no icon place, no panel: the pointer", kScreen, std::nullopt, Arrow::up, QPoint(500, 503)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect anchor = c.icon ? *c.icon : MenuBarHint::fallbackAnchor(kScreen, c.frame, pointer);
        const auto placed = MenuBarHint::place(anchor, c.frame, size);
        EXPECT_EQ(placed.arrow, c.arrow);
        EXPECT_EQ(placed.origin, c.origin);
        EXPECT_TRUE(c.frame.contains(QRect(placed.origin, size))) << "inside the visible frame, never over the panel";
        // The arrow meets the icon's middle unless the bubble had to keep inside the frame.
        const bool vertical = c.arrow == Arrow::up || c.arrow == Arrow::down;
        const int middle = vertical ? anchor.center().x() - placed.origin.x() : anchor.center().y() - placed.origin.y();
        EXPECT_EQ(placed.arrowAt, std::clamp(middle, 24, (vertical ? size.width() : size.height()) - 24));
    }
}

TEST(MenuBarPlacementTest, AMenuOpensRightUnderOrAboveItsButtonNeverOverIt)
{
    struct Case {
        const char* what;
        QRect button;
        QSize menu;
        QPoint origin;
    };
    const std::vector<Case> cases = {
        {"room below", QRect(900, 100, 24, 24), QSize(200, 240), QPoint(900, 126)},
        {"near the bottom: above", QRect(900, 700, 24, 24), QSize(200, 240), QPoint(900, 458)},
        {"near the right edge: shifted left", QRect(1250, 100, 24, 24), QSize(200, 240), QPoint(1080, 126)},
        {"near the left edge", QRect(-10, 100, 24, 24), QSize(200, 240), QPoint(0, 126)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint origin = MenuBarContentWindow::menuOrigin(kScreen, c.button, c.menu);
        EXPECT_EQ(origin, c.origin);
        const QRect placed(origin, c.menu);
        EXPECT_TRUE(kScreen.contains(placed));
        EXPECT_FALSE(placed.intersects(c.button)) << "no entry under the pointer on the button";
    }
    // A screen too short for the menu on either side: the larger side, on the screen.
    const QRect shortScreen(0, 0, 800, 300);
    const QPoint origin = MenuBarContentWindow::menuOrigin(shortScreen, QRect(400, 200, 24, 24), QSize(200, 240));
    EXPECT_TRUE(shortScreen.contains(QRect(origin, QSize(200, 240))));
}

} // namespace
} // namespace orvo
