#include "menubar/MenuBarTestSupport.h"

#include "demo/DemoModeManager.h"
#include "menubar/MenuBarRowPresenter.h"
#include "processes/AppIconLoader.h"
#include "support/FakeWindowServer.h"
#include "support/LogCapture.h"
#include "windows/WindowManager.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

struct MenuBarListTest : MenuBarListFixture {
    // Records each moment at which the list's rows changed.
    QMetaObject::Connection recordChanges(std::vector<double>& wakes)
    {
        return QObject::connect(&model, &QAbstractItemModel::dataChanged, [this, &wakes] {
            if (wakes.empty() || wakes.back() != scheduler.now())
                wakes.push_back(scheduler.now());
        });
    }
};

TEST_F(MenuBarListTest, KeepsTheMonitorsOrderAndSearchesNamesAndIdentifiers)
{
    addApp(301, QStringLiteral("org.example.Zebra"), {.name = QStringLiteral("Zebra")});
    addApp(302, QStringLiteral("org.mozilla.firefox"), {.name = QStringLiteral("Browser")});
    addApp(303, QStringLiteral("org.example.alpha"), {.name = QStringLiteral("alpha tool")});
    settle();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Zebra"), QStringLiteral("Browser"), QStringLiteral("alpha tool")}));

    list->setSearchText(QStringLiteral("ALPHA"));
    EXPECT_EQ(names(), QStringList{QStringLiteral("alpha tool")});
    list->setSearchText(QStringLiteral("mozilla"));
    EXPECT_EQ(names(), QStringList{QStringLiteral("Browser")});
    list->setSearchText(QStringLiteral("nothing like it"));
    EXPECT_EQ(model.count(), 0);
}

// Two rows of one name are told apart by their windows' titles, read when the list opens and
// followed as they change; a row with a name of its own, or without a titled window, keeps it.
TEST_F(MenuBarListTest, RowsSharingANameShowTheirWindowsTitles)
{
    FakeWindowServer server;
    WindowManager windows({.server = &server, .workspace = &workspace, .scheduler = &scheduler});
    AppState::shared().windowManager = &windows;
    addApp(321, QStringLiteral("org.example.Editor"), {.name = QStringLiteral("Editor")});
    addApp(322, QStringLiteral("org.example.Editor.Beta"), {.name = QStringLiteral("Editor")});
    addApp(323, QStringLiteral("org.example.Files"), {.name = QStringLiteral("Files")});
    addApp(324, QStringLiteral("org.example.Editor.Nightly"), {.name = QStringLiteral("Editor")});
    server.list = {FakeWindowServer::window(1, 321, QStringLiteral("notes.txt")), FakeWindowServer::window(2, 322, QStringLiteral("todo.md")),
                   FakeWindowServer::window(3, 323, QStringLiteral("Home"))};
    MenuBarAppListModel shown;
    MenuBarListController opened(AppState::shared(), shown);
    opened.setVisible(true);
    settle();
    settle();
    const auto shownNames = [&] {
        QStringList result;
        for (const auto& r : shown.rows())
            result << r.name;
        return result;
    };
    EXPECT_EQ(shownNames(), (QStringList{QStringLiteral("Editor — notes.txt"), QStringLiteral("Editor — todo.md"), QStringLiteral("Files"),
                                         QStringLiteral("Editor")}));

    server.list[1].title = QStringLiteral("plan.md");
    windows.refresh();
    settle();
    settle();
    EXPECT_EQ(shownNames()[1], QStringLiteral("Editor — plan.md"));
    AppState::shared().windowManager = nullptr;
}

TEST_F(MenuBarListTest, HiddenRulesHideAppsAndTheirVariantsUnlessHiddenAppsAreShown)
{
    setRule(QStringLiteral("org.example.Chat"), [](AppConfig& rule) { rule.isHidden = true; });
    addApp(311, QStringLiteral("org.example.Chat"), {.name = QStringLiteral("Chat")});
    addApp(312, QStringLiteral("org.example.Chat#work"), {.name = QStringLiteral("Chat Work")});
    addApp(313, QStringLiteral("org.example.Editor"), {.name = QStringLiteral("Editor")});
    settle();
    EXPECT_EQ(names(), QStringList{QStringLiteral("Editor")});

    settings->showHiddenApps = true;
    settle();
    EXPECT_EQ(names().size(), 3);
    EXPECT_TRUE(row(311).isHidden);
    EXPECT_DOUBLE_EQ(row(311).iconOpacity, 0.4);
    EXPECT_DOUBLE_EQ(row(311).iconGrayscale, 1.0);
}

