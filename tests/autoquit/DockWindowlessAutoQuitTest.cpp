/*
 * Checks the rule that quits an application some time after its last standard window closes, and
 * the helper that decides which windows count as standard. The tests change the fake workspace's
 * windows, run a pass to its end, move the manual scheduler ahead and run the next pass, since a
 * countdown is acted on only when a pass looks at it. What a pass learned is kept in the engine's
 * maps, so the order of window changes, passes and time steps is what is being tested. The
 * presence tests at the end mostly call the helper directly with prepared window lists and flags.
 */
#include "autoquit/DockWindowlessAutoQuit.h"

#include "AutoQuitEngineTestSupport.h"
#include "support/FakeProcessTable.h"
#include "support/LogCapture.h"

#include <functional>
#include <map>
#include <string>

using namespace orvo;
using namespace orvo::test;
using Kind = WorkspaceWindow::Kind;

namespace {

const QString kViewer = QStringLiteral("org.example.Viewer");
constexpr pid_t kViewerPid = 50;

// Builds a window that counts as standard by default: normal kind, 400 by 300, on space 1, which
// the presence test passes as the current space.
WorkspaceWindow windowOf(pid_t pid, QRect geometry = QRect(0, 0, 400, 300), Kind kind = Kind::normal)
{
    WorkspaceWindow w;
    // The id comes from owner and width alone, so pid 50 with width 400 gives 50 * 16 + 400 =
    // 1200. Two windows of one process need different widths to have different ids.
    w.id = std::uint32_t(pid) * 16 + std::uint32_t(geometry.width());
    w.pid = pid;
    w.kind = kind;
    w.geometry = geometry;
    w.space = 1;
    return w;
}

class DockWindowlessAutoQuitTest : public AutoQuitEngineFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the engine and monitor dereferenced below have to
        // exist by then.
        AutoQuitEngineFixture::SetUp();
        settings->enableDockWindowlessAutoQuit = true;
        dock = std::make_unique<DockWindowlessAutoQuit>(*engine, *monitor, decision, workspace, scheduler);
        addApp(kViewerPid, kViewer, {.name = QStringLiteral("Viewer")});
    }
    void TearDown() override
    {
        // Moves the clock a minute on while the pass object still exists, so that work scheduled
        // within that time runs before its owner is destroyed.
        scheduler.advance(60);
        // Destroyed before the base fixture's teardown, since it was constructed from that
        // fixture's engine and monitor.
        dock.reset();
        AutoQuitEngineFixture::TearDown();
    }

    // One dock-windowless pass over the listed applications, run to its end.
    void dockPass()
    {
        // The pass is a coroutine that may wait on the manual scheduler, so time has to be moved
        // for it to finish: at most 200 steps of 0.05 s, or 10 s of engine time. A pass that
        // finishes at once moves no time, which keeps the tests' countdown sums exact.
        TaskResult<bool> done(runDockPass());
        for (int i = 0; i < 200 && !done.isDone(); ++i)
            scheduler.advance(0.05);
        // A failed ASSERT returns from this helper only; the calling test carries on with the
        // failure recorded.
        ASSERT_TRUE(done.isDone()) << "the pass did not end";
    }
    // Wraps the pass in a task with a value, which is what TaskResult<bool> holds; the callers
    // look at whether it is done, not at the value.
    QCoro::Task<bool> runDockPass()
    {
        co_await dock->processDockWindowlessApps(monitor->runningApps.get());
        co_return true;
    }
    // The viewer's window is seen and closes; the passes run until its countdown is up.
    void closeTheWindowAndWaitOutTheCountdown()
    {
        // Needs three passes: the first records that the application had a window, the second
        // finds it gone and starts the countdown, and the third, 2 s later, finds the countdown up
        // and decides on the quit.
        workspace.setWindows({windowOf(kViewerPid)});
        dockPass();
        workspace.setWindows({});
        dockPass();
        scheduler.advance(2.0);
        dockPass();
    }
    // Reduces each matching log line to its fixed beginning by cutting at the first semicolon and
    // then at the first full stop, so the tests don't depend on the details that follow. An
    // expected text must therefore contain neither character.
    QStringList dockLines(const LogCapture& logs) const
    {
        QStringList lines;
        for (const QString& line : logs.messages(QStringLiteral("AutoQuit")))
            if (line.startsWith(QLatin1String("[dock_windowless]")))
                lines << line.section(QLatin1Char(';'), 0, 0).section(QLatin1Char('.'), 0, 0);
        return lines;
    }

    std::unique_ptr<DockWindowlessAutoQuit> dock;
};

