/*
 * Drives the window switcher's model, and the bridge that shows it to the view, over a fake window
 * server, a fake workspace and a clock moved by hand. A test fills the window manager's displays
 * and application groups, calls appear() to have the model read them, then sends keys, searches or
 * desktop choices and reads back rows, tabs and height. What the model asks of its surroundings
 * lands in the fakes' request lists or in the fixture's counters and vectors. Delayed steps, such
 * as the retries of a window switch, run as the test advances the clock. The last test checks the
 * tab paging arithmetic alone, with no model.
 */
#include "switcher/WindowSwitcherModel.h"
#include "switcherpanel/WindowSwitcherBridge.h"
#include "windows/WindowManager.h"

#include "support/FakeWindowServer.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

using namespace orvo;

namespace {

// Single bits, so a test can combine them with | into the modifier argument of handleKey().
constexpr std::uint64_t kSuperFlag = 0x100000;
constexpr std::uint64_t kAltFlag = 0x80000;
constexpr std::uint64_t kCtrlFlag = 0x40000;
constexpr std::uint64_t kShiftKeyFlag = 0x20000;

// Sets only what the list and its filter are tested on; the other fields keep their defaults. A
// window of layer 0 is listed with its own desktops, while the fixture's panel has layer 101 to
// stand above them all.
WindowItem windowOn(std::uint32_t id, QString title, std::vector<std::uint64_t> spaces, std::int64_t layer = 0)
{
    WindowItem w;
    w.id = id;
    w.title = std::move(title);
    w.spaceIDs = std::move(spaces);
    w.layer = layer;
    return w;
}

// An application with exactly one process. The bundle identifier and the name go into both the
// group and the instance, so the two agree; a test that needs a second process copies this
// instance and changes its pid.
AppGroup groupOf(QString bundleId, QString name, pid_t pid, std::vector<WindowItem> windows)
{
    AppInstance instance;
    instance.pid = pid;
    instance.appName = name;
    instance.bundleIdentifier = bundleId;
    instance.windows = std::move(windows);
    return AppGroup{bundleId, name, std::nullopt, {instance}};
}

// Desktop ids run on from firstId, so displays built side by side need ranges that do not overlap:
// three desktops from 1 take 1 to 3, and the next display starts at 4.
DisplayInfo displayWith(QString id, int spaces, std::int64_t firstId = 1)
{
    DisplayInfo display{id, id, {}};
    for (int i = 0; i < spaces; ++i) {
        Space space;
        space.id = firstId + i;
        space.type = Space::User{firstId + i};
        display.spaces.push_back(space);
    }
    return display;
}

// The model is built without being told anything of the windows; it reads them from the manager at
// appear(), so a test may replace displayGroups or appGroups after SetUp() and before the show.
class SwitcherModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = std::make_unique<WindowManager>(WindowManager::Services{.server = &server, .workspace = &workspace});
        WindowSwitcherModel::Services services;
        services.manager = manager.get();
        services.closePanel = [this] { ++closes; };
        // The callbacks only record and change nothing else, so a test sees which requests the
        // model made and with which values, in order.
        services.suppressAutoDismiss = [this](double s) { suppressions.push_back(s); };
        // Each transaction gets an id of its own, but the end callback drops the id it is given:
        // the tests compare the reasons only.
        services.beginSpaceSwitchTransaction = [this](double timeout) {
            transactions.push_back(timeout);
            return QUuid::createUuid();
        };
        services.endSpaceSwitchTransaction = [this](const QUuid&, const QString& reason) { endReasons.push_back(reason); };
        services.activeWindow = [this] {
            // Counting the reads lets a test stop the clock right at the model's first look at the
            // focus.
            ++activeWindowReads;
            return focusedWindow;
        };
        services.notifyAppInteraction = [this](const QString& id) { interactions.push_back(id); };
        services.quitProcess = [this](pid_t pid) {
            quits.push_back(pid);
            return true;
        };
        // Read at each call, not copied, so a test can set helperInstalled after the model exists
        // and see the menus change.
        services.helperInstalled = [this] { return helperInstalled; };
        model = std::make_unique<WindowSwitcherModel>(std::move(services));
        // The server's side of the same four windows that appGroups holds below, with matching
        // ids, processes and titles. Tests that replace appGroups leave this list as it is.
        server.list = {test::FakeWindowServer::window(101, 10, QStringLiteral("notes.txt"), 1), test::FakeWindowServer::window(102, 10, QStringLiteral("Draft"), 2),
                       test::FakeWindowServer::window(201, 20, QStringLiteral("shell"), 1), test::FakeWindowServer::window(202, 20, QStringLiteral("panel"), 3)};
        // One display with four desktops, the first shown.
        manager->displayGroups = {displayWith(QStringLiteral("screen"), 4)};
        manager->currentSpaceByDisplay = {{QStringLiteral("screen"), 1}};
        manager->appGroups = {
            groupOf(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"), 10,
                    {windowOn(101, QStringLiteral("notes.txt"), {1}), windowOn(102, QStringLiteral("Draft"), {2})}),
            groupOf(QStringLiteral("org.example.Term"), QStringLiteral("Terminal"), 20,
                    {windowOn(201, QStringLiteral("shell"), {1}), windowOn(202, QStringLiteral("panel"), {3}, 101)}),
        };
    }
    // Windows only, in list order: rows() leaves out the application and process headers that
    // listItems() includes. A row's id is "w-" and the window's number.
    std::vector<QString> ids() const
    {
        std::vector<QString> out;
        for (const auto& row : model->rows())
            out.push_back(row.id);
        return out;
    }

    // The fakes stand before the manager and the model because members are destroyed in reverse
    // order: the manager holds pointers to the server and the workspace, which have to outlive it.
    test::ManualScheduler scheduler;
    test::FakeWindowServer server;
    test::FakeWorkspace workspace;
    std::unique_ptr<WindowManager> manager;
    std::unique_ptr<WindowSwitcherModel> model;
    std::uint32_t focusedWindow = 0; // what the window manager reports as active
    int activeWindowReads = 0;
    int closes = 0;
    std::vector<double> suppressions;
    std::vector<double> transactions;
    std::vector<QString> endReasons;
    std::vector<QString> interactions;
    // One entry per quit request, repeats included, so a process asked twice appears twice.
    std::vector<pid_t> quits;
    bool helperInstalled = false;
};