TEST_F(MenuBarListTest, TheCountdownRunsOnlyWhileShownAndCounting)
{
    settings->quitTimeout = 100.0;
    addApp(321, QStringLiteral("org.example.Idle"));
    addApp(322, QStringLiteral("org.example.Other"));
    engine->setIdleTime(QStringLiteral("org.example.Idle"), scheduler.now());
    settle();
    ASSERT_TRUE(row(321).ringHasProgress);
    EXPECT_EQ(row(321).ringLabel, QString()) << "100 s left: no label";
    EXPECT_FALSE(row(322).ringHasProgress) << "no clock, no countdown";
    EXPECT_TRUE(list->isCountdownTicking());

    scheduler.advance(96.0);
    // Under a label the arc's step waits for the label's next second: up to a second of 100 late.
    EXPECT_NEAR(row(321).ringProgress, 0.96, 0.5 / MenuBarRowPresenter::kRingSteps + 1.0 / 100);
    EXPECT_EQ(row(321).ringLabel, QStringLiteral("4"));
    EXPECT_DOUBLE_EQ(row(321).iconOpacity, 0.3) << "about to quit";

    list->setVisible(false);
    EXPECT_FALSE(list->isCountdownTicking()) << "no timer while the popover is closed";
    scheduler.advance(2.0);
    EXPECT_EQ(row(321).ringLabel, QStringLiteral("4")) << "nothing is rebuilt off screen";
    list->setVisible(true);
    EXPECT_EQ(row(321).ringLabel, QStringLiteral("2"));
}

// The list wakes when a row shows something new, not every second: at each step of an arc (80 to
// the round, so every 7.5 s of a ten-minute timeout) and for each second of the label in the last
// 15 s, a second late at most so that the wake-up is shared.
TEST_F(MenuBarListTest, TheCountdownWakesTheListOnlyWhenARowShowsSomethingNew)
{
    settings->quitTimeout = 600.0;
    addApp(351, QStringLiteral("org.example.Idle"));
    engine->setIdleTime(QStringLiteral("org.example.Idle"), scheduler.now());
    settle();
    const auto countdownWakeUps = [&] {
        std::vector<ManualScheduler::Work> found;
        for (const auto& work : scheduler.pending())
            if (work.interval == 0 && (work.tolerance == MenuBarListController::kCountdownSlack || work.tolerance == 0)
                && work.due - scheduler.now() <= 7.5 + 0.01)
                found.push_back(work);
        return found;
    };
    for (const auto& timer : scheduler.repeatingTimers())
        EXPECT_NE(timer.first, 1.0) << "no timer every second";
    const double start = scheduler.now();
    ASSERT_FALSE(countdownWakeUps().empty());
    // The arc's first change comes at half a step (3.75 s); a step of 7.5 s may be drawn a quarter
    // of it late, and the timer's second of slack ends there.
    EXPECT_NEAR(countdownWakeUps().front().due - start, 3.75 + 7.5 / 4 - 1, 0.01) << "the arc's first change, waiting";
    EXPECT_EQ(countdownWakeUps().front().tolerance, MenuBarListController::kCountdownSlack);
    const double before = row(351).ringProgress;
    scheduler.advance(3.75 + 7.5 / 4 - 1 + 0.01);
    EXPECT_GT(row(351).ringProgress, before);
    ASSERT_FALSE(countdownWakeUps().empty());
    EXPECT_NEAR(countdownWakeUps().front().due - start, 11.25 + 7.5 / 4 - 1, 0.01) << "the next step, 7.5 s on";

    scheduler.advance(600 - 14.5 - scheduler.now() + start);
    ASSERT_EQ(row(351).ringLabel, QStringLiteral("14"));
    ASSERT_FALSE(countdownWakeUps().empty());
    EXPECT_NEAR(countdownWakeUps().front().due - start, 600 - 14, 0.01) << "the label's next second";
    EXPECT_EQ(countdownWakeUps().front().tolerance, MenuBarListController::kCountdownSlack)
        << "a label's second also waits for the whole second that the listing and the engine wake on";
    scheduler.advance(1.0);
    EXPECT_EQ(row(351).ringLabel, QStringLiteral("13"));
}

// Rows idle since different moments count their seconds at different moments of a second, and
// arcs step between them: the list still wakes once a second while any label counts, every row's
// label at most a second behind its time and every arc drawn with the labels.
TEST_F(MenuBarListTest, LabelsAndArcsOfAllRowsShareOneWakeUpASecond)
{
    settings->quitTimeout = 600.0;
    struct Counting {
        pid_t pid;
        QString id;
        double idleFor;
    };
    const std::vector<Counting> rows = {
        {361, QStringLiteral("org.example.Soon"), 590.0},      // 10 s left
        {362, QStringLiteral("org.example.Offset"), 587.7},    // 12.3 s left: its seconds turn 0.3 s later
        {363, QStringLiteral("org.example.Arc"), 300.4},       // an arc step every 7.5 s, no label
        {364, QStringLiteral("org.example.Arriving"), 583.2},  // its label comes 1.8 s in
    };
    const double start = scheduler.now();
    for (const auto& r : rows) {
        addApp(r.pid, r.id);
        engine->setIdleTime(r.id, start - r.idleFor);
    }
    settle();
    std::vector<double> wakes;
    const auto connection = recordChanges(wakes);
    for (int step = 0; step < 36; ++step) {
        scheduler.advance(0.25);
        const double elapsed = scheduler.now() - start;
        for (const auto& r : rows) {
            const double left = 600.0 - r.idleFor - elapsed;
            if (left >= 15.0)
                continue;
            SCOPED_TRACE(r.id.toStdString() + " at " + std::to_string(elapsed));
            const QString label = row(r.pid).ringLabel;
            if (label.isEmpty()) {
                EXPECT_GT(left, 14.0) << "a label comes a second late at most";
                continue;
            }
            // The label shows the seconds left, or the ones of at most a second before.
            const int shown = label.toInt();
            EXPECT_GE(shown, int(left));
            EXPECT_LE(shown, int(left + 1.0));
        }
        const double arcProgress = (300.4 + elapsed) / 600.0;
        EXPECT_NEAR(row(363).ringProgress, arcProgress, (0.5 + 1.0 / 7.5) / MenuBarRowPresenter::kRingSteps + 1e-9) << "drawn a second late at most";
    }
    QObject::disconnect(connection);
    ASSERT_GE(wakes.size(), 8u);
    for (std::size_t i = 1; i < wakes.size(); ++i)
        EXPECT_GE(wakes[i] - wakes[i - 1], 1.0 - 1e-6) << "wake-ups " << wakes[i - 1] - start << " and " << wakes[i] - start << " s in";
}