TEST_F(DockWindowlessAutoQuitTest, TheLastWindowClosedStartsACountdownThatQuitsTwoSecondsLater)
{
    LogCapture logs;
    workspace.setWindows({windowOf(kViewerPid)});
    dockPass();
    // This mark is the precondition for a later countdown: an application without it is left alone
    // however long it has no window.
    EXPECT_TRUE(engine->dockAppsSeenWithWindows.count(kViewer));

    workspace.setWindows({});
    dockPass();
    EXPECT_TRUE(engine->dockWindowlessSince.count(kViewer));
    // Half of the 2 s countdown: the pass here must leave the application running, and the next
    // one, at 1 + 1 = 2 s, must quit it.
    scheduler.advance(1.0);
    dockPass();
    EXPECT_FALSE(wasAskedToQuit(kViewerPid));
    scheduler.advance(1.0);
    dockPass();
    EXPECT_TRUE(wasAskedToQuit(kViewerPid));
    // Both records go with the quit, so a later launch under the same id has to show a window
    // again before it can be counted down.
    EXPECT_FALSE(engine->dockAppsSeenWithWindows.count(kViewer));
    EXPECT_FALSE(engine->dockWindowlessSince.count(kViewer));
    // The lists are compared whole, so this also proves that the pass halfway through the
    // countdown logged no line of its own.
    EXPECT_EQ(dockLines(logs), (QStringList{QStringLiteral("[dock_windowless] observed first standard window"),
                                            QStringLiteral("[dock_windowless] last standard window disappeared"),
                                            QStringLiteral("[dock_windowless] countdown elapsed"),
                                            QStringLiteral("[dock_windowless] auto-quit succeeded")}));
    ASSERT_FALSE(eventsFor(kViewer, Event::ReasonCode::noStandardWindowsRemain).empty());
}

// In use though its last window of its own kind closed (a dialog or a tool window has the focus):
// its countdown starts once it leaves the front, and a quit decided meanwhile is not made.
TEST_F(DockWindowlessAutoQuitTest, AWindowlessApplicationInFrontIsKeptUntilItLeavesTheFront)
{
    workspace.setWindows({windowOf(kViewerPid)});
    dockPass();
    workspace.activateApp(kViewerPid);
    workspace.setWindows({});
    // The passes fall at 0, 2.5 and 5 s, well beyond a 2 s countdown, so being in front is what
    // keeps the application here.
    for (int i = 0; i < 3; ++i) {
        dockPass();
        scheduler.advance(2.5);
    }
    EXPECT_FALSE(wasAskedToQuit(kViewerPid));
    EXPECT_FALSE(engine->dockWindowlessSince.count(kViewer));

    workspace.deactivateActiveApp();
    dockPass();
    EXPECT_TRUE(engine->dockWindowlessSince.count(kViewer)) << "the countdown starts when it leaves the front";
    scheduler.advance(2.0);
    // Back in front while its countdown is confirmed: the last look before the quit sees it.
    setRule(kViewer, [](AppConfig& c) { c.enableMicrophoneGuard = true; });
    // The microphone guard set just above gives the protection check a reason to ask this
    // question, and the hook uses that moment to change the front application in the middle of the
    // pass.
    resources->onMicrophoneQuestion = [&] { workspace.activateApp(kViewerPid); };
    dockPass();
    EXPECT_FALSE(wasAskedToQuit(kViewerPid));
    // The countdown is dropped rather than paused, so time already waited is not carried over.
    EXPECT_FALSE(engine->dockWindowlessSince.count(kViewer));
}