TEST_F(SwitcherModelTest, ListsTheChosenDesktopsWindowsAndThoseAboveAllDesktopsFilteredBySearch)
{
    model->appear();
    EXPECT_EQ(model->selectedSpaceID(), 1u);
    // 102 is missing because it is on desktop 2. 202 belongs to desktop 3 but is listed all the
    // same, for its layer of 101.
    EXPECT_EQ(ids(), (std::vector<QString>{QStringLiteral("w-101"), QStringLiteral("w-201"), QStringLiteral("w-202")}));
    EXPECT_FALSE(model->selectedID()); // nothing selected on opening

    // Case does not count, and the search also drops the window above all desktops: 202 is titled
    // "panel", so only 201 is left.
    model->setSearchText(QStringLiteral("SHELL"));
    EXPECT_EQ(ids(), std::vector<QString>{QStringLiteral("w-201")});
    model->setSearchText(QStringLiteral("editor")); // the application's name
    // Only 101, though 102 belongs to the Editor too: the search narrows the chosen desktop's list
    // and does not reach into the others.
    EXPECT_EQ(ids(), std::vector<QString>{QStringLiteral("w-101")});
    model->setSearchText(QStringLiteral("nothing like it"));
    EXPECT_TRUE(model->rows().empty());
    // An empty list keeps a height of its own instead of shrinking to nothing.
    EXPECT_EQ(model->listHeight(), 180);
    model->setSearchText({});

    // The list follows the choice at once, before the clock moves. The panel has to survive the
    // switch it causes itself, hence the 3 seconds without auto-dismiss and the transaction of 1.6
    // seconds around the one request to the server.
    model->selectSpace(2);
    EXPECT_EQ(ids(), (std::vector<QString>{QStringLiteral("w-102"), QStringLiteral("w-202")}));
    EXPECT_EQ(suppressions, std::vector<double>{3.0});
    EXPECT_EQ(transactions, std::vector<double>{1.6});
    EXPECT_EQ(server.switchRequests, std::vector<std::uint64_t>{2});
}

