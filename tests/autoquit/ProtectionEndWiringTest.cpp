// The end of a protection as the running program wires it: the application state follows the
// now-playing source, the power locks and the sound server, and the engine judges again when one of
// them changes, so the quit follows the idle timeout from the end. Fake layers, virtual time.
#include "appcore/AppState.h"
#include "autoquit/AutoQuitEngine.h"
#include "settings/UserSettings.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/TestAppGraph.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {

const QString kPlayer = QStringLiteral("org.example.Player");
constexpr pid_t kPid = 7100;

struct Source {
    const char* name;
    // Makes the source protect the player, then ends that.
    std::function<void(TestAppGraph&)> protect;
    std::function<void(TestAppGraph&)> end;
};

void PrintTo(const Source& c, std::ostream* os) { *os << c.name; }

class ProtectionEndWiringTest : public ::testing::TestWithParam<Source> {};

// The player with audio and video guards on the fake desktop, its graph built once `protect` has
// made a source protect it, and started.
AppState& startPlayer(TestAppGraph& graph, FakeWorkspace& workspace, double quitTimeout, const std::function<void(TestAppGraph&)>& protect)
{
    workspace.addApp({.pid = kPid, .bundleIdentifier = kPlayer, .name = QStringLiteral("Player")});
    graph.layers.workspace = &workspace;
    graph.settings = std::make_shared<UserSettings>();
    graph.settings->quitTimeout = quitTimeout;
    AppConfig rule(kPlayer, QStringLiteral("Player"));
    rule.enableAudioGuard = true;
    rule.enableVideoGuard = true;
    graph.settings->updateConfig(rule);
    protect(graph);
    AppState& state = graph.build();
    state.startBackgroundServices();
    return state;
}

} // namespace

TEST_P(ProtectionEndWiringTest, TheEngineJudgesAgainWhenTheSourceChanges)
{
    const Source& c = GetParam();
    AppState::resetShared();
    ManualScheduler scheduler;
    FakeWorkspace workspace;
    {
        TestAppGraph graph;
        AppState& state = startPlayer(graph, workspace, 5, c.protect);
        scheduler.runPending();
        ASSERT_EQ(state.autoQuitEngine->protectedBundleIds.get(), std::set<QString>{kPlayer});

        // Within the now-playing answer's cache period, which the change empties too.
        scheduler.advance(1);
        c.end(graph);
        scheduler.advance(4.9);
        EXPECT_TRUE(workspace.terminateRequests.empty()) << "the idle clock starts when the protection ends";
        scheduler.advance(1);
        EXPECT_EQ(workspace.terminateRequests, std::vector<pid_t>{kPid}) << "not at the next 30-second safety net";
    }
    AppState::resetShared();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ProtectionEndWiringTest,
    ::testing::Values(
        Source{"APlayerPauses",
               [](TestAppGraph& g) {
                   MediaPlayer player;
                   player.busName = QStringLiteral("org.mpris.MediaPlayer2.player");
                   player.pid = kPid;
                   player.status = MediaPlayer::PlaybackStatus::playing;
                   player.rate = 1.0;
                   g.nowPlaying->player = player;
               },
               [](TestAppGraph& g) {
                   g.nowPlaying->player->status = MediaPlayer::PlaybackStatus::paused;
                   g.nowPlaying->playbackChanged.emit();
               }},
        Source{"APowerLockIsReleased",
               [](TestAppGraph& g) {
                   g.powerInhibitors->list = std::vector<PowerInhibitor>{
                       {{QStringLiteral("idle")}, QStringLiteral("Player"), QStringLiteral("playing video"), QStringLiteral("block"), 1000, kPid}};
               },
               [](TestAppGraph& g) {
                   g.powerInhibitors->list = std::vector<PowerInhibitor>{};
                   g.powerInhibitors->changed.emit();
               }},
        Source{"ASoundStreamEnds",
               [](TestAppGraph& g) {
                   g.audioServer->playing = {{.index = 3, .pid = kPid}};
                   g.audioServer->defaultOutputRunning = true;
               },
               [](TestAppGraph& g) {
                   g.audioServer->playing.clear();
                   g.audioServer->defaultOutputRunning = false;
                   g.audioServer->changed.emit();
               }}),
    [](const ::testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

// Four streams one after another, each a moment after the last: every one is seen to begin, so
// the idle clock starts at the end of the last of them, however many came before, and the quit
// follows the timeout from there.
TEST(ProtectionSequenceWiringTest, TheIdleClockStartsAtTheEndOfTheLastOfSeveralStreams)
{
    AppState::resetShared();
    ManualScheduler scheduler;
    FakeWorkspace workspace;
    {
        TestAppGraph graph;
        const auto play = [&](std::uint32_t index) {
            graph.audioServer->playing = {{.index = index, .pid = kPid}};
            graph.audioServer->defaultOutputRunning = true;
            graph.audioServer->changed.emit();
        };
        const auto stop = [&] {
            graph.audioServer->playing.clear();
            graph.audioServer->defaultOutputRunning = false;
            graph.audioServer->changed.emit();
        };
        AppState& state = startPlayer(graph, workspace, 10, [](TestAppGraph& g) {
            g.audioServer->playing = {{.index = 1, .pid = kPid}};
            g.audioServer->defaultOutputRunning = true;
        });
        scheduler.runPending();
        ASSERT_EQ(state.autoQuitEngine->protectedBundleIds.get(), std::set<QString>{kPlayer});

        for (std::uint32_t stream = 2; stream <= 4; ++stream) {
            scheduler.advance(5);
            stop();
            scheduler.advance(0.3);
            play(stream);
        }
        scheduler.advance(5);
        stop();
        scheduler.advance(9.9);
        EXPECT_TRUE(workspace.terminateRequests.empty()) << "the idle clock starts when the last stream ends";
        scheduler.advance(0.5);
        EXPECT_EQ(workspace.terminateRequests, std::vector<pid_t>{kPid});
    }
    AppState::resetShared();
}