// The steps of slow arcs wait for each other: with a 15-minute timeout a step comes every 11.25 s
// and may be drawn up to a quarter of that late, so two rows stepping a second apart step in one
// frame, and each arc stays within a quarter pixel of its time.
TEST_F(MenuBarListTest, StepsOfSlowArcsShareAFrame)
{
    settings->quitTimeout = 900.0;
    const double start = scheduler.now();
    addApp(371, QStringLiteral("org.example.Later"));
    addApp(372, QStringLiteral("org.example.Sooner"));
    engine->setIdleTime(QStringLiteral("org.example.Later"), start);
    engine->setIdleTime(QStringLiteral("org.example.Sooner"), start - 1.0);
    settle();
    const double later = row(371).ringProgress;
    const double sooner = row(372).ringProgress;
    std::vector<double> wakes;
    const auto connection = recordChanges(wakes);
    // Half a step in, the rows' first changes come at 4.6 s and 5.6 s.
    for (int step = 0; step < 28; ++step) {
        scheduler.advance(0.25);
        const double elapsed = scheduler.now() - start;
        EXPECT_NEAR(row(371).ringProgress, elapsed / 900.0, (0.5 + 0.25) / MenuBarRowPresenter::kRingSteps + 1e-9) << elapsed;
        EXPECT_NEAR(row(372).ringProgress, (elapsed + 1.0) / 900.0, (0.5 + 0.25) / MenuBarRowPresenter::kRingSteps + 1e-9) << elapsed;
    }
    QObject::disconnect(connection);
    EXPECT_GT(row(371).ringProgress, later);
    EXPECT_GT(row(372).ringProgress, sooner);
    EXPECT_EQ(wakes.size(), 1u) << "both steps in one frame";
}

// An application's new icon changes that row's image source and no other: the views read the
// images of the other rows no more.
TEST_F(MenuBarListTest, ANewIconChangesTheImageOfItsOwnRowAlone)
{
    auto& icons = AppIconLoader::shared();
    icons.clearCache();
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    addApp(371, QStringLiteral("org.example.IconA"));
    addApp(372, QStringLiteral("org.example.IconB"));
    workspace.windowIcons[371] = picture;
    workspace.windowIcons[372] = picture;
    settle();
    icons.finishPendingLoads();
    settle();
    const QString a = row(371).iconSource;
    const QString b = row(372).iconSource;
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());

    picture.fill(Qt::blue);
    workspace.windowIcons[371] = picture;
    icons.reloadIcon(QStringLiteral("org.example.IconA"));
    icons.finishPendingLoads();
    settle();
    EXPECT_NE(row(371).iconSource, a) << "its new image is read";
    EXPECT_EQ(row(372).iconSource, b);
    icons.clearCache();
}

// A second of a countdown tells the views only what it changed: the label of a row in its last
// seconds, nothing for a row whose arc has not moved a step, and never a row's other roles.
TEST_F(MenuBarListTest, ACountdownSecondReportsOnlyTheRolesThatChanged)
{
    settings->quitTimeout = 900.0;
    addApp(341, QStringLiteral("org.example.Long"));
    addApp(342, QStringLiteral("org.example.Due"));
    engine->setIdleTime(QStringLiteral("org.example.Long"), scheduler.now() - 105);
    engine->setIdleTime(QStringLiteral("org.example.Due"), scheduler.now() - 880.5);
    settle();
    scheduler.advance(6.5);
    ASSERT_EQ(row(342).ringLabel, QStringLiteral("13"));
    std::vector<std::pair<int, QList<int>>> changes;
    const auto connection = QObject::connect(&model, &QAbstractItemModel::dataChanged,
                                             [&](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                                                 changes.emplace_back(from.row(), roles);
                                             });
    scheduler.advance(1.0);
    QObject::disconnect(connection);
    ASSERT_EQ(changes.size(), 1u) << "one row changed";
    EXPECT_EQ(changes[0].first, 1);
    EXPECT_EQ(changes[0].second, QList<int>{MenuBarAppListModel::RingLabelRole});
}