TEST_F(SwitcherModelTest, OneDesktopPerDisplayHidesTheTabsAndListsEveryCurrentDesktop)
{
    // The second display's only desktop has id 3, so the current desktops are 1 and 3, and 102 on
    // desktop 2 is the one window left out.
    manager->displayGroups = {displayWith(QStringLiteral("a"), 1, 1), displayWith(QStringLiteral("b"), 1, 3)};
    manager->currentSpaceByDisplay = {{QStringLiteral("a"), 1}, {QStringLiteral("b"), 3}};
    model->appear();
    EXPECT_TRUE(model->tabBarHidden());
    // 202 qualifies twice, by its layer and by being on desktop 3, and is still listed once.
    EXPECT_EQ(ids(), (std::vector<QString>{QStringLiteral("w-101"), QStringLiteral("w-201"), QStringLiteral("w-202")}));

    // Two displays, one of them with three desktops: headers in front of each display's tabs.
    manager->displayGroups = {displayWith(QStringLiteral("a"), 3, 1), displayWith(QStringLiteral("b"), 1, 4)};
    // No appear() in between: the tab bar follows the manager's displays as they are now.
    EXPECT_FALSE(model->tabBarHidden());
    std::vector<QString> keys;
    for (const auto& tab : model->tabs())
        keys.push_back(tab.key);
    // "d-" marks a display's header and "s-" a desktop. Once headers are shown, a display with a
    // single desktop gets its header and tab too.
    EXPECT_EQ(keys, (std::vector<QString>{QStringLiteral("d-a"), QStringLiteral("s-1"), QStringLiteral("s-2"), QStringLiteral("s-3"),
                                          QStringLiteral("d-b"), QStringLiteral("s-4")}));
    // Index 1 is desktop 1, since the display's header takes index 0.
    EXPECT_TRUE(model->tabs()[1].isSelected);
    EXPECT_TRUE(model->tabs()[1].isCurrent);
}

// The tabs read the names the window manager publishes, as the switch panel does; a desktop it
// leaves unnamed is numbered in the interface language.
TEST_F(SwitcherModelTest, TabsReadTheDesktopNamesTheWindowManagerPublishes)
{
    server.windowManager = true;
    server.spaces = 3;
    server.screens = {{QStringLiteral("screen"), QStringLiteral("Screen")}};
    // The names go to the desktops by position. The second is blanks only and counts as no name,
    // so its place gives "Desktop 2"; the line break in the third would split the tab's title and
    // becomes a space.
    workspace.publishedSpaceNames = {QStringLiteral("Mail"), QStringLiteral("  "), QStringLiteral("Code\nReview")};
    // Here the manager builds the displays itself from the server and the published names,
    // replacing the one made by hand in SetUp(), whose desktops have no names.
    manager->displayGroups = manager->getSpacesByDisplay();
    model->appear();
    std::vector<QString> titles;
    for (const auto& tab : model->tabs())
        titles.push_back(tab.title);
    EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral("Mail"), QStringLiteral("Desktop 2"), QStringLiteral("Code Review")}));
}

TEST_F(SwitcherModelTest, ListHeightFollowsTheRowCount)
{
    // An application's row (32) and its process's (28) above the windows (40 each).
    const std::pair<int, double> cases[] = {{0, 180}, {1, 116}, {5, 276}, {20, 450}};
    // One window gives 32 + 28 + 40 = 100, and 16 more around the list make 116; five give 60 +
    // 200 + 16 = 276. Twenty would need 876 and are held at 450. The 180 belongs to the empty list
    // and is no lower limit, as the 116 shows.
    for (const auto& [count, height] : cases) {
        std::vector<WindowItem> windows;
        for (int i = 0; i < count; ++i)
            windows.push_back(windowOn(std::uint32_t(1000 + i), QStringLiteral("w"), {1}));
        manager->appGroups = {groupOf(QStringLiteral("x"), QStringLiteral("X"), 5, windows)};
        // Shown again without a disappear() in between; the new groups are read all the same.
        model->appear();
        EXPECT_EQ(model->listHeight(), height) << count;
    }
}

