/*
 * Checks the value types of the window model and the pure steps that turn raw windows into a list:
 * filtering, dropping shadows, merging duplicates and ordering groups. Small builders make the
 * input by hand, so no window server or scheduler takes part. Filter results are reduced to their
 * ids, which makes one comparison cover both the windows kept and their order.
 */
#include "windows/WindowListSteps.h"
#include "windows/WindowModel.h"

#include <gtest/gtest.h>

using namespace orvo;
using Q = WindowItem::TitleQuality;

namespace {

// The defaults describe a window on space 1 with a title of its own. The owner is fixed at 42, so
// windows in one list count as one process.
WindowItem item(std::uint32_t id, QString title, QRectF bounds, bool onScreen, Q quality = Q::direct, bool fallback = false,
                std::vector<std::uint64_t> spaces = {1})
{
    WindowItem w;
    w.id = id;
    w.title = std::move(title);
    w.bounds = bounds;
    w.ownerPID = 42;
    w.isOnScreen = onScreen;
    w.titleQuality = quality;
    w.isTitleFallback = fallback;
    w.spaceIDs = std::move(spaces);
    return w;
}

std::vector<std::uint32_t> ids(const std::vector<WindowItem>& windows)
{
    std::vector<std::uint32_t> out;
    for (const auto& w : windows)
        out.push_back(w.id);
    return out;
}

Space spaceOf(Space::SpaceType type) { return Space{1, {}, std::move(type), {}, {}}; }

// Makes one instance for each CPU value. A group's load is spread over its instances, so {10, 15}
// stands for a group at 25.
AppGroup group(QString name, std::vector<double> cpu)
{
    AppGroup g{name, name, std::nullopt, {}};
    for (double c : cpu)
        g.instances.push_back(AppInstance{1, name, name, std::nullopt, {}, c});
    return g;
}

} // namespace

TEST(WindowModel, DerivedValuesNamesAndIdentity)
{
    EXPECT_EQ(AppInstance{}.totalMemory(), 0);
    AppGroup empty{QStringLiteral("a"), QStringLiteral("A"), std::nullopt, {AppInstance{}, AppInstance{}}};
    EXPECT_EQ(empty.totalWindows(), 0);

    EXPECT_EQ(spaceOf(Space::User{0}).displayName(), QStringLiteral("Desktop"));
    EXPECT_EQ(spaceOf(Space::User{3}).displayName(), QStringLiteral("Desktop 3"));
    // The bare title "Fullscreen" says nothing about the content and gives way to a fixed label;
    // another title is shown as it is.
    EXPECT_EQ(spaceOf(Space::FullScreen{QStringLiteral("Fullscreen")}).displayName(), QStringLiteral("Full Screen"));
    EXPECT_EQ(spaceOf(Space::FullScreen{QStringLiteral("Firefox")}).displayName(), QStringLiteral("Firefox"));
    EXPECT_EQ(spaceOf(Space::Unknown{}).displayName(), QStringLiteral("Space"));

    EXPECT_FALSE(windowSortOptionFromRaw(QStringLiteral("name")));
    EXPECT_EQ(windowSortOptionFromRaw(QStringLiteral("CPU")), WindowSortOption::cpu);
    EXPECT_EQ(allWindowSortOptions(), (std::vector{WindowSortOption::name, WindowSortOption::cpu, WindowSortOption::memory}));
    // A raw number outside the known qualities must give no value rather than a nearby one.
    EXPECT_FALSE(WindowItem::titleQualityFromRaw(4));
    // The order of the qualities matters, because merging keeps the better title quality of two
    // windows.
    EXPECT_LT(Q::appFallback, Q::accessibilityRecovered);

    // The two spaces differ in their fourth field and in their windows, yet must compare equal.
    // DisplayInfo in turn ignores its second field, "One" against "Two".
    Space a{2, QStringLiteral("u"), Space::User{2}, QStringLiteral("x"), {}};
    Space b{2, QStringLiteral("u"), Space::User{2}, QStringLiteral("y"), {item(1, {}, {}, true)}};
    EXPECT_EQ(a, b);
    EXPECT_EQ((DisplayInfo{QStringLiteral("d"), QStringLiteral("One"), {a}}), (DisplayInfo{QStringLiteral("d"), QStringLiteral("Two"), {b}}));
}

