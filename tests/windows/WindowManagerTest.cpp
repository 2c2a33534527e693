/*
 * Drives the window manager over a fake window server, a fake workspace and a scheduler that moves
 * only when told to. A test fills the fakes, calls the manager, then runs pending tasks or
 * advances the clock, so it can look at the state both before and after the deferred work. Results
 * come back through the published values, the callbacks and the requests the fakes have recorded.
 * The closing test checks the cleaning of titles by itself.
 */
#include "windows/WindowManager.h"

#include "platform/x11/EwmhReader.h"
#include "platform/x11/X11WindowServer.h"
#include "support/FakeWindowServer.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>

using namespace orvo;
using namespace orvo::test;

namespace {

// The manager is declared last and so destroyed first, while the scheduler, the workspace, the
// server and the CPU map it refers to still exist. Keep that order when adding members.
struct WindowManagerFixture : ::testing::Test {
    ManualScheduler scheduler;
    FakeWorkspace workspace;
    FakeWindowServer server;
    std::map<pid_t, double> cpu;
    std::unique_ptr<WindowManager> manager;

    void SetUp() override
    {
        // The services are plain pointers to fixture members, which keep ownership. The CPU
        // callback looks before it reads, so a process without an entry counts as 0 and is not
        // added to the map.
        manager = std::make_unique<WindowManager>(WindowManager::Services{
            .server = &server,
            .workspace = &workspace,
            .scheduler = &scheduler,
            .cpuUsage = [this](pid_t pid) { return cpu.count(pid) ? cpu[pid] : 0.0; },
        });
    }

    void addApp(pid_t pid, const char* id, const char* name)
    {
        workspace.addApp({.pid = pid, .bundleIdentifier = QString::fromUtf8(id), .name = QString::fromUtf8(name)});
    }

    // Gives null when no group has the name, which is also how a test shows that an application is
    // absent. Do not keep the pointer across a refresh, since that may publish a new list.
    const AppGroup* groupNamed(const QString& name)
    {
        for (const AppGroup& g : manager->appGroups.get())
            if (g.name == name)
                return &g;
        return nullptr;
    }
};

} // namespace

TEST_F(WindowManagerFixture, RefreshesCoalesceIntoOneMorePass)
{
    addApp(100, "org.example.Editor", "Editor");
    server.list = {FakeWindowServer::window(1, 100, QStringLiteral("notes"))};
    manager->refresh();
    manager->refresh();
    manager->refresh();
    EXPECT_TRUE(manager->isLoading.get());
    // The first call queued a pass, the second asked for one more, and the third found that
    // already asked for. Nothing has run yet, so both flags are set.
    EXPECT_EQ(manager->refreshState(), (WindowManager::RefreshState{true, true}));
    scheduler.runPending();
    // Three calls lead to two reads. The second pass is needed because the windows may have
    // changed after the first one read them.
    EXPECT_EQ(server.windowReads, 2);
    EXPECT_FALSE(manager->isLoading.get());
    EXPECT_EQ(manager->refreshState(), WindowManager::RefreshState{});
    ASSERT_EQ(manager->appGroups.get().size(), 1u);
    EXPECT_EQ(manager->displayGroups.get().size(), 1u);
    EXPECT_EQ(manager->currentSpaceByDisplay.get().at(QStringLiteral("screen")), 1u);

    // A finished chain starts anew; a manager gone before its task publishes nothing.
    manager->refresh();
    // The task is still queued when its manager goes. Running it must not touch the destroyed
    // object, and the read count staying at 2 shows that it stops before reading the server.
    manager.reset();
    scheduler.runPending();
    EXPECT_EQ(server.windowReads, 2);
}