// Each application heads its processes, and each process its windows; only windows are selected
// and switched to. The row menus of the headers act on their processes; Force Quit only with the
// helper.
TEST_F(SwitcherModelTest, ApplicationsHeadTheirProcessesAndWindowsAndTheirMenusActOnThem)
{
    AppGroup editor = groupOf(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"), 10,
                              {windowOn(101, QStringLiteral("notes.txt"), {1}), windowOn(103, QStringLiteral(""), {1})});
    // A copy keeps the bundle identifier and the name, which makes this a second process of the
    // same application; only the pid and the windows differ.
    AppInstance second = editor.instances.front();
    second.pid = 11;
    second.windows = {windowOn(111, QStringLiteral("other"), {1})};
    editor.instances.push_back(second);
    manager->appGroups = {editor};
    model->appear();
    std::vector<QString> listed;
    for (const auto& item : model->listItems())
        listed.push_back(item.id);
    // Header ids are "g-" with the bundle identifier and "i-" with the pid, so two processes of
    // one application stay apart. The untitled window 103 keeps its row.
    EXPECT_EQ(listed, (std::vector<QString>{QStringLiteral("g-org.example.Editor"), QStringLiteral("i-10"), QStringLiteral("w-101"),
                                            QStringLiteral("w-103"), QStringLiteral("i-11"), QStringLiteral("w-111")}));
    EXPECT_EQ(ids(), (std::vector<QString>{QStringLiteral("w-101"), QStringLiteral("w-103"), QStringLiteral("w-111")}));
    EXPECT_EQ(model->listItemWithID(QStringLiteral("i-10"))->instance.windows.size(), 2u);

    // The keys and clicks pass over the headers.
    model->handleKey(WindowSwitcherModel::Key::down, 0, {});
    // The first key lands on the third item of the list, past the application's and the process's
    // rows.
    EXPECT_EQ(model->selectedID(), QStringLiteral("w-101"));
    model->clickRow(QStringLiteral("i-10"));
    EXPECT_EQ(closes, 0) << "a process's row switches to nothing";

    // Dividers count as entries, shown here as "-", because the menu actions below are picked by
    // their index in the same list.
    const auto titles = [&](const QString& id) {
        std::vector<QString> out;
        for (const auto& entry : model->rowMenuItems(id))
            out.push_back(entry.kind == HoverMenuItem::Kind::divider ? QStringLiteral("-") : entry.title);
        return out;
    };
    EXPECT_EQ(titles(QStringLiteral("g-org.example.Editor")).size(), 2u) << "no Force Quit without the helper";
    model->rowMenuItems(QStringLiteral("g-org.example.Editor"))[1].action(); // Quit: every process of the application
    // The clock is moved before looking, as a menu action may do its work in a later step.
    scheduler.advance(0.1);
    EXPECT_EQ(quits, (std::vector<pid_t>{10, 11}));
    model->rowMenuItems(QStringLiteral("i-11"))[0].action(); // Close on a process quits that process
    scheduler.advance(0.1);
    EXPECT_EQ(quits, (std::vector<pid_t>{10, 11, 11}));
    // Close on a process's row went through quitProcess, so no single window was asked to close.
    EXPECT_TRUE(server.closeRequests.empty());

    helperInstalled = true;
    workspace.addApp({.pid = 10, .bundleIdentifier = QStringLiteral("org.example.Editor")});
    const auto withHelper = model->rowMenuItems(QStringLiteral("i-10"));
    // An assertion that ends the test, because the lines below index entry 3, which would be out
    // of range in a shorter menu.
    ASSERT_EQ(withHelper.size(), 4u);
    EXPECT_TRUE(withHelper[3].isDestructive);
    withHelper[3].action();
    scheduler.advance(0.1);
    // Force Quit goes to the workspace, apart from the quitProcess callback behind the ordinary
    // Quit.
    EXPECT_EQ(workspace.forceTerminateRequests, std::vector<pid_t>{10});
}