TEST_F(MenuBarListTest, BadgesFollowTheListsAndTheInstantTaskMode)
{
    settings->whitelist = {QStringLiteral("org.example.Kept")};
    settings->instantTaskApps = {QStringLiteral("org.example.Both")};
    addApp(331, QStringLiteral("org.example.Kept"));
    addApp(332, QStringLiteral("org.example.Both"));
    settings->whitelist.modify([](auto& list) { list.push_back(QStringLiteral("org.example.Both")); });
    addApp(333, QStringLiteral("org.example.Plain"));
    settle();
    EXPECT_EQ(row(331).badgeIcon, QStringLiteral("checkmark.shield.fill"));
    EXPECT_EQ(row(332).badgeIcon, QStringLiteral("bolt.fill"));
    EXPECT_EQ(row(333).badgeIcon, QString());
}


TEST_F(MenuBarListTest, AClickHidesTheApplicationThatWasInFrontAndBringsAnyOtherForward)
{
    addApp(341, QStringLiteral("org.example.Front"));
    addApp(342, QStringLiteral("org.example.Behind"));
    settle();
    // The popover has the focus: the application in front before it opened is the last active one.
    AppState::shared().lastActiveProcessId = 341;
    list->activateOrHide(341);
    EXPECT_EQ(workspace.hideRequests, std::vector<pid_t>{341});
    EXPECT_TRUE(workspace.activateRequests.empty());
    EXPECT_FALSE(AppState::shared().lastActiveProcessId) << "forgotten once hidden";

    list->activateOrHide(342);
    EXPECT_EQ(workspace.activateRequests, std::vector<pid_t>{342});
    EXPECT_EQ(workspace.hideRequests.size(), 1u);
}

TEST_F(MenuBarListTest, ADemoRowNeverReachesTheProcessThatHappensToCarryItsNumber)
{
    // A real application whose process number is one that a sample row carries.
    addApp(2003, QStringLiteral("org.example.Real"));
    DemoModeManager demo;
    DemoModeManager::setShared(&demo);
    DemoModeManager::driveListing(*monitor);
    demo.isDemoModeActive = true;
    settle();
    ASSERT_TRUE(names().contains(QStringLiteral("CleanShot X (Auto-Closing in 5s)")));
    ASSERT_FALSE(names().contains(QStringLiteral("org.example.Real")));

    AppState::shared().lastActiveProcessId = 2003;
    list->activateOrHide(2003);
    list->requestQuit(2003);
    choose(2003, QStringLiteral("forceQuit"));
    list->toggleSelect(2003);
    list->quitSelection();
    scheduler.advance(5.0);
    EXPECT_TRUE(workspace.hideRequests.empty());
    EXPECT_TRUE(workspace.activateRequests.empty());
    EXPECT_TRUE(workspace.terminateRequests.empty());
    EXPECT_TRUE(workspace.forceTerminateRequests.empty());

    // Leaving demo mode brings the live list back at once.
    demo.isDemoModeActive = false;
    settle();
    EXPECT_TRUE(names().contains(QStringLiteral("org.example.Real")));
    DemoModeManager::setShared(nullptr);
}

TEST_F(MenuBarListTest, ArrowKeysMoveTheKeyboardRowAndReturnActsOnIt)
{
    addApp(351, QStringLiteral("org.example.One"), {.name = QStringLiteral("One")});
    addApp(352, QStringLiteral("org.example.Two"), {.name = QStringLiteral("Two")});
    addApp(353, QStringLiteral("org.example.Three"), {.name = QStringLiteral("Three")});
    settle();
    list->moveHighlight(-1);
    EXPECT_EQ(list->highlighted(), 353) << "up from none starts at the last row";
    list->moveHighlight(1);
    EXPECT_EQ(list->highlighted(), 353) << "and stops there";
    list->moveHighlight(-1);
    list->moveHighlight(-1);
    list->moveHighlight(-1);
    EXPECT_EQ(list->highlighted(), 351);
    EXPECT_TRUE(row(351).isHighlighted);
    EXPECT_FALSE(row(352).isHighlighted);
    list->activateHighlighted();
    EXPECT_EQ(workspace.activateRequests, std::vector<pid_t>{351});

    // Its row filtered away, the highlight goes; Return then takes the first row of the search.
    list->setSearchText(QStringLiteral("thr"));
    EXPECT_FALSE(list->highlighted());
    list->activateHighlighted();
    EXPECT_EQ(workspace.activateRequests, (std::vector<pid_t>{351, 353}));
    list->moveHighlight(1);
    list->setVisible(false);
    EXPECT_FALSE(list->highlighted()) << "closing forgets it";
}

} // namespace
} // namespace orvo::test

