/*
 * Checks that the lock brings a full-screen video back to the front when another application or
 * space takes its place, and that it lets go once the video no longer qualifies. A fake workspace
 * supplies applications, windows and spaces, while a manual scheduler holds both posted handlers
 * and the debounce, so a test decides when an event arrives and when the wait ends. The usual path
 * is to activate the player, which arms a target, then move away, advance past the debounce and
 * read the switch and activation requests the workspace recorded. Whether an application is
 * playing comes from a set of pids instead of real media detection. The last test leaves the fakes
 * and looks for full-screen spaces on a private X display.
 */
#include "protection/FullScreenVideoLockManager.h"

#include "platform/DesktopEntryIndex.h"
#include "platform/proc/LinuxProcessTable.h"
#include "platform/x11/X11Workspace.h"
#include "protection/ProtectionDecision.h"
#include "settings/UserSettings.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;
using MediaState = ProtectionDecision::MediaState;

namespace {

const QString kVideoPlayer = QStringLiteral("org.example.Player");
const QString kEditor = QStringLiteral("org.example.Editor");
constexpr pid_t kPlayerPid = 20;
constexpr pid_t kEditorPid = 21;
// In seconds. The tests step to 0.01 s on either side of it, so a changed delay in the lock has to
// be matched here.
constexpr double kDebounce = 0.18;

// A video player in full screen on space 2, an editor on space 1, the lock over both.
class FullScreenVideoLockManagerTest : public ::testing::Test {
protected:
    // The workspace is filled and space 2 shown before monitoring starts, so the lock begins with
    // the video in view. The settings object is shared with the decision and the lock, which lets
    // a test flip an option later through the same pointer.
    void SetUp() override
    {
        decision.setSettings(settings);
        // Reads the set at each call, so a test starts or pauses a video just by editing
        // `playing`. The key is the pid, not the bundle identifier: a relaunched player has to be
        // entered under its new pid.
        decision.testingMediaStateOverride = [this](const AppInfo& app) -> std::optional<MediaState> {
            return playing.count(app.id) ? MediaState::playingVideo(QStringLiteral("test")) : MediaState::idle();
        };
        workspace.addApp({.pid = kPlayerPid, .bundleIdentifier = kVideoPlayer, .name = QStringLiteral("Player")});
        workspace.addApp({.pid = kEditorPid, .bundleIdentifier = kEditor, .name = QStringLiteral("Editor")});
        workspace.setWindows({window(kPlayerPid, 2, true), window(kEditorPid, 1, false)});
        workspace.setCurrentSpace(2);
        lock.settings = settings;
        lock.smartGuardManager = &decision;
        lock.startMonitoring();
    }

    // The id is derived from the pid to keep windows apart: pid 20 gives 320, pid 21 gives 336.
    static WorkspaceWindow window(pid_t pid, std::uint64_t space, bool fullScreen)
    {
        WorkspaceWindow w;
        w.id = std::uint32_t(pid) * 16;
        w.pid = pid;
        w.fullScreen = fullScreen;
        w.geometry = fullScreen ? QRect(0, 0, 1920, 1080) : QRect(40, 40, 800, 600);
        w.space = space;
        return w;
    }

    // Focus moves to the application and the handlers this posts run.
    void activate(pid_t pid)
    {
        // Running what is pending does not let the debounce elapse: a reclaim started here still
        // waits until a test advances the clock.
        workspace.activateApp(pid);
        scheduler.runPending();
    }
    void showSpace(std::uint64_t space)
    {
        // Setting the space alone leaves the change event queued; tests that want the activation
        // handled first call setCurrentSpace directly.
        workspace.setCurrentSpace(space);
        scheduler.runPending();
    }