TEST_F(SwitcherModelTest, KeysMoveTheSelectionWithoutWrappingAndRunTheCommands)
{
    model->appear();
    // With nothing selected, even Up starts at the first row.
    EXPECT_TRUE(model->handleKey(WindowSwitcherModel::Key::up, 0, {}));
    EXPECT_EQ(model->selectedID(), QStringLiteral("w-101"));
    // Three rows are listed, so two presses reach 202 and the other three stay there instead of
    // wrapping to the top.
    for (int i = 0; i < 5; ++i)
        model->handleKey(WindowSwitcherModel::Key::down, kSuperFlag, {}); // modifiers do not matter
    EXPECT_EQ(model->selectedID(), QStringLiteral("w-202"));

    // Shift and a capital letter are accepted: the command needs the Super modifier and the letter
    // in either case. It acts on the selected window, 202.
    EXPECT_TRUE(model->handleKey(WindowSwitcherModel::Key::other, kSuperFlag | kShiftKeyFlag, QStringLiteral("W")));
    EXPECT_EQ(server.closeRequests.size(), 1u);
    EXPECT_TRUE(model->handleKey(WindowSwitcherModel::Key::other, kSuperFlag, QStringLiteral("q")));
    // 20 is the process that owns the selected window 202.
    EXPECT_EQ(quits, std::vector<pid_t>{20}); // asked to quit, never killed
    EXPECT_TRUE(model->handleKey(WindowSwitcherModel::Key::other, kAltFlag, QStringLiteral("l")));
    // Typing goes to the search field.
    EXPECT_FALSE(model->handleKey(WindowSwitcherModel::Key::other, kCtrlFlag, QStringLiteral("w")));
    // False hands the key back to the caller. Super alone does not claim a key; the letter has to
    // be one of the commands.
    EXPECT_FALSE(model->handleKey(WindowSwitcherModel::Key::other, kSuperFlag, QStringLiteral("k")));
    EXPECT_FALSE(model->handleKey(WindowSwitcherModel::Key::other, 0, QStringLiteral("a")));
    EXPECT_TRUE(model->handleKey(WindowSwitcherModel::Key::escape, 0, {}));
    EXPECT_EQ(closes, 1);

    model->setSearchText(QStringLiteral("no such window"));
    EXPECT_TRUE(model->handleKey(WindowSwitcherModel::Key::down, 0, {})); // consumed, nothing to select
    // Return is consumed without closing the panel, since there is no window to switch to; the
    // count of closes stays at 1.
    EXPECT_TRUE(model->handleKey(WindowSwitcherModel::Key::returnKey, 0, {})); // no match: nothing happens
    EXPECT_EQ(closes, 1);

    // The next opening starts without a choice: the keys start from the top again.
    model->setSearchText({});
    // The search is cleared by hand first, so that the missing selection below can only come from
    // closing and showing again, not from a filter.
    model->disappear();
    model->appear();
    EXPECT_FALSE(model->selectedID());
    model->handleKey(WindowSwitcherModel::Key::down, 0, {});
    EXPECT_EQ(model->selectedID(), QStringLiteral("w-101"));
}

TEST_F(SwitcherModelTest, ReturnWithNothingChosenSwitchesToTheFirstMatch)
{
    model->appear();
    model->setSearchText(QStringLiteral("shell"));
    // Searching does not select the match, so the Return below really starts without a choice.
    ASSERT_FALSE(model->selectedRow());
    EXPECT_TRUE(model->handleKey(WindowSwitcherModel::Key::returnKey, 0, {}));
    EXPECT_EQ(closes, 1);
    scheduler.advance(0.05);
    EXPECT_EQ(server.activations, std::vector<std::uint32_t>{201});

    // A choice the search left behind counts as none.
    model->setSearchText({});
    // 201 stays chosen while the search for "notes" hides it. Return must not switch to a window
    // the user no longer sees, so it takes the first match, 101.
    model->setSelectedID(QStringLiteral("w-201"));
    model->setSearchText(QStringLiteral("notes"));
    model->handleKey(WindowSwitcherModel::Key::returnKey, 0, {});
    scheduler.advance(0.05);
    // The last entry is compared because the activations of the first switch are still in the
    // list.
    EXPECT_EQ(server.activations.back(), 101u);
}

TEST_F(SwitcherModelTest, ReturnClosesThePanelAndBringsTheWindowForwardRetryingUntilItHasTheFocus)
{
    test::LogCapture logs;
    model->appear();
    model->setSelectedID(QStringLiteral("w-201"));
    model->activateSelection();
    // The panel closes within the call itself, before the clock moves; the window is expected in
    // front 0.05 seconds later.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(interactions, std::vector<QString>{QStringLiteral("org.example.Term")});
    scheduler.advance(0.05);
    EXPECT_EQ(server.activations, std::vector<std::uint32_t>{201});
    scheduler.advance(0.1);
    focusedWindow = 201; // the window manager followed
    // Long enough for more than one look: the switch is reported as done only when the focus is
    // still there at a later one.
    scheduler.advance(0.5); // and the window kept the focus a moment
    EXPECT_TRUE(logs.contains(QStringLiteral("raise ok")));

    // A window that never gets the focus: six probes, then one failure.
    focusedWindow = 0;
    // The log still holds the probes of the switch above, so they are counted first and
    // subtracted.
    const auto probesBefore = logs.messages().filter(QStringLiteral("probe attempt=")).size();
    model->setSelectedID(QStringLiteral("w-101"));
    model->activateSelection();
    scheduler.advance(3);
    EXPECT_EQ(logs.messages().filter(QStringLiteral("probe attempt=")).size() - probesBefore, 6);
    // Attempts are numbered from 0, so the sixth and last is attempt 5.
    EXPECT_TRUE(logs.contains(QStringLiteral("raise miss attempt=5")));

    // A newer switch stops the older one at its next step.
    model->setSelectedID(QStringLiteral("w-101"));
    model->activateSelection();
    model->setSelectedID(QStringLiteral("w-201"));
    model->activateSelection();
    // Taken after both calls and before the clock moves: every activation from here on has to be
    // for 201, which shows that the pending steps for 101 were dropped.
    const auto before = server.activations.size();
    scheduler.advance(3);
    for (std::size_t i = before; i < server.activations.size(); ++i)
        EXPECT_EQ(server.activations[i], 201u);
}

