/*
 * Runs the PulseAudio monitor against private sound servers, with small client programs that play
 * a tone or silence, hold a paused stream, or record. The tests compare the monitor's stream lists
 * with the clients' process ids, and check the parts built on it: the energy feed into the tap
 * engine, the activity monitor and the microphone monitor. Server events arrive through the event
 * loop while retries wait on a manual clock, so the tests wait for a condition before they read
 * state. The last test does the same with native PipeWire clients.
 */
#include "platform/pulse/PulseAudioMonitor.h"

#include "protection/AudioActivityMonitor.h"
#include "protection/AudioEnergyFeed.h"
#include "protection/AudioTapEngine.h"
#include "protection/MicrophoneMonitor.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/PipeWireServer.h"
#include "support/PulseServer.h"
#include "support/ServerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace orvo;
using orvo::test::FakeWorkspace;
using orvo::test::LogCapture;
using orvo::test::ManualScheduler;
using orvo::test::PrivatePulseServer;
using orvo::test::PulseTestClient;

namespace {

// Every test of the fixture starts with a connected monitor, so a test needs to wait only for the
// streams of its own clients.
class PulseAudioMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = orvo::test::startPrivatePulseServer();
        if (server->isUnavailable())
            GTEST_SKIP() << server->error().toStdString();
        ASSERT_TRUE(server->isReady()) << server->error().toStdString();
        audio = std::make_shared<PulseAudioMonitor>();
        audio->start();
        // Being connected is not enough: the device lists arrive after the connection, so the wait
        // also asks for an input device before a test may start recording.
        ASSERT_TRUE(waitFor([&] { return audio->isConnected() && !audio->inputDevices().empty(); }));
    }

    bool waitFor(const std::function<bool()>& condition) { return orvo::test::runPulseEventsUntil(scheduler, condition); }

    // A failure to start is only recorded here, as a method with a return value cannot use ASSERT.
    // Tests that need the client check isReady themselves or wait for its stream.
    std::unique_ptr<PulseTestClient> client(const QStringList& arguments)
    {
        auto started = orvo::test::startPulseTestClient(arguments);
        EXPECT_TRUE(started->isReady()) << started->error().toStdString();
        return started;
    }

    // Takes one snapshot of the streams, so it says what the monitor knows now and does not wait;
    // tests wrap it in waitFor.
    bool isPlaying(pid_t pid) const
    {
        const auto streams = audio->playbackStreams();
        return std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s.pid == pid; });
    }
    bool isRecording(pid_t pid) const
    {
        const auto streams = audio->recordStreams();
        return std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s.pid == pid; });
    }

    // The monitor is shared because the microphone and activity monitors hold it too. It is
    // declared last, so the fixture lets go of it before the server and the scheduler are
    // destroyed.
    ManualScheduler scheduler;
    FakeWorkspace workspace;
    std::unique_ptr<PrivatePulseServer> server;
    std::shared_ptr<PulseAudioMonitor> audio;
};

} // namespace

// A tone and silence side by side: both play and are measured, only the tone is audible, and the
// default output runs. Measuring stops with the last feed.
TEST_F(PulseAudioMonitorTest, ToneIsAudibleAndSilenceIsNot)
{
    AudioTapEngine engine;
    // Both maps are declared before the subscription whose callback writes to them, so they
    // outlive it. An entry that is not there yet starts at zero.
    std::map<pid_t, int> measurements;
    std::map<pid_t, float> loudest;
    const Subscription counting = audio->measureLevels([&](const AudioPlaybackStream& stream, float level) {
        ++measurements[stream.pid];
        loudest[stream.pid] = std::max(loudest[stream.pid], level);
    });
    auto feed = std::make_unique<AudioEnergyFeed>(*audio, engine);
    auto tone = client({QStringLiteral("tone")});
    const auto silence = client({QStringLiteral("silence")});
    ASSERT_TRUE(tone->isReady() && silence->isReady());

    // The silent stream must have been measured at least five times. Without that, the checks
    // below would also pass for a stream whose level was never read.
    ASSERT_TRUE(waitFor([&] {
        return isPlaying(tone->pid()) && isPlaying(silence->pid()) && engine.hasAudioEnergy(tone->pid(), AudioEnergyFeed::kAudibleLevel) &&
               measurements[silence->pid()] >= 5;
    }));
    EXPECT_TRUE(AudioActivityMonitor(audio).isAudioPlaying());
    EXPECT_LE(loudest[silence->pid()], AudioEnergyFeed::kAudibleLevel);
    EXPECT_FALSE(engine.hasAudioEnergy(silence->pid(), AudioEnergyFeed::kAudibleLevel));
    const auto streams = audio->playbackStreams();
    const auto toneStream = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s.pid == tone->pid(); });
    EXPECT_EQ(toneStream->applicationName, QStringLiteral("orvo test client"));
    EXPECT_TRUE(toneStream->processBinary.startsWith(QStringLiteral("orvo_pulse_test_client")));
    // The count is of streams, not of listeners: the counting subscription and the feed both
    // measure the tone and the silence, and the answer is 2, not 4.
    EXPECT_EQ(audio->measuredStreamCount(), 2u);

    // The tone ends: its stream goes, and its process falls silent in the map.
    const pid_t tonePid = tone->pid();
    tone.reset();
    ASSERT_TRUE(waitFor([&] { return !isPlaying(tonePid); }));
    EXPECT_FALSE(engine.hasAudioEnergy(tonePid, AudioEnergyFeed::kAudibleLevel));

    // One stream is left, the silence, and it was measured for two listeners. Dropping one of them
    // must not end the measuring for the other.
    feed.reset();
    EXPECT_EQ(audio->measuredStreamCount(), 1u); // the counting subscription still measures
}