TEST_F(WindowManagerFixture, PassFiltersNamesAndGroupsWindows)
{
    // Two processes share one identifier, so they should end up as two instances of a single
    // group.
    addApp(100, "org.example.Editor", "Editor");
    addApp(101, "org.example.Editor", "Editor");
    workspace.addApp({.pid = 102, .bundleIdentifier = QStringLiteral("org.example.Tray"), .name = QStringLiteral("Tray"),
                      .policy = RunningApplication::ActivationPolicy::accessory});
    addApp(103, "org.example.Viewer", "viewer");
    // On the current desktop and large enough, but hidden: it must be listed as off screen, not
    // dropped.
    auto hidden = FakeWindowServer::window(5, 100, QString(), 1, QRect(300, 300, 700, 500));
    hidden.hidden = true;
    auto dock = FakeWindowServer::window(6, 100, QStringLiteral("panel"));
    dock.kind = WorkspaceWindow::Kind::other;
    dock.desktopComponent = true;
    server.list = {
        FakeWindowServer::window(1, 100, QStringLiteral("notes.txt")),
        FakeWindowServer::window(2, 100, QString(), 1, QRect(0, 0, 40, 300)),           // too narrow
        FakeWindowServer::window(3, 101, QStringLiteral("ÉDITOR")),                       // the owner's name
        FakeWindowServer::window(4, 102, QStringLiteral("tray popup"), 2),              // accessory, other desktop
        hidden, dock,
        FakeWindowServer::window(7, 103, QString()),                                    // untitled, on screen
        FakeWindowServer::window(8, 999, QStringLiteral("no application")),             // no running application
    };
    cpu[100] = 10;
    cpu[101] = 15;
    manager->refresh();
    scheduler.runPending();

    const AppGroup* editor = groupNamed(QStringLiteral("Editor"));
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->instances.size(), 2u);
    // Compared as a sum, 10 + 15, so that the order of the two instances does not matter.
    EXPECT_EQ(editor->instances[0].cpuUsage + editor->instances[1].cpuUsage, 25);
    // Flattening by id frees the checks below from group and instance order. Reading with at()
    // throws for an absent id, so each of those lines also proves that the window was listed.
    std::map<std::uint32_t, WindowItem> byId;
    for (const auto& g : manager->appGroups.get())
        for (const auto& i : g.instances)
            for (const auto& w : i.windows)
                byId[w.id] = w;
    // Four windows are left out: the narrow one, the accessory's on another desktop, the desktop
    // component and the one whose process is no known application.
    EXPECT_EQ(byId.count(2) + byId.count(4) + byId.count(6) + byId.count(8), 0u);
    EXPECT_EQ(byId.at(1).titleQuality, WindowItem::TitleQuality::direct);
    // "ÉDITOR" differs from "Editor" only in case and accent, so it counts as no real title. The
    // application's own spelling replaces it and the entry is marked as a fallback.
    EXPECT_EQ(byId.at(3).title, QStringLiteral("Editor"));
    EXPECT_TRUE(byId.at(3).isTitleFallback);
    EXPECT_FALSE(byId.at(5).isOnScreen);
    EXPECT_EQ(byId.at(5).title, QStringLiteral("Editor")); // off screen: the name alone
    // An untitled window on screen gets its id after the name, which keeps several such windows
    // apart.
    EXPECT_EQ(byId.at(7).title, QStringLiteral("viewer (7)"));
    EXPECT_FALSE(groupNamed(QStringLiteral("Tray")));
}