// The window manager's fallback for the panel that went may hand the focus back to the window
// before: the switch counts only once the chosen window keeps the focus, and asks again until then.
TEST_F(SwitcherModelTest, AFocusHandedBackAMomentLaterIsAskedForAgain)
{
    test::LogCapture logs;
    model->appear();
    model->setSelectedID(QStringLiteral("w-201"));
    focusedWindow = 201; // the window manager follows at once
    // Reads made before the switch do not count. The loop below moves in steps of 0.01 seconds, at
    // most 100 of them, and stops at the first new read, so the focus can be taken away between
    // the first look and the next.
    const int readsBefore = activeWindowReads;
    model->activateSelection();
    // Up to the switch's first look at the focus.
    for (int i = 0; i < 100 && activeWindowReads == readsBefore; ++i)
        scheduler.advance(0.01);
    ASSERT_GT(activeWindowReads, readsBefore) << "the switch never looked at the focus";
    EXPECT_FALSE(logs.contains(QStringLiteral("raise ok"))) << "not yet: the first look only\n" << logs.messages().join(QLatin1Char('\n')).toStdString();
    focusedWindow = 101; // handed back
    const auto asked = server.activations.size();
    scheduler.advance(0.2);
    EXPECT_TRUE(logs.contains(QStringLiteral("the focus went back")));
    // At least one more request than before; how many fit into the 0.2 seconds is left open.
    EXPECT_GT(server.activations.size(), asked) << "asked for again";
    focusedWindow = 201;
    scheduler.advance(1.0);
    EXPECT_TRUE(logs.contains(QStringLiteral("raise ok")));
    // Losing the focus once costs a retry but must not end the switch as a failure.
    EXPECT_FALSE(logs.contains(QStringLiteral("raise miss")));
}

TEST_F(SwitcherModelTest, ChoosingTheShownDesktopOnlyRefreshesAndAFailedSwitchEndsTheTransaction)
{
    test::LogCapture logs;
    model->appear();
    // Desktop 1 is already shown, so there is no switch to wait for and no transaction may be
    // opened that nothing would end.
    model->selectSpace(1);
    EXPECT_TRUE(transactions.empty());
    EXPECT_TRUE(logs.contains(QStringLiteral("Already on target space")));

    server.switchApplies = false;
    model->selectSpace(3);
    // One second is less than the 1.6 the transaction is opened with: the model has to notice the
    // failure and end it with its reason, not leave it to run out.
    scheduler.advance(1.0);
    EXPECT_EQ(endReasons, std::vector<QString>{QStringLiteral("switch_failed")});
    EXPECT_TRUE(logs.contains(QStringLiteral("safety-net refresh")));
}

TEST_F(SwitcherModelTest, FiveHundredWindowsWithMarkupAndRightToLeftTitles)
{
    std::vector<WindowItem> windows;
    // Odd numbers get markup and desktop 2, even ones a right-to-left title and desktop 1, so the
    // 500 windows split into 250 and 250.
    for (int i = 0; i < 500; ++i)
        windows.push_back(windowOn(std::uint32_t(5000 + i), i % 2 ? QStringLiteral("<b>bold</b> %1").arg(i) : QStringLiteral("مستند %1").arg(i),
                                   {std::uint64_t(1 + i % 2)}));
    manager->appGroups = {groupOf(QStringLiteral("org.example.Many"), QStringLiteral("Many"), 30, windows)};
    model->appear();
    EXPECT_EQ(model->rows().size(), 250u);
    model->setSearchText(QStringLiteral("<B>"));
    EXPECT_EQ(model->rows().size(), 0u); // desktop 1 holds the right-to-left ones
    model->setSearchText(QStringLiteral("مستند 10"));
    EXPECT_EQ(model->rows().size(), 6u); // 10 and the even ones of 100..108
    model->setSearchText({});
    // More moves than rows: the first selects the top row, 249 more reach the last, and the
    // remaining 50 stay there. The last even number is 498, hence window 5498.
    for (int i = 0; i < 300; ++i)
        model->moveSelection(1);
    EXPECT_EQ(model->selectedID(), QStringLiteral("w-5498"));
}