// A paused stream plays nothing and keeps the output idle; a recording of the output's monitor is
// not microphone use, a recording of the input is, charged to its process.
TEST_F(PulseAudioMonitorTest, CorkedStreamsAndMonitorRecordingsCountForNothing)
{
    // Made before any client starts, so it has to notice the recording through the audio monitor's
    // changes and not only find it at construction.
    auto microphone = std::make_shared<MicrophoneMonitor>(audio);
    AudioTapEngine engine;
    AudioEnergyFeed feed(*audio, engine);
    const auto corked = client({QStringLiteral("corked")});
    const auto monitorRecorder = client({QStringLiteral("record"), QString::fromLatin1(PrivatePulseServer::kSinkMonitor)});
    auto recorder = client({QStringLiteral("record"), QString::fromLatin1(PrivatePulseServer::kSource)});
    ASSERT_TRUE(corked->isReady() && monitorRecorder->isReady() && recorder->isReady());

    // The recorder came last, so once it is seen the others have been too.
    ASSERT_TRUE(waitFor([&] { return isRecording(recorder->pid()); }));
    // The corked stream exists on the server but is left out of the playback list, and so the
    // feed, though active, has nothing to measure.
    EXPECT_TRUE(audio->playbackStreams().empty());
    EXPECT_FALSE(audio->isDefaultOutputRunning());
    EXPECT_EQ(audio->measuredStreamCount(), 0u);
    // The sink's monitor carries what the output plays, not what a microphone hears, so this
    // recorder is missing from the record streams too.
    EXPECT_FALSE(isRecording(monitorRecorder->pid()));
    EXPECT_EQ(microphone->activeMicrophoneProcesses(), (std::vector<ActiveMicrophoneProcess>{{recorder->pid(), std::nullopt}}));
    EXPECT_TRUE(microphone->isMicrophoneInUse());

    const pid_t recorderPid = recorder->pid();
    recorder.reset();
    // Both are waited for together, since the microphone monitor keeps its own answer and has to
    // follow the end of the stream.
    ASSERT_TRUE(waitFor([&] { return !isRecording(recorderPid) && !microphone->isMicrophoneInUse(); }));
    EXPECT_TRUE(microphone->activeMicrophoneProcesses().empty());
}

// The server dies: everything reads as idle at once, the loss is logged once however many retries
// fail, and once the server is back new streams are seen.
TEST_F(PulseAudioMonitorTest, ReconnectsAfterTheServerComesBack)
{
    // Capturing begins after SetUp has connected, so the log holds what happens from the loss on
    // and nothing of the first connection.
    LogCapture logs;
    const auto before = client({QStringLiteral("tone")});
    ASSERT_TRUE(waitFor([&] { return isPlaying(before->pid()) && audio->isDefaultOutputRunning(); }));

    server->kill();
    ASSERT_TRUE(waitFor([&] { return !audio->isConnected(); }));
    EXPECT_TRUE(audio->playbackStreams().empty());
    EXPECT_FALSE(audio->isDefaultOutputRunning());
    EXPECT_FALSE(MicrophoneMonitor(audio).isMicrophoneInUse());
    // Each round moves the clock by 30 seconds and then waits until a retry is pending again,
    // which shows that the monitor keeps trying while the server is down.
    for (int attempt = 0; attempt < 4; ++attempt) {
        scheduler.advance(30);
        ASSERT_TRUE(waitFor([&] { return scheduler.pendingCount() > 0; }));
    }
    EXPECT_FALSE(audio->isConnected());

    ASSERT_TRUE(server->restart()) << server->error().toStdString();
    // The condition itself moves the clock, a second each time it is asked, because a pending
    // retry does not run by real time passing.
    ASSERT_TRUE(waitFor([&] {
        scheduler.advance(1);
        return audio->isConnected();
    }));
    // A new client is needed, as the earlier one was connected to the server that was killed.
    const auto after = client({QStringLiteral("tone")});
    ASSERT_TRUE(waitFor([&] { return isPlaying(after->pid()) && audio->isDefaultOutputRunning(); }));

    // Only warnings of the sound server's category are counted, so messages of other parts or of
    // lower severity do not disturb the count.
    QStringList warnings;
    for (const auto& entry : logs.entries())
        if (entry.category.endsWith(QLatin1String("AudioServer")) && entry.type == QtWarningMsg)
            warnings << entry.message;
    // One warning for the loss, although several retries followed it, and the reconnection adds
    // none.
    ASSERT_EQ(warnings.size(), 1) << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(warnings.front().startsWith(QStringLiteral("lost the sound server: "))) << warnings.front().toStdString();
}

