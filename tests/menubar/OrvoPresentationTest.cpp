/*
 * Checks how application data becomes popover rows, first through the presenter's static helpers
 * and then through the adapter that builds a whole list. The presenter tests feed in plain numbers
 * or an AppInfo and compare the resulting text, colour and icon source. The adapter test hands
 * over one ready state, reads the rows by position, then triggers actions and looks at what
 * reached the recording sink.
 */
#include "menubar/MenuBarActionEmitter.h"
#include "menubar/MenuBarRowPresenter.h"
#include "menubar/OrvoMenuBarPresentationAdapter.h"
#include "support/RecordingActionSink.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvo {
namespace {

TEST(MenuBarRowPresenterTest, MemoryCpuAndCountdownTexts)
{
    // The unit is chosen before rounding: 1023.6 is below 1024, so it stays in MB and rounds up to
    // 1024 MB, while exactly 1024 turns into 1.0 GB.
    const std::vector<std::pair<double, const char*>> memory{
        {1023.4, "1023 MB"}, {1023.6, "1024 MB"}, {1024, "1.0 GB"}, {2560, "2.5 GB"}, {0, "0 MB"}};
    for (const auto& [mb, text] : memory)
        EXPECT_EQ(MenuBarRowPresenter::formattedMemory(mb), QString::fromLatin1(text)) << mb;
    EXPECT_EQ(MenuBarRowPresenter::formattedCPU(12.34), QStringLiteral("12.3%"));

    // Blue at the start, red at and beyond the end; NaN counts as the end.
    EXPECT_NEAR(MenuBarRowPresenter::countdownColor(0).hueF(), 0.6, 0.01);
    // The hue does not fall evenly: a straight line from 0.6 to 0 would give 0.45 at a quarter,
    // not 0.33.
    EXPECT_NEAR(MenuBarRowPresenter::countdownColor(0.25).hueF(), 0.33, 0.01);
    EXPECT_EQ(MenuBarRowPresenter::countdownColor(1.0), MenuBarRowPresenter::countdownColor(std::nan("")));
    EXPECT_NEAR(MenuBarRowPresenter::countdownColor(1.0).saturationF(), 1.0, 0.01);

    // The same row goes through all three calls, so the second must clear the "9" left by the
    // first. A countdown at zero still gets a label.
    MenuBarRow row;
    MenuBarRowPresenter::applyRing(row, {0.99, 9.0, false});
    EXPECT_EQ(row.ringLabel, QStringLiteral("9"));
    MenuBarRowPresenter::applyRing(row, {0.5, 450.0, false});
    EXPECT_EQ(row.ringLabel, QString());
    MenuBarRowPresenter::applyRing(row, {1.0, 0.0, false});
    EXPECT_EQ(row.ringLabel, QStringLiteral("0"));
}

// A row no desktop entry names shows the picture its windows carry once the loader has it.
TEST(MenuBarRowPresenterTest, ARowWithoutADesktopIdShowsItsWindowsPicture)
{
    // The key is built from the pid, so 4242 here must match the pid of the AppInfo below.
    const QString unknownKey = AppInfo::unknownApplicationKey(4242);
    struct Case {
        const char* what;
        std::optional<QString> bundleId;
        bool loaderHasIt;
        QString key; // empty: no picture
    };
    // The loader has a picture in the first case too, so that case shows the desktop id winning
    // over the pid key.
    const std::vector<Case> cases = {
        {"a desktop id", QStringLiteral("org.example.Tool"), true, QStringLiteral("org.example.Tool")},
        {"none, the picture loaded", std::nullopt, true, unknownKey},
        {"none, no picture", std::nullopt, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MenuBarRowPresenter::Inputs in;
        in.hasIcon = [&](const QString&) { return c.loaderHasIt; };
        const MenuBarRow row = MenuBarRowPresenter::row(AppInfo(4242, c.bundleId, QStringLiteral("Hello")), in);
        EXPECT_EQ(row.iconSource.isEmpty(), c.key.isEmpty());
        // Only containment is checked, so the source may wrap the key in other text.
        EXPECT_TRUE(c.key.isEmpty() || row.iconSource.contains(c.key)) << row.iconSource.toStdString();
    }
}

TEST(OrvoMenuBarPresentationAdapterTest, RowsComeFromThePresentedValues)
{
    using P = OrvoPresentedProtection;
    OrvoPresentedApplication counting{.id = QStringLiteral("a"), .displayName = QStringLiteral("A"), .cpuPercent = 12.34,
                                      .countdownSeconds = 12, .protection = P::none};
    OrvoPresentedApplication plain{.id = QStringLiteral("b"), .displayName = QStringLiteral("B")};
    OrvoPresentedApplication hidden{.id = QStringLiteral("c"), .displayName = QStringLiteral("C"), .protection = P::aiProtected,
                                    .isHidden = true};
    OrvoPresentedApplication countdownOnly{.id = QStringLiteral("d"), .displayName = QStringLiteral("D"),
                                           .protection = P::countdownProtected};
    OrvoMenuBarPresentationState state;
    // The rows are checked by index below, so this order matters.
    state.applications = {counting, plain, hidden, countdownOnly};
    state.resourceDisplayMode = OrvoMenuBarResourceMode::cpu;
    auto sink = std::make_shared<test::RecordingActionSink>();
    OrvoMenuBarPresentationAdapter adapter({.state = state}, sink);

    const auto& rows = adapter.apps()->rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0].ringHasProgress);
    // The state gives 12 seconds left and no total, yet progress is expected to be 0.7.
    EXPECT_DOUBLE_EQ(rows[0].ringProgress, 0.7);
    EXPECT_EQ(rows[0].ringLabel, QStringLiteral("12"));
    // The ring counts as protected although this application's protection is none, so the flag
    // does not simply mirror that field.
    EXPECT_TRUE(rows[0].ringProtected);
    EXPECT_TRUE(rows[0].showBaseRing);
    EXPECT_EQ(rows[0].resourceText, QStringLiteral("12.3%"));
    EXPECT_FALSE(rows[1].showBaseRing);
    EXPECT_FALSE(rows[1].ringHasProgress);
    EXPECT_EQ(rows[1].badgeIcon, QString());
    EXPECT_DOUBLE_EQ(rows[2].iconOpacity, 0.4);
    EXPECT_DOUBLE_EQ(rows[2].iconGrayscale, 1.0);
    EXPECT_EQ(rows[2].badgeIcon, QStringLiteral("sparkles"));
    EXPECT_EQ(rows[2].badgeEmphasis, QStringLiteral("strong"));
    // Countdown protection without any seconds still draws the base ring, but unlike aiProtected
    // it brings no badge.
    EXPECT_TRUE(rows[3].showBaseRing);
    EXPECT_TRUE(rows[3].ringProtected);
    EXPECT_EQ(rows[3].badgeIcon, QString());
    EXPECT_FALSE(adapter.showOnboardingMenuItem());

    adapter.setSearchText(QStringLiteral("zzz"));
    EXPECT_EQ(adapter.apps()->count(), 4) << "the search filters nothing";
    adapter.actions()->openWindow(QStringLiteral("about"));
    adapter.actions()->openWindow(QStringLiteral("nothing"));
    ASSERT_EQ(sink->actions.size(), 1u) << "an id no window has sends nothing";
    EXPECT_EQ(sink->actions[0], OrvoPresentationAction::menu(OrvoMenuBarAction::openWindow(ShellWindow::about)));
}

} // namespace
} // namespace orvo