namespace orvo::test {
namespace {

using MenuBarRowActionsTest = MenuBarListFixture;

TEST_F(MenuBarRowActionsTest, WhitelistAndBlacklistEntriesChangeTheGlobalListsWithoutAScene)
{
    addApp(401, QStringLiteral("org.example.Notes"));
    settle();
    EXPECT_EQ(menuTitle(401, 0), QStringLiteral("Add to Whitelist"));
    EXPECT_EQ(menuTitle(401, 1), QStringLiteral("Add to Blacklist"));

    choose(401, QStringLiteral("whitelist"));
    settle();
    EXPECT_TRUE(settings->isWhitelisted(QStringLiteral("org.example.Notes")));
    EXPECT_EQ(menuTitle(401, 0), QStringLiteral("Remove from Whitelist"));

    choose(401, QStringLiteral("blacklist"));
    settle();
    EXPECT_TRUE(settings->isBlacklisted(QStringLiteral("org.example.Notes")));
    EXPECT_FALSE(settings->isWhitelisted(QStringLiteral("org.example.Notes"))) << "it moved between the lists";
}

TEST_F(MenuBarRowActionsTest, WithAnActiveSceneTheEntriesChangeOnlyTheScenesAdditions)
{
    const QString id = QStringLiteral("org.example.Music");
    auto scene = SceneConfig::make(QUuid::createUuid(), QStringLiteral("Focus"), QStringLiteral("moon"), QStringLiteral("blue"), true);
    scene.blacklistAdditions = {id, id};
    activateScene(scene);
    addApp(411, id);
    settle();
    EXPECT_EQ(menuTitle(411, 1), QStringLiteral("Remove from Scene Blacklist"));

    choose(411, QStringLiteral("whitelist"));
    const auto changed = scenes->activeScene();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->whitelistAdditions, std::vector<QString>{id});
    EXPECT_TRUE(changed->blacklistAdditions.empty()) << "every occurrence left the other list";
    EXPECT_FALSE(settings->isWhitelisted(id)) << "the global list is untouched";