TEST_F(WindowManagerFixture, FiveHundredWindowsOnFourDesktopsAndWindowsThatVanish)
{
    for (pid_t pid = 200; pid < 250; ++pid)
        addApp(pid, qPrintable(QStringLiteral("org.example.App%1").arg(pid)), qPrintable(QStringLiteral("App %1").arg(pid)));
    // Each of the 50 applications gets 10 windows. For i = 57 the owner is 200 + 7 = 207, the
    // desktop 1 + 1 = 2 and the position (10, 20). The numbered titles differ, so merging
    // duplicates cannot lower the count.
    for (std::uint32_t i = 0; i < 500; ++i)
        server.list.push_back(FakeWindowServer::window(1000 + i, 200 + pid_t(i % 50), QStringLiteral("Window %1").arg(i), 1 + i % 4,
                                                       QRect(int(i % 7) * 10, int(i % 5) * 10, 640, 480)));
    // Some applications end while the list is read: their windows stay in this read, unowned.
    server.afterNextRead = [&] {
        for (pid_t pid = 200; pid < 210; ++pid)
            workspace.endApp(pid);
    };
    manager->refresh();
    scheduler.runPending();
    std::int64_t total = 0;
    for (const auto& g : manager->appGroups.get())
        total += g.totalWindows();
    // Ten ended applications with 10 windows each take 100 away from 500, and 40 of the 50 groups
    // remain.
    EXPECT_EQ(total, 400);
    EXPECT_EQ(manager->appGroups.get().size(), 40u);
    EXPECT_EQ(manager->getAllSpaces(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST_F(WindowManagerFixture, DesktopsFullScreenAndSwitching)
{
    addApp(100, "org.example.Player", "Player");
    auto full = FakeWindowServer::window(9, 100, QStringLiteral("film"), 3, QRect(0, 0, 1920, 1080));
    full.fullScreen = true;
    auto sticky = FakeWindowServer::window(10, 100, QStringLiteral("sticky"));
    sticky.onAllSpaces = true;
    server.list = {full, sticky};
    const auto displays = manager->getSpacesByDisplay();
    ASSERT_EQ(displays.size(), 1u);
    ASSERT_EQ(displays[0].spaces.size(), 4u);
    // A full-screen window on desktop 3 does not rename the desktop in this list.
    EXPECT_EQ(displays[0].spaces[2].displayName(), QStringLiteral("Desktop 3"));
    EXPECT_EQ(manager->displayUUID(3), QStringLiteral("screen"));
    EXPECT_FALSE(manager->displayUUID(9));
    // A window shown on all desktops is reported with the full list of them, not with the one it
    // was created on.
    EXPECT_EQ(manager->querySpaces(10), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    // The identifier carries an extra "#x" and must still lead to the application that owns the
    // full-screen window.
    const auto fullScreen = manager->fullScreenSpace(0, QStringLiteral("org.example.Player#x"));
    ASSERT_TRUE(fullScreen);
    EXPECT_EQ(fullScreen->spaceID, 3u);
    EXPECT_EQ(fullScreen->ownerName, QStringLiteral("Player"));

    std::vector<SpaceSwitchOutcome> outcomes;
    auto collect = [&](SpaceSwitchOutcome o) { outcomes.push_back(o); };
    manager->switchToSpaceSafe(1, collect);
    manager->switchToSpaceSafe(3, collect);
    manager->switchToSpaceSafe(9, collect);
    // From here the fake accepts a switch without carrying it out, so the request for desktop 2
    // can end only by running out of time.
    server.switchApplies = false;
    manager->switchToSpaceSafe(2, collect);
    // The two steps bracket the 600 ms limit: at 0.55 s only the first three requests have
    // reported, at 0.65 s the fourth has given up.
    scheduler.advance(0.55);
    EXPECT_EQ(outcomes.size(), 3u);
    scheduler.advance(0.1);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[0].reason, QStringLiteral("already_on_target"));
    EXPECT_EQ(outcomes[1], (SpaceSwitchOutcome{true, SpaceSwitchMethod::cgs, QStringLiteral("direct_switch_ok")}));
    EXPECT_EQ(outcomes[2].reason, QStringLiteral("display_not_found_for_fallback"));
    EXPECT_EQ(outcomes[3], (SpaceSwitchOutcome{false, SpaceSwitchMethod::cgs, QStringLiteral("direct_switch_timeout")}));

    // Without a window manager there are no desktops to show.
    server.windowManager = false;
    EXPECT_TRUE(manager->getSpacesByDisplay().empty());
    // Desktops are numbered from 1, which leaves 0 free to mean that there is none.
    EXPECT_EQ(manager->currentSpaceID(), 0u);
}

namespace {

// A panel that remembers how its switch ended.
struct RecordedPanel {
    QString display;
    QString label;
    std::string ending; // "", "fade" or "close"
};

// Writes how the panel ended into a record it does not own, so the test can still read it after
// the manager has destroyed the panel. The record must outlive the panel.
class RecordingPanel final : public SpaceFeedbackPanel {
public:
    explicit RecordingPanel(RecordedPanel& record) : record_(record) {}
    ~RecordingPanel() override
    {
        // A panel destroyed without a fade or a close leaves its own mark, so that a forgotten
        // ending shows up as a failed comparison.
        if (record_.ending.empty())
            record_.ending = "dropped";
    }
    void fadeOutAndClose() override { record_.ending = "fade"; }
    void close() override { record_.ending = "close"; }

private:
    RecordedPanel& record_;
};

} // namespace

TEST_F(WindowManagerFixture, ASwitchShowsTheDesktopsNameUntilItIsConfirmedOrGivenUp)
{
    // Each panel holds a reference to its record. Adding at the end of a deque leaves existing
    // elements in place, while a growing vector could move them and leave earlier panels with
    // dangling references.
    std::deque<RecordedPanel> panels;
    manager->showSpaceFeedback = [&](const QString& display, const QString& label) {
        panels.push_back({display, label, {}});
        return std::make_unique<RecordingPanel>(panels.back());
    };
    // Names belong to desktops by position: the first to desktop 1, the blank one to desktop 2,
    // the one with a line break to desktop 3.
    workspace.publishedSpaceNames = {QStringLiteral("Mail"), QStringLiteral("  "), QStringLiteral("Code\nReview")};
    std::vector<SpaceSwitchOutcome> outcomes;
    auto collect = [&](SpaceSwitchOutcome o) { outcomes.push_back(o); };

    manager->switchToSpaceSafe(3, collect); // confirmed at once
    server.switchApplies = false;
    manager->switchToSpaceSafe(2, collect); // never shown: given up after 600 ms
    scheduler.advance(0.55);
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[1].ending, "") << "shown while the switch is waited for";
    scheduler.advance(0.1);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(panels[0].display, QStringLiteral("screen"));
    EXPECT_EQ(panels[0].label, QStringLiteral("Code Review")) << "the published name, on one line";
    EXPECT_EQ(panels[0].ending, "fade");
    EXPECT_EQ(panels[1].label, QStringLiteral("Desktop 2")) << "a blank name: the numbered one";
    EXPECT_EQ(panels[1].ending, "close");

    // A desktop on no display and the desktop already shown make none.
    server.switchApplies = true;
    manager->switchToSpaceSafe(9, collect);
    manager->switchToSpaceSafe(3, collect);
    // The switch to 2 never took effect, so desktop 3 is still the current one and asking for it
    // again shows nothing new.
    EXPECT_EQ(panels.size(), 2u);
    EXPECT_EQ(manager->spaceLabel(1), QStringLiteral("Mail"));
    workspace.publishedSpaceNames.clear();
    // With the published names gone, the label falls back to the number at once.
    EXPECT_EQ(manager->spaceLabel(4), QStringLiteral("Desktop 4"));
}

TEST_F(WindowManagerFixture, ActionsReachTheRightWindowOnly)
{
    addApp(100, "org.example.Editor", "Editor");
    server.list = {FakeWindowServer::window(1, 100, QStringLiteral("a")), FakeWindowServer::window(2, 100, QStringLiteral("b"))};
    // Only the id and the owner are filled in; closing needs nothing else from the item.
    WindowItem first;
    first.id = 1;
    first.ownerPID = 100;
    manager->closeWindow(first);
    EXPECT_EQ(server.closeRequests, (std::vector<std::pair<std::uint32_t, pid_t>>{{1, 100}}));
    scheduler.advance(0.5);
    EXPECT_EQ(server.windowReads, 1); // the list follows half a second later

    // A window id now owned by another process is not focused.
    EXPECT_FALSE(manager->focusWindow(2, 555));
    EXPECT_TRUE(manager->focusWindow(2, 100));
    EXPECT_EQ(manager->firstVisibleWindowID(100), 2u);
    manager->forceQuitInstance(AppInstance{100, QStringLiteral("Editor"), QStringLiteral("org.example.Editor"), {}, {}, 0});
    EXPECT_EQ(workspace.forceTerminateRequests, (std::vector<pid_t>{100}));
    // The test's own process: the count stays at 1, so the manager declines to end the program it
    // runs in.
    manager->killInstance(AppInstance{::getpid(), {}, {}, {}, {}, 0});
    EXPECT_EQ(workspace.forceTerminateRequests.size(), 1u);
}

// Success, failure and a switch across desktops each pass through a gate of their own. The call at
// 2.0 s shows that a gate opens again at exactly two seconds.
TEST_F(WindowManagerFixture, SwitchRecordsPassOncePerTwoSeconds)
{
    std::vector<ActivityHistoryEvent> events;
    manager->recordWindowFocus(QStringLiteral("a"), QStringLiteral("A"), true, false); // no recorder: gate still taken
    manager->activityHistoryRecorder = [&](const ActivityHistoryEvent& e) { events.push_back(e); };
    manager->recordWindowFocus(QStringLiteral("a"), QStringLiteral("A"), true, false);
    // A failure is recorded right after a success for the same window, because the two do not
    // share a gate. It becomes event 0.
    manager->recordWindowFocus(QStringLiteral("a"), QStringLiteral("A"), false, false);
    scheduler.advance(2.0);
    manager->recordWindowFocus(QStringLiteral("a"), QStringLiteral("A"), true, true);
    // Passes although the cross-desktop switch was recorded at the same moment, and becomes event
    // 2.
    manager->recordWindowFocus(QStringLiteral("a"), QStringLiteral("A"), true, false);
    manager->recordSpaceSwitch(true);
    manager->recordSpaceSwitch(false);
    // Repeats the success recorded two calls earlier without time passing, so it is held back and
    // the total stays at five.
    manager->recordSpaceSwitch(true);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].action, ActivityHistoryEvent::Action::windowFocusFailed);
    EXPECT_EQ(events[1].reasonCode, ActivityHistoryEvent::ReasonCode::crossSpaceWindow);
    EXPECT_EQ(events[2].message, QStringLiteral("Window switched — A"));
    EXPECT_EQ(events[3].action, ActivityHistoryEvent::Action::windowMoved);
    EXPECT_EQ(events[4].message, QStringLiteral("Desktop switch failed"));
}

TEST(X11WindowServerTitles, TitlesStayOneLine)
{
    // Each control character turns into one space and runs are not shortened, so "\r\t" leaves
    // two.
    EXPECT_EQ(EwmhReader::oneLineTitle(QStringLiteral("a\nb\r\tc")), QStringLiteral("a b  c"));
    // The byte 0xff is not valid UTF-8. Qt decodes it to the replacement character, written here
    // as ef bf bd, and the cleaning must leave that alone.
    EXPECT_EQ(EwmhReader::oneLineTitle(QString::fromUtf8("ok\xff")), QString::fromUtf8("ok\xef\xbf\xbd"));
}