TEST_F(DockWindowlessAutoQuitTest, NeverSeenWithAWindowOrBackWithinTwoSecondsIsNeverQuit)
{
    LogCapture logs;
    for (int i = 0; i < 3; ++i) {
        dockPass();
        scheduler.advance(2.5);
    }
    EXPECT_FALSE(wasAskedToQuit(kViewerPid));
    // Three passes found no window, yet the line appears once: the message is not repeated at
    // every pass.
    EXPECT_EQ(dockLines(logs).count(QStringLiteral("[dock_windowless] app has no standard window, but no prior visible window was observed")), 1);

    workspace.setWindows({windowOf(kViewerPid)});
    dockPass();
    workspace.setWindows({});
    dockPass();
    // At 1.5 s the countdown still has 0.5 s to go when the window returns. The later pass, 4.5 s
    // after the closing, would quit if the old start time had survived.
    scheduler.advance(1.5);
    workspace.setWindows({windowOf(kViewerPid)});
    dockPass();
    scheduler.advance(3);
    dockPass();
    EXPECT_FALSE(wasAskedToQuit(kViewerPid));
    EXPECT_TRUE(dockLines(logs).contains(QStringLiteral("[dock_windowless] standard window restored")));
}

TEST_F(DockWindowlessAutoQuitTest, FullScreenOwnersAreNotEligibleAndGuardsDeferTheQuitByFiveSeconds)
{
    WorkspaceWindow full = windowOf(kViewerPid, QRect(0, 0, 1920, 1080));
    full.fullScreen = true;
    workspace.setWindows({full});
    dockPass();
    // A full-screen window does not set the seen mark, so closing it could not start a countdown
    // either.
    EXPECT_FALSE(engine->dockAppsSeenWithWindows.count(kViewer));

    // A guarded application that plays is deferred, then quit at the first pass after it stopped.
    setRule(kViewer, [](AppConfig& rule) { rule.enableAudioGuard = true; });
    // The override below captures this by reference, so clearing it later changes the answer of
    // the next protection check without setting a new override.
    bool sounding = true;
    decision.testingMediaStateOverride = [&](const AppInfo&) -> std::optional<ProtectionDecision::MediaState> {
        return sounding ? ProtectionDecision::MediaState::playingAudio(QStringLiteral("test")) : ProtectionDecision::MediaState::idle();
    };
    closeTheWindowAndWaitOutTheCountdown();
    EXPECT_FALSE(wasAskedToQuit(kViewerPid));
    EXPECT_TRUE(engine->protectedBundleIds->count(kViewer));
    EXPECT_TRUE(engine->dockWindowlessProtectionRetryAfter.count(kViewer));
    sounding = false;
    // The retry time counts from the pass that deferred the quit. At 4 s the application is
    // already silent but is not looked at again; at 4 + 1 = 5 s it is, and goes.
    scheduler.advance(4.0);
    dockPass();
    EXPECT_FALSE(wasAskedToQuit(kViewerPid)) << "retried before the 5 s were up";
    scheduler.advance(1.0);
    dockPass();
    EXPECT_TRUE(wasAskedToQuit(kViewerPid));
}

// A terminal whose last window went may still run a job, which quitting it would end: it is kept,
// with or without a rule, while the job runs, and quit at the first retry after the job ended.
TEST_F(DockWindowlessAutoQuitTest, ATerminalWhoseWindowWentIsKeptWhileItRunsAJob)
{
    FakeProcessTable table;
    const QString terminal = QStringLiteral("org.example.Term");
    constexpr pid_t kTerm = 61;
    // The start time is the one the fake workspace gives this pid by default, so both fakes
    // describe the same process. The job added next is tied to the terminal through 261.
    table.addTerminal(kTerm, 261, FakeWorkspace::defaultStartTime(kTerm));
    table.addJob(361, 261, QStringLiteral("make"));
    addApp(kTerm, terminal, {.name = QStringLiteral("Term"), .executableURL = QStringLiteral("/usr/bin/xterm")});

    workspace.setWindows({windowOf(kTerm)});
    dockPass();
    workspace.setWindows({});
    dockPass();
    scheduler.advance(2.0);
    dockPass();
    EXPECT_FALSE(wasAskedToQuit(kTerm));
    ASSERT_TRUE(engine->protectionReasons->count(terminal));
    // Compares the whole set, so the job must be the sole reason: no rule was set for this
    // application, and no guard may be credited.
    EXPECT_EQ(engine->protectionReasons->at(terminal), ProtectionReasonSet{ProtectionReason::terminalJob});

    // Only the job ends; the terminal's own entry stays. The 5 s that follow are the same retry
    // delay as for a guarded application.
    table.processes.erase(361);
    scheduler.advance(5.0);
    dockPass();
    EXPECT_TRUE(wasAskedToQuit(kTerm));
}