    // A process that only its pid names goes to the global list, which keeps it while it runs.
    const QString process = QStringLiteral("com.lumbra.unknown.412");
    addApp(412, process);
    settle();
    EXPECT_EQ(menuTitle(412, 0), QStringLiteral("Add to Whitelist"));
    choose(412, QStringLiteral("whitelist"));
    EXPECT_TRUE(settings->isWhitelisted(process));
    EXPECT_EQ(scenes->activeScene()->whitelistAdditions, std::vector<QString>{id});
}

TEST_F(MenuBarRowActionsTest, VisibilityForceQuitAndSelectionEntries)
{
    addApp(421, QStringLiteral("org.example.Mail"));
    settle();
    choose(421, QStringLiteral("visibility"));
    ASSERT_TRUE(settings->config(QStringLiteral("org.example.Mail")));
    EXPECT_TRUE(settings->config(QStringLiteral("org.example.Mail"))->isHidden);
    settle();
    EXPECT_EQ(model.count(), 0) << "a hidden application leaves the list";

    settings->showHiddenApps = true;
    settle();
    choose(421, QStringLiteral("select"));
    EXPECT_TRUE(row(421).isSelected);
    EXPECT_TRUE(row(421).isSelectionMode);
    EXPECT_EQ(menuTitle(421, -1), QStringLiteral("Deselect"));

    choose(421, QStringLiteral("forceQuit"));
    wait(5);
    EXPECT_FALSE(workspace.terminateRequests.empty() && workspace.forceTerminateRequests.empty())
        << "the process monitor was asked to quit";
}

TEST_F(MenuBarRowActionsTest, ASystemApplicationAsksBeforeJoiningTheBlacklist)
{
    // A stored identifier that names a system component by itself, whatever the desktop says.
    const QString shell = QStringLiteral("com.apple.dock");
    addApp(431, shell);
    settle();
    std::vector<std::int32_t> asked;
    auto sub = list->blacklistConfirmationRequested.subscribe([&](std::int32_t pid, const QString&) { asked.push_back(pid); });
    choose(431, QStringLiteral("blacklist"));
    ASSERT_EQ(asked, std::vector<std::int32_t>{431});
    EXPECT_FALSE(settings->isBlacklisted(shell)) << "nothing changes before the answer";
    list->confirmBlacklist(431);
    EXPECT_TRUE(settings->isBlacklisted(shell));
}

TEST_F(MenuBarRowActionsTest, QuittingTheSelectionGoesInListOrderThenClearsIt)
{
    addApp(441, QStringLiteral("org.example.A"));
    addApp(442, QStringLiteral("org.example.B"));
    addApp(443, QStringLiteral("org.example.C"));
    settle();
    list->toggleSelect(443);
    list->toggleSelect(441);
    list->toggleSelect(999); // no longer listed
    list->quitSelection();
    wait(5);
    EXPECT_EQ(workspace.terminateRequests, (std::vector<pid_t>{441, 443}));
    EXPECT_TRUE(list->selection().empty());
}


using MenuBarRowMenuTest = MenuBarListFixture;

TEST_F(MenuBarRowMenuTest, RestingOpensTheMenuWhichStaysOnItsEntriesAndActsOnlyOnItsOwnRow)
{
    addApp(601, QStringLiteral("org.example.First"));
    addApp(602, QStringLiteral("org.example.Second"));
    settle();
    list->setMoreHovered(601, true);
    wait(0.3);
    EXPECT_FALSE(list->menu()) << "not before 0.35 s of rest";
    wait(0.1);
    ASSERT_TRUE(list->menu());
    EXPECT_EQ(list->menu()->pid, 601);
    EXPECT_TRUE(row(601).isMenuOpen);

    // The pointer goes down onto the entries and stays there.
    list->setMoreHovered(601, false);
    list->setMenuHovered(true);
    wait(3.0);
    ASSERT_TRUE(list->menu()) << "it stays open while the pointer is on it";

    // The pointer crosses the next row's button: that row opens no menu of its own, and the open
    // menu still acts on the row it was opened from.
    list->setMenuHovered(false);
    list->setMoreHovered(602, true);
    wait(0.2);
    ASSERT_TRUE(list->menu());
    EXPECT_EQ(list->menu()->pid, 601);
    list->chooseMenuItem(QStringLiteral("whitelist"));
    EXPECT_TRUE(settings->isWhitelisted(QStringLiteral("org.example.First")));
    EXPECT_FALSE(settings->isWhitelisted(QStringLiteral("org.example.Second")));
    EXPECT_FALSE(list->menu()) << "choosing closes it";
    wait(1.0);
    EXPECT_FALSE(list->menu()) << "a rest begun while a menu was open opens nothing";
    settle();
    EXPECT_FALSE(row(601).isMenuOpen);
}

TEST_F(MenuBarRowMenuTest, TheMenuClosesOnceThePointerHasLeftButtonAndMenuAndWhenTheListCloses)
{
    addApp(611, QStringLiteral("org.example.Notes"));
    settle();
    list->setMoreHovered(611, true);
    wait(0.4);
    ASSERT_TRUE(list->menu());
    wait(1.0);
    EXPECT_TRUE(list->menu()) << "the pointer is still on the button";
    list->setMoreHovered(611, false);
    wait(0.1);
    EXPECT_TRUE(list->menu()) << "one check without the pointer is not enough";
    wait(0.4);
    EXPECT_FALSE(list->menu()) << "two are";

    list->openMenu(611);
    list->setVisible(false);
    EXPECT_FALSE(list->menu());
}

TEST_F(MenuBarRowMenuTest, TheSceneOrGlobalFormFollowsWhetherTheActiveSceneExists)
{
    const QString id = QStringLiteral("org.example.Player");
    addApp(621, id);
    // An identifier that names no saved scene: the global form, acting on the global lists.
    scenes->activeSceneId = QUuid::createUuid();
    settle();
    EXPECT_EQ(menuTitle(621, 0), QStringLiteral("Add to Whitelist"));
    EXPECT_EQ(menuTitle(621, 1), QStringLiteral("Add to Blacklist"));
    choose(621, QStringLiteral("whitelist"));
    EXPECT_TRUE(settings->isWhitelisted(id));
    EXPECT_EQ(menuTitle(621, 0), QStringLiteral("Remove from Whitelist"));
    settings->toggleWhitelist(id);

    // A saved scene: its form. The scene read when the menu was built is the one it changes, though
    // another became active since.
    auto work = SceneConfig::make(QUuid::createUuid(), QStringLiteral("Work"), QStringLiteral("briefcase"), QStringLiteral("blue"), true);
    auto play = SceneConfig::make(QUuid::createUuid(), QStringLiteral("Play"), QStringLiteral("gamecontroller"), QStringLiteral("red"), true);
    activateScene(work);
    scenes->scenes.modify([&](auto& all) { all.push_back(play); });
    settle();
    list->openMenu(621);
    ASSERT_TRUE(list->menu());
    EXPECT_EQ(list->menu()->items.at(0).toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Add to Scene Whitelist"));
    scenes->activeSceneId = play.id;
    list->chooseMenuItem(QStringLiteral("whitelist"));
    const auto& saved = scenes->scenes.get();
    EXPECT_EQ(saved.at(0).whitelistAdditions, std::vector<QString>{id});
    EXPECT_TRUE(saved.at(1).whitelistAdditions.empty());
    EXPECT_FALSE(settings->isWhitelisted(id));
}

TEST_F(MenuBarRowMenuTest, ABulkQuitLeavesTheDesktopsOwnComponentsAlone)
{
    settings->showSystemApps = true;
    addApp(631, QStringLiteral("org.example.Panel"));
    addApp(632, QStringLiteral("org.example.Editor"));
    workspace.setWindows({WorkspaceWindow{.id = 1, .pid = 631, .kind = WorkspaceWindow::Kind::other, .desktopComponent = true}});
    monitor->refreshApps();
    settle();
    list->toggleSelect(631);
    list->toggleSelect(632);
    list->quitSelection();
    wait(5);
    EXPECT_EQ(workspace.terminateRequests, std::vector<pid_t>{632});
}

using MenuBarQuitAnimationTest = MenuBarListFixture;

TEST_F(MenuBarQuitAnimationTest, AQuitRowDissolvesAndGivesItsSlotBack)
{
    addApp(501, QStringLiteral("org.example.Done"));
    settle();
    list->requestQuit(501);
    EXPECT_TRUE(row(501).isQuitting);
    EXPECT_DOUBLE_EQ(row(501).dissolveScale, 0.95);
    scheduler.advance(0.3); // the application ends and the monitor confirms it
    ASSERT_NE(list->animation(501), nullptr);
    EXPECT_EQ(list->animation(501)->dissolve.phase, DissolveAnimationPhase::animating);
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 1);
    EXPECT_NE(model.row(QStringLiteral("501")), nullptr) << "the row stays while it dissolves";
    scheduler.advance(1.5);
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 0);
    EXPECT_EQ(model.row(QStringLiteral("501")), nullptr) << "then it leaves";
}