// On a PipeWire desktop a player that speaks PipeWire itself reaches the pulse server's lists
// without a process in its stream; its client names it. Such a player and such a recorder are
// charged to their own process, and a paused player plays nothing.
TEST(PulseAudioMonitorOnPipeWireTest, NativeStreamsAreChargedToTheirClientsProcess)
{
    // This test does not use the fixture, since it needs another kind of server, so it repeats the
    // fixture's steps with a scheduler and monitor of its own.
    ManualScheduler scheduler;
    auto server = orvo::test::startPrivatePipeWireServer(true);
    if (server->isUnavailable())
        GTEST_SKIP() << server->error().toStdString();
    ASSERT_TRUE(server->isReady()) << server->error().toStdString();
    auto audio = std::make_shared<PulseAudioMonitor>();
    audio->start();
    const auto waitFor = [&](const std::function<bool()>& condition) { return orvo::test::runPulseEventsUntil(scheduler, condition); };
    ASSERT_TRUE(waitFor([&] { return audio->isConnected() && !audio->inputDevices().empty(); }));

    QProcess player;
    QProcess recorder;
    ASSERT_TRUE(orvo::test::startClientUntil(player, orvo::test::pipeWireTestClient(), {QStringLiteral("--play"), QStringLiteral("orvo_player")}, "ready\n"));
    ASSERT_TRUE(orvo::test::startClientUntil(recorder, orvo::test::pipeWireTestClient(), {QStringLiteral("--record"), QStringLiteral("orvo_recorder")}, "ready\n"));
    // No session manager: the streams are linked as one would link them, once their ports exist.
    ASSERT_TRUE(waitFor([&] { return server->link(QStringLiteral("orvo_player:output_MONO"), QStringLiteral("orvo_null_sink:playback_FL")); }));
    ASSERT_TRUE(waitFor([&] { return server->link(QStringLiteral("orvo_null_source:capture_FL"), QStringLiteral("orvo_recorder:input_MONO")); }));
    // Read only after both clients reported ready, since a QProcess has no process id before it
    // has started. The cast brings Qt's 64-bit id to the width the streams use.
    const auto playerPid = std::int32_t(player.processId());
    const auto recorderPid = std::int32_t(recorder.processId());
    // Returns a copy of the stream, because the list is local to the lambda and an iterator into
    // it would dangle.
    const auto playing = [&] {
        const auto streams = audio->playbackStreams();
        const auto it = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s.pid == playerPid; });
        return it == streams.end() ? std::optional<AudioPlaybackStream>() : *it;
    };
    const auto recording = [&] {
        const auto streams = audio->recordStreams();
        return std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s.pid == recorderPid; });
    };
    // All three are asked in one condition, so player, recorder and output are seen active at the
    // same moment and not one after another.
    ASSERT_TRUE(waitFor([&] { return playing() && recording() && audio->isDefaultOutputRunning(); }))
        << "streams: " << audio->playbackStreams().size() << " playing, " << audio->recordStreams().size() << " recording";
    EXPECT_TRUE(playing()->processBinary.startsWith(QStringLiteral("orvo_pipewire_test_client"))) << playing()->processBinary.toStdString();
    EXPECT_EQ(MicrophoneMonitor(audio).activeMicrophoneProcesses(), (std::vector<ActiveMicrophoneProcess>{{recorderPid, std::nullopt}}));

    // The command goes to the player's standard input. Its process is killed only further down, so
    // the stream has to vanish from the list because it was paused.
    player.write("pause\n");
    EXPECT_TRUE(waitFor([&] { return !playing(); })) << "a paused player still plays";
    // kill only sends the signal, so each process is waited for, up to ten seconds, before its
    // QProcess is destroyed.
    for (QProcess* process : {&player, &recorder}) {
        process->kill();
        process->waitForFinished(10000);
    }
}