// Each guard of the rule table, on alone, brings its application under the protection check in the
// full pass and in the windowless pass: busy as that guard sees it, the application is kept by both.
class EachGuardTest : public DockWindowlessAutoQuitTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(EachGuardTest, AloneKeepsItsBusyApplicationInBothPasses)
{
    using MediaState = ProtectionDecision::MediaState;
    // Stays empty unless the audio or video row fills it, so for the other guards the override
    // reports no media state and their own fake has to supply the activity.
    std::optional<MediaState> media;
    decision.testingMediaStateOverride = [&](const AppInfo&) { return media; };
    // How each guard's activity is made. A guard added to the table needs a row here.
    const std::map<std::string, std::function<void()>> busy{
        {"enableDownloadGuard", [&] { disk->downloadRate[kViewerPid] = 1 << 30; }},
        {"enableUploadGuard", [&] { disk->uploadRate[kViewerPid] = 1 << 30; }},
        {"enableAudioGuard", [&] { media = MediaState::playingAudio(QStringLiteral("test")); }},
        {"enableVideoGuard", [&] { media = MediaState::playingVideo(QStringLiteral("test")); }},
        {"enableMicrophoneGuard", [&] { resources->processes = {{kViewerPid, std::nullopt}}; }},
        {"enableCameraGuard", [&] { resources->cameraInUse = true; }},
    };
    // Equal sizes here and the key lookup below work together: a guard added to the table fails
    // every instance until it has a row, even those for the older guards.
    ASSERT_EQ(busy.size(), kAppGuards.size());
    const AppGuard& guard = kAppGuards.at(GetParam());
    SCOPED_TRACE(guard.key);
    ASSERT_TRUE(busy.count(guard.key)) << "no way to make this guard's activity";
    // Sets the one flag through the table's member pointer, so the check of hasAnyGuard that
    // follows proves that this guard alone is enough to count.
    setRule(kViewer, [&](AppConfig& rule) { rule.*guard.flag = true; });
    ASSERT_TRUE(settings->config(kViewer)->hasAnyGuard());
    busy.at(guard.key)();

    pass();
    wait(901);
    pass();
    EXPECT_FALSE(wasAskedToQuit(kViewerPid)) << "quit by the full pass while busy";
    EXPECT_TRUE(engine->protectedBundleIds->count(kViewer));

    // Cleared because the full pass has just filled it; otherwise the last expectation could be
    // met by that leftover entry instead of by the windowless pass.
    engine->protectedBundleIds = {};
    closeTheWindowAndWaitOutTheCountdown();
    EXPECT_FALSE(wasAskedToQuit(kViewerPid)) << "quit by the windowless pass while busy";
    EXPECT_TRUE(engine->protectedBundleIds->count(kViewer));
}

// The range excludes its end, so the indexes run from 0 to size - 1 and follow the table as it
// grows. Keys serve as test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(DockWindowlessAutoQuitTest, EachGuardTest, ::testing::Range(std::size_t(0), kAppGuards.size()),
                         [](const auto& info) { return std::string(kAppGuards.at(info.param).key); });

