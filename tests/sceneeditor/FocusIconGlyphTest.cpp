/*
 * Runs icon names through FocusIconGlyph::of and checks the symbol and scale that come back. One
 * table drives it, so a new case is one more row, and the icon text is printed on failure to tell
 * the rows apart.
 */
#include "sceneeditor/FocusIconGlyph.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The glyph a scene's icon shows, from its name alone: the first family that holds wins.
TEST(FocusIconGlyphTest, FamiliesAreTriedInOrderAndOtherNamesAreTheirOwnSymbol)
{
    struct Case {
        const char* icon;
        const char* symbol;
        double scale;
    };
    // The order shows in game.mind, which gives the rocket although read.mind, with the same
    // ending, gives mindfulness. custom.work.composite keeps its own name yet takes 0.655, so
    // falling through does not by itself mean a scale of 0.5.
    for (const Case c : {Case{"", "sparkles", 0.5}, Case{"gamecontroller.fill", "rocket.fill", 0.5},
                         Case{"custom.game.composite", "rocket.fill", 0.5}, Case{"game.mind", "rocket.fill", 0.5},
                         Case{"read.mind", "mindfulness.fill", 0.6}, Case{"leaf", "mindfulness.fill", 0.6},
                         Case{"circle.hexagongrid", "apple.intelligence", 0.645}, Case{"book.fill", "book.closed.fill", 0.55},
                         Case{"Book", "Book", 0.5}, Case{"custom.work.composite", "custom.work.composite", 0.655},
                         Case{"heart.fill", "heart.fill", 0.5}}) {
        const auto glyph = FocusIconGlyph::of(QString::fromUtf8(c.icon));
        EXPECT_EQ(glyph.symbol, c.symbol) << c.icon;
        EXPECT_DOUBLE_EQ(glyph.scale, c.scale) << c.icon;
    }
}

} // namespace
} // namespace orvo