// Every row of the view's model with every role, as the view reads it.
std::vector<std::map<int, QVariant>> switcherShownRows(QAbstractListModel& rows)
{
    std::vector<std::map<int, QVariant>> out;
    for (int r = 0; r < rows.rowCount(); ++r) {
        std::map<int, QVariant> row;
        // The roles come from the model itself, so a role added later is compared without a change
        // here.
        for (const int role : rows.roleNames().keys())
            row[role] = rows.data(rows.index(r), role);
        out.push_back(std::move(row));
    }
    return out;
}

// A show after the windows changed hands the view its rows one change at a time (the rows that
// stayed keep their delegates), and ends with what a new panel would list.
TEST_F(SwitcherModelTest, AShowAfterWindowChangesMovesInsertsRemovesAndChangesRowsWithoutAReset)
{
    WindowSwitcherBridge bridge(*model, nullptr);
    QAbstractListModel& rows = *bridge.rows();
    // Checks each change signal of the rows against their contents for as long as the test runs;
    // Fatal aborts at the first contradiction, such as a wrong range in an insertion.
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::map<QString, int> told;
    QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { ++told[QStringLiteral("reset")]; });
    QObject::connect(&rows, &QAbstractItemModel::rowsInserted, [&] { ++told[QStringLiteral("inserted")]; });
    QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, [&] { ++told[QStringLiteral("removed")]; });
    QObject::connect(&rows, &QAbstractItemModel::rowsMoved, [&] { ++told[QStringLiteral("moved")]; });
    QObject::connect(&rows, &QAbstractItemModel::dataChanged, [&] { ++told[QStringLiteral("changed")]; });
    int tabLists = 0;
    int valueChanges = 0;
    QVariant tabsShown = bridge.value(QStringLiteral("tabs"));
    // tabsShown keeps the tabs of the previous signal, so tabLists counts only the signals that
    // came with different tabs.
    QObject::connect(&bridge, &FieldTable::valuesChanged, [&] {
        ++valueChanges;
        if (bridge.value(QStringLiteral("tabs")) != tabsShown)
            ++tabLists;
        tabsShown = bridge.value(QStringLiteral("tabs"));
    });
    bridge.appear();
    EXPECT_LE(valueChanges, 1) << "a show tells the view its values once";
    // Two applications, their two processes and the three windows listed on desktop 1: 101, 201
    // and 202.
    ASSERT_EQ(rows.rowCount(), 7);
    bridge.disappear();
    told.clear();
    bridge.appear();
    EXPECT_TRUE(told.empty()) << "nothing changed, nothing told";
    EXPECT_EQ(tabLists, 0) << "the same tabs are not handed over again";
    bridge.disappear();

    const AppGroup files = groupOf(QStringLiteral("org.example.Files"), QStringLiteral("Files"), 30, {windowOn(301, QStringLiteral("home"), {1})});
    // Against SetUp(), 103 is new, 101 has another title and 102 is gone; the Terminal below loses
    // 201.
    const AppGroup editor = groupOf(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"), 10,
                                    {windowOn(103, QStringLiteral("todo"), {1}), windowOn(101, QStringLiteral("notes.txt *"), {1})});
    const AppGroup terminal = groupOf(QStringLiteral("org.example.Term"), QStringLiteral("Terminal"), 20, {windowOn(202, QStringLiteral("panel"), {3}, 101)});
    struct Case {
        const char* what;
        std::vector<AppGroup> groups;
        std::vector<const char*> expected; // the kinds of change told
    };
    // The order matters: each case starts from the rows the one before left. The third removes
    // only Files from the second's order, so a removal is all it needs.
    const Case cases[] = {
        {"a window opened, one closed, one renamed, an application started", {editor, files, terminal}, {"changed", "inserted", "removed"}},
        {"the applications reordered", {terminal, files, editor}, {"moved"}},
        {"an application ended", {terminal, editor}, {"removed"}},
    };
    for (const Case& c : cases) {
        manager->appGroups = c.groups;
        told.clear();
        valueChanges = 0;
        bridge.appear();
        EXPECT_LE(valueChanges, 1) << c.what << ": the view is told its values once at most";
        EXPECT_EQ(told.count(QStringLiteral("reset")), 0u) << c.what;
        // The kinds listed are a minimum, and others may occur beside them, except for a reset. A
        // kind that was not told reads as 0 here and fails the check.
        for (const char* kind : c.expected)
            EXPECT_GT(told[QString::fromLatin1(kind)], 0) << c.what << ": " << kind;

        // A second model over the same manager, which has shown nothing before, gives the list as
        // built from nothing. The rows changed step by step must equal it in every role, or a
        // change was lost on the way.
        WindowSwitcherModel freshModel(WindowSwitcherModel::Services{.manager = manager.get()});
        WindowSwitcherBridge fresh(freshModel, nullptr);
        fresh.appear();
        EXPECT_EQ(switcherShownRows(rows), switcherShownRows(*fresh.rows())) << c.what;
        EXPECT_EQ(model->listItems(), freshModel.listItems()) << c.what;
        EXPECT_EQ(bridge.values(), fresh.values()) << c.what;
        bridge.disappear();
    }
}