TEST(StandardWindowPresenceTest, TheWindowListCountsOnlyApplicationAndDialogWindowsOfSize)
{
    auto at = [](pid_t pid, QRect geometry, Kind kind = Kind::normal, bool hidden = false, std::uint64_t space = 1) {
        WorkspaceWindow w = windowOf(pid, geometry, kind);
        w.hidden = hidden;
        w.space = space;
        return w;
    };
    // The first two windows miss the limits of 120 by 80 by one pixel each, and pid 5 meets them
    // exactly. The final argument, 1, is the current space.
    const auto table = StandardWindowPresence::windowServerPresenceByPID(
        {
            at(1, QRect(0, 0, 119, 300)),                     // too narrow
            at(2, QRect(0, 0, 300, 79)),                      // too low
            at(3, QRect(0, 0, 300, 300), Kind::other),        // a dock or panel
            at(4, QRect()),                                   // no readable frame
            at(5, QRect(0, 0, 120, 80)),                      // on screen
            at(6, QRect(0, 0, 300, 300), Kind::dialog, true), // minimized
            at(7, QRect(0, 0, 300, 300), Kind::normal, false, 2), // another space
            at(8, QRect(0, 0, 300, 300), Kind::normal, false, 0), // every space
            at(0, QRect(0, 0, 300, 300)),                     // no owner
        },
        1);
    using P = WindowServerWindowPresence;
    // Rejected windows leave no entry at all, rather than an entry with false flags. In the pairs
    // below, the first flag says that a window counts and the second that one is off screen,
    // either minimized or on another space; space 0 counts as on screen.
    EXPECT_EQ(table.size(), 4u);
    EXPECT_EQ(table.at(5), (P{true, false}));
    EXPECT_EQ(table.at(6), (P{true, true}));
    EXPECT_EQ(table.at(7), (P{true, true}));
    EXPECT_EQ(table.at(8), (P{true, false}));

    AppInfo app(5, QStringLiteral("org.example.A"), QStringLiteral("A"));
    // Windows of an application's other processes count as its own: pid 5 gives {true, false}, pid
    // 6 gives {true, true}, and the two combine to {true, true}. The values -1 and 0 match no
    // entry and change nothing.
    app.secondaryPids = {-1, 0, 6};
    EXPECT_EQ(StandardWindowPresence::windowServerPresence(app, table), (P{true, true}));

    using AX = StandardWindowPresence::AccessibilityWindow;
    // A window that tells nothing about itself is taken as standard, which errs towards keeping
    // the application. A system dialog passes even at 10 by 10, a plain dialog of that size does
    // not, and an unknown role fails even at 500 by 500.
    EXPECT_TRUE(StandardWindowPresence::isStandardAccessibilityWindow(AX{std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_TRUE(StandardWindowPresence::isStandardAccessibilityWindow(AX{QStringLiteral("AXWindow"), QStringLiteral("AXSystemDialog"), QRect(0, 0, 10, 10)}));
    EXPECT_FALSE(StandardWindowPresence::isStandardAccessibilityWindow(AX{QStringLiteral("AXWindow"), QStringLiteral("AXDialog"), QRect(0, 0, 10, 10)}));
    EXPECT_FALSE(StandardWindowPresence::isStandardAccessibilityWindow(AX{QStringLiteral("AXUnknown"), std::nullopt, QRect(0, 0, 500, 500)}));
    EXPECT_FALSE(StandardWindowPresence::isStandardAccessibilityWindow(AX{QStringLiteral("AXUnknown"), std::nullopt, std::nullopt}));

    // The match disregards a suffix after "#" and the case of letters, but it needs a known id:
    // ending in "Terminal", as the last one does, is not enough.
    for (const char* terminal : {"com.apple.Terminal#work", "com.googlecode.ITerm2"})
        EXPECT_TRUE(StandardWindowPresence::isTerminalApp(AppInfo(9, QString::fromLatin1(terminal), QStringLiteral("T")))) << terminal;
    EXPECT_FALSE(StandardWindowPresence::isTerminalApp(AppInfo(9, QStringLiteral("org.gnome.Terminal"), QStringLiteral("T"))));
}

TEST_F(DockWindowlessAutoQuitTest, ATerminalWithoutAccessIsKeptAndSaysSo)
{
    LogCapture logs;
    // Without accessibility access the terminal's windows can't be examined, so the answer is yes
    // even with empty presence flags, and the log says why.
    workspace.trusted = false;
    AppInfo terminal(60, QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal"));
    EXPECT_TRUE(dock->presence().hasStandardWindow(terminal, {}));
    EXPECT_TRUE(logs.messages(QStringLiteral("AutoQuit")).contains(QStringLiteral("terminal window check inconclusive via AX for Terminal; keeping app alive")));
    workspace.trusted = true;
    // Trusted: none of its windows is standard, but one is off screen.
    EXPECT_TRUE(dock->presence().hasStandardWindow(terminal, {true, true}));
    // With access, a listed window on screen is not enough by itself: accessibility could have
    // shown it as standard and did not, so the terminal counts as windowless.
    EXPECT_FALSE(dock->presence().hasStandardWindow(terminal, {true, false}));
}

} // namespace