TEST(WindowListSteps, FilterDropsHelperWindowsOnlyBesideARealOne)
{
    const QString app = QStringLiteral("Editor");
    const auto strip = item(2, app, QRectF(0, 0, 800, 100), true, Q::appFallback, true);
    const auto real = item(1, QStringLiteral("notes.txt"), QRectF(0, 0, 800, 600), true);
    EXPECT_EQ(ids(windowlist::filterProcessWindows({real, strip}, app, {1})), (std::vector<std::uint32_t>{1}));
    // The same strip stays when it is the application's only window, otherwise the application
    // would lose its last entry.
    EXPECT_EQ(ids(windowlist::filterProcessWindows({strip}, app, {1})), (std::vector<std::uint32_t>{2}));

    // Off every current desktop, fallback-titled: the application's name, the other-space
    // placeholders and a parked placeholder go; a plain untitled window stays.
    const std::vector<WindowItem> off{
        item(10, app, QRectF(0, 0, 800, 600), false, Q::appFallback, true, {3}),
        item(11, QStringLiteral("Window (Other Space)"), QRectF(0, 0, 800, 600), false, Q::appFallback, true, {3}),
        item(12, app + QStringLiteral(" (Other Space)"), QRectF(0, 0, 500, 500), false, Q::appFallback, true, {3}),
        item(13, QStringLiteral("Other"), QRectF(0, 580, 100, 100), false, Q::appFallback, true, {3}),
        item(14, QStringLiteral("Editor (14)"), QRectF(0, 0, 800, 600), false, Q::appFallback, true, {3}),
        item(15, QStringLiteral("report"), QRectF(0, 0, 100, 100), false, Q::direct, false, {3}),
    };
    // 14 stays because its number sets it apart from the bare application name. 15 is as small as
    // 13 but carries a direct title, not a fallback.
    EXPECT_EQ(ids(windowlist::filterProcessWindows(off, app, {1})), (std::vector<std::uint32_t>{14, 15}));
}

TEST(WindowListSteps, ShadowedAndDuplicateWindowsCollapse)
{
    const auto titled = item(1, QStringLiteral("doc"), QRectF(0, 0, 800, 600), true);
    // The frame is 5 units to the right of the titled window's, so shadows are matched with some
    // tolerance. The shadow goes first into the list to show that position does not decide which
    // one survives.
    auto shadow = item(2, QStringLiteral("Editor"), QRectF(5, 0, 800, 600), false, Q::appFallback, true);
    EXPECT_EQ(ids(windowlist::removeShadowedDuplicates({shadow, titled})), (std::vector<std::uint32_t>{1}));
    // Only the title quality changes here, and that alone is enough to keep both windows.
    shadow.titleQuality = Q::accessibilityRecovered;
    EXPECT_EQ(windowlist::removeShadowedDuplicates({shadow, titled}).size(), 2u);

    // Same title and whole-number frame: merged when at most one is on screen.
    const auto onScreen = item(3, QStringLiteral("a"), QRectF(10.4, 10, 800, 600), true, Q::appFallback, false, {1});
    // Dropping the fraction makes 10.4 and 10.9 both 10, so the frames match; rounding would give
    // 10 and 11 and keep them apart.
    const auto offScreen = item(4, QStringLiteral("a"), QRectF(10.9, 10, 800, 600), false, Q::direct, false, {2});
    // The merged entry takes its id and visibility from the on-screen window, the better quality
    // from the other one, and the spaces of both, {1} and {2}.
    const auto merged = windowlist::mergeDuplicates({offScreen, onScreen});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_TRUE(merged[0].isOnScreen);
    EXPECT_EQ(merged[0].id, 3u);
    EXPECT_EQ(merged[0].titleQuality, Q::direct);
    EXPECT_EQ(merged[0].spaceIDs.size(), 2u);
    auto both = offScreen;
    both.isOnScreen = true;
    // Two visible windows with the same title and frame are two real windows, so neither may be
    // swallowed.
    EXPECT_EQ(windowlist::mergeDuplicates({onScreen, both}).size(), 2u);
    // A window id reported twice is listed once.
    EXPECT_EQ(windowlist::mergeDuplicates({titled, titled}).size(), 1u);
}

TEST(WindowListSteps, GroupOrderForEachSortOption)
{
    std::vector<AppGroup> groups{group(QStringLiteral("beta"), {20}), group(QStringLiteral("Alpha"), {10, 15}),
                                 group(QStringLiteral("gamma"), {20})};
    windowlist::sortGroupsByPlainName(groups);
    EXPECT_EQ(groups[0].name, QStringLiteral("Alpha"));
    EXPECT_EQ(groups[1].name, QStringLiteral("beta"));
    // Sums decide: Alpha has 10 + 15 = 25 against 20 and 20. Ranking by the largest single
    // instance would wrongly put beta first.
    windowlist::sortGroups(groups, WindowSortOption::cpu);
    EXPECT_EQ(groups[0].name, QStringLiteral("Alpha"));
    EXPECT_EQ(groups[1].name, QStringLiteral("beta")); // equal sums keep the name order
    windowlist::sortGroups(groups, WindowSortOption::name);
    EXPECT_EQ(groups[2].name, QStringLiteral("gamma"));
}