// The second click of a double click on a quit button lands on the row that slid into its place:
// that row takes a click only once the pointer moved on its button, or 0.4 s after it came.
TEST_F(MenuBarQuitAnimationTest, ARowThatSlidesUnderTheRestingPointerTakesNoClickUntilThePointerMovesOrItSettles)
{
    addApp(571, QStringLiteral("org.example.First"));
    addApp(572, QStringLiteral("org.example.Second"));
    addApp(573, QStringLiteral("org.example.Third"));
    settle();
    const auto untilGone = [&](const char* pid) {
        for (int i = 0; i < 100 && model.row(QLatin1String(pid)); ++i)
            scheduler.advance(0.05);
        ASSERT_EQ(model.row(QLatin1String(pid)), nullptr);
    };
    list->requestQuit(571);
    untilGone("571");
    list->requestQuit(572);
    EXPECT_FALSE(row(572).isQuitting) << "the row just came under the pointer";
    scheduler.advance(0.2);
    list->requestQuit(572);
    EXPECT_FALSE(row(572).isQuitting);
    list->quitButtonPointerMoved(572);
    list->requestQuit(572);
    EXPECT_TRUE(row(572).isQuitting) << "the pointer moved on its button";

    untilGone("572");
    list->quitButtonPointerMoved(572); // an arming of a row that left arms no other
    list->requestQuit(573);
    EXPECT_FALSE(row(573).isQuitting);
    scheduler.advance(MenuBarListController::kQuitSettleDelay + 0.05);
    list->requestQuit(573);
    EXPECT_TRUE(row(573).isQuitting) << "the list has held still long enough";
}

TEST_F(MenuBarQuitAnimationTest, ABlockedQuitShowsQuitBlockedAndShakesForTwoSeconds)
{
    addApp(511, QStringLiteral("org.example.Stubborn"));
    workspace.setQuitBehaviour(511, {.refuses = true});
    settle();
    list->requestQuit(511);
    list->requestQuit(511); // a second click while the first is pending
    for (int i = 0; i < 200 && row(511).isQuitting; ++i)
        scheduler.advance(0.1);
    ASSERT_FALSE(row(511).isQuitting);
    EXPECT_EQ(row(511).failureReason, QStringLiteral("Quit Blocked"));
    EXPECT_EQ(row(511).shakeCount, 1);
    EXPECT_DOUBLE_EQ(row(511).dissolveScale, 1.0);
    EXPECT_EQ(row(511).dissolvePhase, QStringLiteral("idle"));
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 0);
    EXPECT_EQ(quitRequests(511), 1) << "the second click sent nothing";
    scheduler.advance(2.1);
    EXPECT_EQ(row(511).failureReason, QString());
}

TEST_F(MenuBarQuitAnimationTest, ARowWhoseApplicationLeavesTheListBeforeTheQuitReturnsDissolvesInPlace)
{
    addApp(551, QStringLiteral("org.example.Leaving"), {.name = QStringLiteral("Leaving")});
    addApp(552, QStringLiteral("org.example.Below"), {.name = QStringLiteral("Below")});
    settle();
    // The desktop reports the end at once, so the monitor drops the application before its quit
    // attempt has seen the process go.
    workspace.onTerminateRequest = [this](RunningApplication& app) {
        const pid_t pid = app.processIdentifier();
        Scheduler::main().post([this, pid] { workspace.endApp(pid); });
    };
    list->requestQuit(551);
    bool dissolved = false;
    for (int i = 0; i < 200 && !dissolved; ++i) {
        scheduler.advance(0.05);
        ASSERT_EQ(names(), (QStringList{QStringLiteral("Leaving"), QStringLiteral("Below")})) << "the list does not move at step " << i;
        const auto* a = list->animation(551);
        dissolved = a && a->dissolve.phase == DissolveAnimationPhase::animating;
    }
    ASSERT_TRUE(dissolved) << "the row dissolves although its application left the list first";
    EXPECT_TRUE(std::none_of(monitor->runningApps.get().begin(), monitor->runningApps.get().end(),
                             [](const AppInfo& app) { return app.id == 551; }));
    EXPECT_DOUBLE_EQ(row(551).dissolveOpacity, 0.0);
    scheduler.advance(1.0);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Leaving"), QStringLiteral("Below")})) << "still in place while it dissolves";
    scheduler.advance(0.5);
    EXPECT_EQ(names(), QStringList{QStringLiteral("Below")}) << "then it goes";
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 0);
}