// The view writes the search text only, and only as a string; a keystroke or a search tells it
// its values once, however many things the model changed one after another.
TEST_F(SwitcherModelTest, TheViewWritesOnlyTheSearchTextAsAStringAndHearsOfEachEditOnce)
{
    WindowSwitcherBridge bridge(*model, nullptr);
    bridge.appear();
    int told = 0;
    QObject::connect(&bridge, &FieldTable::valuesChanged, [&] { ++told; });
    const QVariantMap shown = bridge.values();
    // The first two entries have the right key but the wrong type, a number and a list of strings;
    // the last two have fitting values for fields the view may only read.
    for (const auto& [key, value] : std::vector<std::pair<QString, QVariant>>{{QStringLiteral("searchText"), 5},
                                                                               {QStringLiteral("searchText"), QStringList{QStringLiteral("shell")}},
                                                                               {QStringLiteral("rowCount"), 1},
                                                                               {QStringLiteral("selectedIndex"), 0}})
        bridge.setValue(key, value);
    EXPECT_EQ(told, 0);
    EXPECT_EQ(bridge.values(), shown);

    bridge.setValue(QStringLiteral("searchText"), QStringLiteral("shell"));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(bridge.value(QStringLiteral("searchText")), QStringLiteral("shell"));
    EXPECT_EQ(ids(), std::vector<QString>{QStringLiteral("w-201")});
    // rowCount includes the headers: for "shell" that is the application, its process and the
    // window, while ids() gives the window alone.
    EXPECT_EQ(bridge.value(QStringLiteral("rowCount")), int(model->listItems().size()));

    told = 0;
    EXPECT_TRUE(bridge.handleKey(Qt::Key_Down, 0, {}));
    EXPECT_EQ(told, 1);
    EXPECT_NE(bridge.selectedIndex(), -1);
    EXPECT_EQ(bridge.value(QStringLiteral("selectedIndex")), bridge.selectedIndex());
    bridge.clearSearch();
    // One for the key above and one for clearing, though clearing changes both the text and the
    // rows.
    EXPECT_EQ(told, 2);
    EXPECT_EQ(bridge.value(QStringLiteral("rowCount")), int(model->listItems().size()));
}

TEST(SwitcherTabPaging, PagesByMeasuredWidthsWithinTheKeys)
{
    // s-4 and s-5 have no entry in widths, as for tabs not yet measured.
    const std::vector<QString> keys{QStringLiteral("s-1"), QStringLiteral("s-2"), QStringLiteral("s-3"), QStringLiteral("s-4"), QStringLiteral("s-5")};
    const std::map<QString, double> widths{{QStringLiteral("s-1"), 100}, {QStringLiteral("s-2"), 100}, {QStringLiteral("s-3"), 100}};
    EXPECT_EQ(WindowSwitcherModel::pageBack(keys, widths, 0, 200), 0);
    // Each key takes its width and a gap of 6. One key gives 106, short of the 180 needed; the
    // second gives 212, so the next page starts at index 2.
    EXPECT_EQ(WindowSwitcherModel::pageForward(keys, widths, 0, 200), 2); // 106 + 106 >= 180
    EXPECT_EQ(WindowSwitcherModel::pageForward(keys, widths, 4, 200), 4); // never past the last key
    // From index 3 only two keys are left, far from filling 1000, and the page stays where it is.
    EXPECT_EQ(WindowSwitcherModel::pageForward(keys, {}, 3, 1000), 3);   // the end comes first
    // One key of 56 is too little for a page of 100 and two are enough, so paging back from 4
    // stops at 2.
    EXPECT_EQ(WindowSwitcherModel::pageBack(keys, {}, 4, 100), 2);        // unmeasured: 56 each
}

} // namespace