    ManualScheduler scheduler;
    FakeWorkspace workspace;
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    ProtectionDecision decision;
    std::set<std::int32_t> playing{kPlayerPid};
    // Declared last so that it is destroyed first, while the workspace, scheduler and decision it
    // holds pointers to still exist.
    FullScreenVideoLockManager lock{&workspace, &scheduler};
};

TEST_F(FullScreenVideoLockManagerTest, AnotherApplicationOffTheVideoSpaceBringsTheVideoBackOnceAfterTheDebounce)
{
    LogCapture logs;
    activate(kPlayerPid);
    ASSERT_TRUE(lock.currentTarget.get());
    const FullScreenVideoLockTarget armed = *lock.currentTarget.get();
    EXPECT_EQ(armed, (FullScreenVideoLockTarget{kPlayerPid, kVideoPlayer, 2, QStringLiteral("1920x1080+0+0"), QStringLiteral("Player")}));

    // The user goes to space 1 and the editor; a second activation 100 ms later replaces the wait.
    workspace.setCurrentSpace(1); // not delivered yet: the activation comes first
    activate(kEditorPid);
    EXPECT_TRUE(lock.hasPendingReclaim());
    scheduler.advance(0.1);
    activate(kEditorPid);
    // The second activation came at 0.10 s, so the reclaim is due at 0.28 s. This step ends at
    // 0.27 s; a first wait left running would have fired at 0.18 s and shown up in the requests.
    scheduler.advance(kDebounce - 0.01);
    EXPECT_TRUE(workspace.spaceSwitchRequests.empty());
    scheduler.advance(0.02);
    EXPECT_EQ(workspace.spaceSwitchRequests, std::vector<std::uint64_t>{2});
    EXPECT_EQ(workspace.activateRequests, std::vector<pid_t>{kPlayerPid});
    EXPECT_FALSE(lock.isReclaiming());
    EXPECT_TRUE(logs.messages(QStringLiteral("FullScreenVideoLock"))
                    .contains(QStringLiteral("reclaiming Player pid=20 space=2 reason=fullscreen_stolen_after_activation")));

    // Within the cool-down a hand-made space change is ignored, and an activation only publishes.
    showSpace(1);
    activate(kEditorPid);
    // Far longer than the debounce, so a reclaim wrongly scheduled by either event would have run
    // by now and made a second request.
    scheduler.advance(1);
    EXPECT_EQ(workspace.spaceSwitchRequests.size(), 1u);
}

TEST_F(FullScreenVideoLockManagerTest, WhatLeavesTheTargetAloneAndWhatClearsIt)
{
    LogCapture logs;
    activate(kPlayerPid);
    ASSERT_TRUE(lock.currentTarget.get());

    // The video space is still shown: no reclaim.
    activate(kEditorPid);
    EXPECT_FALSE(lock.hasPendingReclaim());

    // Another instance of the player (same bundle identifier) is no theft either.
    workspace.addApp({.pid = 30, .bundleIdentifier = kVideoPlayer, .name = QStringLiteral("Player")});
    workspace.switchToSpace(1); // shown without a space-change event
    // The fake records the test's own switch as a request as well. It is removed so that the check
    // at the end counts only what the lock asked for.
    workspace.spaceSwitchRequests.clear();
    activate(30);
    EXPECT_FALSE(lock.hasPendingReclaim());

    // The video paused: the next activation of another application clears the target.
    playing.clear();
    activate(kEditorPid);
    EXPECT_FALSE(lock.currentTarget.get());
    EXPECT_TRUE(logs.messages(QStringLiteral("FullScreenVideoLock")).contains(QStringLiteral("cleared target reason=stale_target_after_activation")));

    // Switched off: nothing qualifies, so nothing is armed.
    playing = {kPlayerPid};
    // The player is playing again and still has its full-screen window, which leaves the setting
    // as the one reason not to arm.
    settings->enableFullScreenVideoLock = false;
    activate(kPlayerPid);
    EXPECT_FALSE(lock.currentTarget.get());
    scheduler.advance(1);
    EXPECT_TRUE(workspace.spaceSwitchRequests.empty());
}

TEST_F(FullScreenVideoLockManagerTest, ASpaceChangeAwayFromTheVideoReclaimsAndAFailedSwitchCoolsDownAllTheSame)
{
    LogCapture logs;
    activate(kPlayerPid);
    activate(kEditorPid); // space 2 still shown: nothing to do
    // The fake still records the request but reports failure. Activating the player follows only a
    // successful switch, so one space request and no activation are expected.
    workspace.switchSucceeds = false;
    showSpace(1);
    scheduler.advance(kDebounce + 0.01);
    EXPECT_EQ(workspace.spaceSwitchRequests, std::vector<std::uint64_t>{2});
    EXPECT_TRUE(workspace.activateRequests.empty());
    EXPECT_TRUE(logs.messages(QStringLiteral("FullScreenVideoLock"))
                    .contains(QStringLiteral("reclaim switch failed pid=20 space=2 method=cgs reason=switch_request_failed")));

    // The player left full screen: the next space change clears the target.
    scheduler.advance(1);
    // Same pid, same space and still playing: losing full screen is the one thing that
    // disqualifies the target. Space 3 holds neither window, so the change is also no return to
    // the video.
    workspace.setWindows({window(kPlayerPid, 2, false), window(kEditorPid, 1, false)});
    showSpace(3);
    EXPECT_FALSE(lock.currentTarget.get());
    EXPECT_TRUE(logs.messages(QStringLiteral("FullScreenVideoLock"))
                    .contains(QStringLiteral("cleared target reason=target_no_longer_eligible_after_space_change")));
}

TEST_F(FullScreenVideoLockManagerTest, TheVideoApplicationRelaunchedIsFollowedByItsBundleIdentifier)
{
    activate(kPlayerPid);
    workspace.endApp(kPlayerPid);
    workspace.addApp({.pid = 40, .bundleIdentifier = kVideoPlayer, .name = QStringLiteral("Player")});
    playing = {40};
    workspace.setWindows({window(40, 2, true), window(kEditorPid, 1, false)});
    workspace.setCurrentSpace(1);
    activate(kEditorPid);
    ASSERT_TRUE(lock.currentTarget.get());
    // The target was armed with pid 20, which has ended. The activation of the editor must move it
    // to the running instance before the reclaim, or the request would go to a dead process.
    EXPECT_EQ(lock.currentTarget.get()->pid, 40);
    scheduler.advance(kDebounce + 0.01);
    EXPECT_EQ(workspace.activateRequests, std::vector<pid_t>{40});
}

// A real full-screen window on a real display is the video application's full-screen space.
TEST(FullScreenSpacesOnX11, AFullScreenWindowIsAFullScreenSpace)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    LinuxProcessTable table;
    DesktopEntryIndex index(QStringList{});
    // The index has no entries, so the last argument supplies an application name, the same one
    // for whatever pid is asked about.
    auto workspace = X11Workspace::open({display->name(), &index, &table, [](pid_t) { return std::optional<QString>(QStringLiteral("test")); }});
    ASSERT_TRUE(workspace);
    auto full = startTestWindowApp({QStringLiteral("--fullscreen")});
    auto plain = startTestWindowApp({});
    ASSERT_TRUE(full->isReady() && plain->isReady());
    FullScreenSpaces spaces(*workspace);
    // The window's state reaches the workspace through X events, so being ready is not enough; the
    // event loop runs until the space appears.
    ASSERT_TRUE(runEventsUntil([&] { return spaces.fullScreenSpace(full->pid(), std::nullopt).has_value(); }));
    const auto space = *spaces.fullScreenSpace(full->pid(), std::nullopt);
    EXPECT_EQ(space.spaceID, 1u);
    EXPECT_EQ(space.displayUUID, QStringLiteral("1280x800+0+0"));
    EXPECT_EQ(space.ownerPID, full->pid());
    EXPECT_TRUE(spaces.isShowing(space));
    // The plain window is the control: being mapped on the same display does not make it a
    // full-screen space.
    EXPECT_FALSE(spaces.fullScreenSpace(plain->pid(), std::nullopt));
    EXPECT_EQ(spaces.fullScreenSpaces().size(), 1u);
}

} // namespace