TEST_F(MenuBarQuitAnimationTest, AnApplicationThatAnswersTheQuitWithADialogIsAskingToSave)
{
    addApp(561, QStringLiteral("org.example.Editor"));
    workspace.setQuitBehaviour(561, {.refuses = true});
    workspace.setWindows({WorkspaceWindow{.id = 1, .pid = 561}, WorkspaceWindow{.id = 2, .pid = 561, .kind = WorkspaceWindow::Kind::dialog}});
    settle();
    list->requestQuit(561);
    for (int i = 0; i < 200 && row(561).isQuitting; ++i)
        scheduler.advance(0.1);
    EXPECT_EQ(row(561).failureReason, QStringLiteral("Asking to Save"));
}

TEST_F(MenuBarQuitAnimationTest, AFourthQuitIsSentWithoutItsAnimation)
{
    for (AnimationLimiter& limiter = AnimationLimiter::shared(); limiter.canStart();)
        limiter.acquireSlot(); // three rows dissolving elsewhere
    addApp(521, QStringLiteral("org.example.Fourth"));
    settle();
    list->requestQuit(521);
    scheduler.advance(0.5);
    EXPECT_EQ(workspace.terminateRequests, std::vector<pid_t>{521}) << "the quit is always sent";
    EXPECT_TRUE(!list->animation(521) || list->animation(521)->dissolve.phase == DissolveAnimationPhase::idle);
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 3);
}

TEST_F(MenuBarQuitAnimationTest, TheEnginesQuitFlashesThenDissolvesOnceTheProcessIsGone)
{
    addApp(531, QStringLiteral("org.example.Auto"));
    addApp(532, QStringLiteral("org.example.Stays"));
    settle();
    engine->autoQuittingBundleIds = {QStringLiteral("org.example.Auto"), QStringLiteral("org.example.Stays")};
    EXPECT_TRUE(row(531).iconFlash);
    EXPECT_EQ(row(531).dissolvePhase, QStringLiteral("waitingForProcessExit"));
    workspace.endApp(531);
    scheduler.advance(0.6);
    EXPECT_EQ(list->animation(531) ? list->animation(531)->dissolve.phase : DissolveAnimationPhase::idle,
              DissolveAnimationPhase::animating);

    // The engine gives up on the one that still runs: it springs back and frees its slot.
    engine->autoQuittingBundleIds = {};
    EXPECT_EQ(row(532).dissolvePhase, QStringLiteral("idle"));
    EXPECT_DOUBLE_EQ(row(532).dissolveOpacity, 1.0);
    scheduler.advance(2.0);
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 0);
}

TEST_F(MenuBarQuitAnimationTest, ClosingThePopoverMidAnimationReleasesTheSlot)
{
    addApp(541, QStringLiteral("org.example.Gone"));
    settle();
    engine->autoQuittingBundleIds = {QStringLiteral("org.example.Gone")};
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 1);
    LogCapture log;
    list->setVisible(false);
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("View disappeared while dissolving")));
    AnimationLimiter::shared().releaseSlot();
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 0) << "never below zero";
}

// The model takes new rows that stand side by side in one insertion (a list that opens takes all
// its rows at once), keeps the rows that stay, and ends in the order it was given.
TEST(MenuBarAppListModelTest, NewRowsSideBySideComeInOneInsertion)
{
    const auto rowsOf = [](const QStringList& keys) {
        std::vector<MenuBarRow> rows;
        for (const QString& key : keys)
            rows.push_back(MenuBarRow{.key = key, .name = key});
        return rows;
    };
    QStringList hundred;
    for (int i = 0; i < 100; ++i)
        hundred << QString::number(i);
    struct Case {
        const char* what;
        QStringList from;
        QStringList to;
        std::vector<std::pair<int, int>> insertions; // first and last row of each
    };
    const std::vector<Case> cases = {
        {"an empty list opens", {}, hundred, {{0, 99}}},
        {"rows come around staying ones", {"a", "b", "c"}, {"x", "a", "y", "z", "c", "w"}, {{0, 0}, {2, 3}, {5, 5}}},
        {"a key given twice", {"a"}, {"a", "b", "a"}, {{1, 1}, {2, 2}}},
        {"rows move", {"a", "b", "c"}, {"c", "a", "b"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MenuBarAppListModel model;
        model.setRows(rowsOf(c.from));
        std::vector<std::pair<int, int>> inserted;
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
            inserted.emplace_back(first, last);
        });
        model.setRows(rowsOf(c.to));
        EXPECT_EQ(inserted, c.insertions);
        QStringList keys;
        for (const auto& r : model.rows())
            keys << r.key;
        EXPECT_EQ(keys, c.to);
        EXPECT_EQ(model.count(), c.to.size());
    }
}

} // namespace
} // namespace orvo::test
