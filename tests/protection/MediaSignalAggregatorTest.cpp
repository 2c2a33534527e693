// The media signal from its sources (power locks, the now-playing player, the sound server's
// streams and levels), in virtual time.
#include "protection/SystemMediaSignalAggregator.h"

#include "protection/AudioActivityMonitor.h"
#include "protection/MediaRemoteProvider.h"
#include "protection/ProtectionDecision.h"
#include "protection/VideoAssertionMonitor.h"
#include "settings/UserSettings.h"
#include "support/FakeAudioServer.h"
#include "support/FakeNowPlayingSource.h"
#include "support/FakePowerInhibitorList.h"
#include "support/FakeProcessTable.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeAudioServer;
using orvo::test::FakeNowPlayingSource;
using orvo::test::FakePowerInhibitorList;
using orvo::test::ManualScheduler;
using orvo::test::PendingValue;
using orvo::test::TaskResult;
using MediaState = MediaSignalAggregator::MediaState;
using Status = MediaPlayer::PlaybackStatus;

namespace {

const QString kApp = QStringLiteral("org.example.Player");
// Cases use this identifier where the identifier itself must count as a known player: named as the
// now-playing client without a status, it is still taken as playing once the output runs.
const QString kSafari = QStringLiteral("com.apple.Safari");
constexpr std::int32_t kMediaPid = 100;
// Listed among the application's related processes in the case table, while kOtherPid is neither
// related to kApp nor given an owner, so its sound must not count for kApp.
constexpr std::int32_t kHelperPid = 101;
constexpr std::int32_t kOtherPid = 200;

// The owners the workspace would name for each process.
std::optional<QString> ownerOf(pid_t pid)
{
    // Process 300 belongs to kSafari but is not the pid or a related pid of the application under
    // test, so a match on it can come through the identifier alone.
    switch (pid) {
    case kMediaPid:
    case kHelperPid: return kApp;
    case 300: return kSafari;
    default: return std::nullopt;
    }
}

// `what` picks the kind of evidence: in these tests an "idle" lock reads as video and a "sleep"
// lock as audio. `why` comes back in the description of a display lock, as in "Display Sleep
// Prevention (Watching)".
PowerInhibitor inhibitor(const QString& what, const QString& why, pid_t pid)
{
    PowerInhibitor i;
    i.what = {what};
    i.who = QStringLiteral("someone");
    i.why = why;
    i.mode = QStringLiteral("block");
    i.pid = pid;
    return i;
}

class MediaSignalAggregatorTest : public ::testing::Test {
public:
    MediaSignalAggregatorTest()
    {
        // The aggregator below is built from the audio monitors alone, so the lock and player
        // monitors are offered through their shared pointers. Both are members of this fixture,
        // and the destructor takes the pointers back while the objects still exist.
        VideoAssertionMonitor::setShared(&assertions);
        MediaRemoteProvider::setShared(&nowPlaying);
    }
    ~MediaSignalAggregatorTest() override
    {
        VideoAssertionMonitor::setShared(nullptr);
        MediaRemoteProvider::setShared(nullptr);
    }

    // A stream of the process, heard at `level`.
    void play(std::int32_t pid, float level)
    {
        AudioPlaybackStream stream;
        // Indexes count from 1 and start again once the list is cleared, so a stream of a later
        // case can carry the index of an earlier one. The stream is listed before its level is
        // sent.
        stream.index = std::uint32_t(server->playing.size() + 1);
        stream.pid = pid;
        server->playing.push_back(stream);
        server->sendLevel(stream, level);
    }

    // Without a status the player still carries the rate, 1.0 by default. The value is put
    // straight into the fake and no change is announced, so a reading the provider still keeps is
    // not renewed by this call.
    void nowPlayingIs(std::optional<QString> app, std::optional<Status> status, double rate = 1.0)
    {
        MediaPlayer player;
        player.busName = QStringLiteral("org.mpris.MediaPlayer2.test");
        player.desktopEntry = std::move(app);
        player.status = status;
        player.rate = rate;
        source->player = player;
    }

    MediaState aggregate(const AppInfo& app)
    {
        // Runs what is due without moving the clock, so it suits sources that answer at once; the
        // test with hung sources steps the time itself.
        TaskResult<MediaState> result(aggregator.aggregate(app));
        scheduler.runPending();
        EXPECT_TRUE(result.isDone());
        return result.isDone() ? result.value() : MediaState::playingVideo(QStringLiteral("unfinished"));
    }

    // Declared first, so it exists before the monitors that run on its virtual time and is
    // destroyed after them.
    ManualScheduler scheduler;
    std::shared_ptr<FakeAudioServer> server = std::make_shared<FakeAudioServer>();
    AudioTapEngine engine;
    std::shared_ptr<FakePowerInhibitorList> locks = std::make_shared<FakePowerInhibitorList>();
    VideoAssertionMonitor assertions{locks};
    std::shared_ptr<FakeNowPlayingSource> source = std::make_shared<FakeNowPlayingSource>();
    // The lookup names no application for any pid, so the now-playing client is known by its
    // desktop entry alone.
    MediaRemoteProvider nowPlaying{source, [](pid_t) { return std::nullopt; }};
    // Metering, as while some application has an audio or video guard.
    std::shared_ptr<AudioOutputAttributionMonitor> output = [this] {
        // Uses the server and the engine, which must therefore stay declared above this member.
        // ownerOf supplies the match by identifier for processes the application does not list.
        auto monitor = std::make_shared<AudioOutputAttributionMonitor>(server, engine, ownerOf);
        monitor->startMetering();
        return monitor;
    }();
    // Both audio monitors watch the same fake server, so the running flag of the output and the
    // streams of single processes describe one machine.
    SystemMediaSignalAggregator aggregator{std::make_shared<AudioActivityMonitor>(server), output};
};

TEST_F(MediaSignalAggregatorTest, EvidenceIsWeighedInItsFixedOrder)
{
    const QString kDisplayLock = QStringLiteral("Display Sleep Prevention (Watching)");
    const QString kProcessOutput = QStringLiteral("Sound stream of the process playing");
    const QString kRate = QStringLiteral("Media player playback rate > 0 (No Video Inhibitor)");
    // A fixed text: the cases give the lock the reason "Playing", and unlike that of a display
    // lock it does not show up here.
    const QString kAudioLock = QStringLiteral("System Sleep Prevention (Audio/Media)");
    const QString kMetadata = QStringLiteral("Metadata + Audio Activity");
    struct Case {
        const char* name;
        std::function<void(MediaSignalAggregatorTest&)> setUp;
        QString app;
        MediaState expected;
    };
    const std::vector<Case> cases = {
        {"a display lock wins over a paused now-playing client",
         [](auto& t) {
             // All three kinds of evidence are present at once. The pause would veto the sound, as
             // the next case shows, but the display lock is weighed before it and answers video.
             t.locks->list = std::vector{inhibitor(QStringLiteral("idle"), QStringLiteral("Watching"), kMediaPid)};
             t.nowPlayingIs(kApp, Status::paused);
             t.play(kMediaPid, 0.5f);
         },
         kApp, MediaState::playingVideo(kDisplayLock)},
        {"paused now-playing client vetoes its own sound",
         [](auto& t) {
             // The level of 0.5 would count as playback on its own; the idle result comes from the
             // pause of the same application.
             t.nowPlayingIs(kApp, Status::paused);
             t.play(kMediaPid, 0.5f);
         },
         kApp, MediaState::idle()},
        {"playing now-playing client without sound", [](auto& t) { t.nowPlayingIs(kApp, Status::playing, 1.0); }, kApp,
         MediaState::playingAudio(kRate)},
        {"a rate of exactly 0.01 plays", [](auto& t) { t.nowPlayingIs(kApp, Status::playing, 0.01); }, kApp, MediaState::playingAudio(kRate)},
        {"a rate just under 0.01 is paused", [](auto& t) { t.nowPlayingIs(kApp, Status::playing, 0.0099); }, kApp, MediaState::idle()},
        {"a related process sounds while another app is now playing",
         [](auto& t) {
             // The playing client is another application, so its status says nothing about kApp,
             // for or against. What remains is the sound of the helper process.
             t.nowPlayingIs(QStringLiteral("org.other"), Status::playing);
             t.play(kHelperPid, 0.2f);
         },
         kApp, MediaState::playingAudio(kProcessOutput)},
        {"a process of an application with the same identifier sounds", [](auto& t) { t.play(300, 0.2f); }, kSafari,
         MediaState::playingAudio(kProcessOutput)},
        {"an open but silent stream is no playback", [](auto& t) { t.play(kMediaPid, AudioEnergyFeed::kAudibleLevel); }, kApp, MediaState::idle()},
        {"someone else's sound is not ours", [](auto& t) { t.play(kOtherPid, 0.5f); }, kApp, MediaState::idle()},
        {"an audio lock while the output is idle",
         [](auto& t) { t.locks->list = std::vector{inhibitor(QStringLiteral("sleep"), QStringLiteral("Playing"), kMediaPid)}; }, kApp,
         MediaState::idle()},
        {"an audio lock while the output runs",
         [](auto& t) {
             // The same lock as in the case before, which ended idle. A sleep lock counts once the
             // default output runs, here without a stream of the process itself.
             t.locks->list = std::vector{inhibitor(QStringLiteral("sleep"), QStringLiteral("Playing"), kMediaPid)};
             t.server->defaultOutputRunning = true;
         },
         kApp, MediaState::playingAudio(kAudioLock)},
        {"a known player now playing without a rate while the output runs",
         [](auto& t) {
             // The rate is still 1.0 here, yet the expected text is kMetadata and not kRate:
             // without a status the rate is no proof of playing, and the running output has to
             // support it.
             t.nowPlayingIs(kSafari, std::nullopt);
             t.server->defaultOutputRunning = true;
         },
         kSafari, MediaState::playingAudio(kMetadata)},
        {"the same while the output is idle", [](auto& t) { t.nowPlayingIs(kSafari, std::nullopt); }, kSafari, MediaState::idle()},
        {"a variant never matches the now-playing client by identifier",
         [](auto& t) {
             // The client is com.apple.Safari and the application's key is com.apple.Safari#work.
             // The suffix is not cut off for this comparison, so even a playing status gives
             // nothing.
             t.nowPlayingIs(kSafari, Status::playing);
             t.server->defaultOutputRunning = true;
         },
         kSafari + QStringLiteral("#work"), MediaState::idle()},
        {"nothing at all", [](auto&) {}, kApp, MediaState::idle()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaSignalAggregatorTest& t = *this;
        // The cases share one fixture, so each source is emptied before the next case sets up its
        // own evidence.
        server->playing.clear();
        server->defaultOutputRunning = false;
        locks->list = std::vector<PowerInhibitor>{};
        source->player.reset();
        scheduler.advance(MediaRemoteProvider::failureBackoff + 1); // past the provider's cache
        c.setUp(t);
        // The pid is the same in each case, also for kSafari, which is why the sound of process
        // 300 can reach that application through its identifier alone.
        AppInfo app(kMediaPid, c.app, QStringLiteral("Player"));
        app.relatedPids = {kHelperPid};
        const MediaState state = aggregate(app);
        EXPECT_EQ(state, c.expected) << state.description().toStdString();
        // Silences the streams of this case, because the next one may reuse their indexes and must
        // not find an old level there. The loop walks a copy, so it does not depend on the
        // server's list staying as it is.
        for (const auto& stream : std::vector(server->playing))
            server->sendLevel(stream, 0);
    }
}

TEST_F(MediaSignalAggregatorTest, AVariantStillMatchesByItsOwnProcesses)
{
    play(kMediaPid, 0.5f);
    const AppInfo variant(kMediaPid, kApp + QStringLiteral("#2"), QStringLiteral("Player 2"));
    EXPECT_EQ(aggregate(variant), MediaState::playingAudio(QStringLiteral("Sound stream of the process playing")));
    // By identifier the match is exact: the variant's key names no process's application.
    const AppInfo otherProcess(kOtherPid, kApp + QStringLiteral("#2"), QStringLiteral("Player 2"));
    // The stream of kMediaPid still sounds, and its owner is kApp. The key kApp#2 is not reduced
    // to kApp, so the stream does not count for this application.
    EXPECT_EQ(aggregate(otherProcess), MediaState::idle());
}

TEST_F(MediaSignalAggregatorTest, ProcessesStartedByTheApplicationSinceItsListingPlayForIt)
{
    // The application's shell (150) started a player (160) a moment ago; a folded instance (180)
    // started one (190) too; 170 belongs to nobody's tree.
    orvo::test::FakeProcessTable table;
    table.processes[kPid] = {.ppid = 1, .startTime = 10};
    table.processes[150] = {.ppid = kPid, .startTime = 20};
    // Two steps below the application, by way of 150, so looking at the direct parent alone would
    // miss it.
    table.processes[160] = {.ppid = 150, .startTime = 30};
    table.processes[170] = {.ppid = 1, .startTime = 40};
    table.processes[180] = {.ppid = 1, .startTime = 50};
    table.processes[190] = {.ppid = 180, .startTime = 60};
    const AppInfo app(kPid, QStringLiteral("org.example.Unlisted"), QStringLiteral("Unlisted"));

    play(170, 0.5f);
    EXPECT_EQ(aggregate(app), MediaState::idle());
    // Stream 170 goes on sounding beside it; the answer changes because 160 can be traced back to
    // the application.
    play(160, 0.5f);
    EXPECT_EQ(aggregate(app), MediaState::playingAudio(QStringLiteral("Sound stream of the process playing")));
    // An application that lists the shell as related (by its folder, say) is not traced through
    // it: such a process may be the parent of other applications.
    AppInfo relating(kOtherPid, QStringLiteral("org.example.Relating"), QStringLiteral("Relating"));
    relating.relatedPids = {150};
    EXPECT_EQ(aggregate(relating), MediaState::idle());

    // Removes the stream of 160, which would otherwise go on answering for the application.
    server->playing.clear();
    play(190, 0.5f);
    EXPECT_EQ(aggregate(app), MediaState::idle());
    AppInfo folded = app;
    // A folded instance is traced like the application's own process, so 190 is found through its
    // parent 180. Listing 150 as related gave no such trace above.
    folded.secondaryPids = {180};
    EXPECT_EQ(aggregate(folded), MediaState::playingAudio(QStringLiteral("Sound stream of the process playing")));

    // A display lock taken by the player: video, as a lock of the application itself would be.
    server->playing.clear();
    locks->list = std::vector{inhibitor(QStringLiteral("idle"), QStringLiteral("Fullscreen"), 160)};
    EXPECT_EQ(aggregate(app), MediaState::playingVideo(QStringLiteral("Display Sleep Prevention (Fullscreen)")));
}

// A hung power-lock list or player must not cost the evidence that needs no wait: the sound is
// still heard, and within the decision's own limit on the whole answer.
TEST_F(MediaSignalAggregatorTest, HungSourcesCountAsNoEvidenceWithinTheDecisionsLimit)
{
    // The decision below is built without an aggregator of its own and asks the shared one.
    MediaSignalAggregator::setShared(&aggregator);
    locks->pending = std::make_unique<PendingValue<std::optional<std::vector<PowerInhibitor>>>>();
    source->pending = std::make_unique<PendingValue<std::optional<MediaPlayer>>>();
    play(kMediaPid, 0.5f);
    auto settings = std::make_shared<UserSettings>();
    AppConfig rule(kApp, QStringLiteral("Player"));
    // Audio is the one guard switched on, so the expected set can hold nothing but the reason for
    // sound.
    rule.enableAudioGuard = true;
    settings->appConfigs.modify([&](auto& rules) { rules[kApp] = rule; });
    ProtectionDecision decision;
    decision.setSettings(settings);

    TaskResult<ProtectionReasonSet> result(decision.shouldProtect(AppInfo(kMediaPid, kApp, QStringLiteral("Player"))));
    scheduler.advance(SystemMediaSignalAggregator::kSourceTimeout - 0.01);
    EXPECT_FALSE(result.isDone());
    // The clock has now moved by exactly one kSourceTimeout although two sources hang, so their
    // waits overlap. Waits one after the other would leave the result unfinished here.
    scheduler.advance(0.01);
    ASSERT_TRUE(result.isDone());
    EXPECT_EQ(result.value(), ProtectionReasonSet{ProtectionReason::audioPlaying});
    MediaSignalAggregator::setShared(nullptr);

    // Late answers land nowhere.
    locks->pending->resolve(std::vector{inhibitor(QStringLiteral("idle"), QStringLiteral("late"), kMediaPid)});
    source->pending->resolve(std::nullopt);
    // Lets anything the late answers may have woken run while the decision and the monitors still
    // exist.
    scheduler.advance(5);
}

} // namespace
