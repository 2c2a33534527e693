/*
 * Checks how audio activity becomes grounds for protecting an application, with a fake audio
 * server in place of a real one. The microphone and playback monitors ask the server when they are
 * called, so tests set its fields and then query. Levels go the other way: the server sends them
 * to a feed, which works out one level per process and stores it in the engine, where it is read
 * back. One test follows a recording through the system monitor to the decision, and the last maps
 * sample formats to stream types.
 */
#include "protection/AudioActivityMonitor.h"
#include "protection/AudioEnergyFeed.h"
#include "protection/AudioTapEngine.h"
#include "protection/MicrophoneMonitor.h"
#include "protection/ProtectionDecision.h"
#include "protection/StreamTypeAnalyzer.h"
#include "protection/SystemResourceMonitor.h"
#include "settings/UserSettings.h"
#include "support/FakeAudioServer.h"
#include "support/FakeProtectionMonitors.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeAudioServer;
using orvo::test::FakeMediaSignalAggregator;
using orvo::test::FakeWorkspace;
using orvo::test::LogCapture;
using orvo::test::ManualScheduler;
using orvo::test::TaskResult;

namespace {

// The default source 1 is the id of the input device that the microphone cases set up.
AudioRecordStream recording(std::uint32_t index, std::int32_t pid, std::uint32_t source = 1)
{
    return AudioRecordStream{index, pid, QStringLiteral("app %1").arg(pid), QStringLiteral("bin"), source};
}

// Stream index and process are separate because one process may play several streams, which the
// feed has to tell apart.
AudioPlaybackStream playing(std::uint32_t index, std::int32_t pid)
{
    return AudioPlaybackStream{index, pid, QStringLiteral("app %1").arg(pid), QStringLiteral("bin"), QString(), 0};
}

using Processes = std::vector<ActiveMicrophoneProcess>;

} // namespace

// Two questions are put to each arrangement: who records, and whether the microphone is in use.
// They can differ, as an ignored daemon or a stream without a process leaves the list empty while
// the running device still answers yes.
TEST(MicrophoneMonitorTest, ProcessesFirstThenAnyRunningInputDevice)
{
    struct Case {
        const char* name;
        bool connected;
        std::vector<AudioRecordStream> recording;
        bool deviceRunning;
        Processes processes;
        bool inUse;
    };
    const QString chat = QStringLiteral("org.example.Chat");
    const std::vector<Case> cases{
        {"only an ignored daemon records: the running device still counts", true, {recording(1, 40)}, true, {}, true},
        {"a command-line tool records: listed without a bundle identifier", true, {recording(1, 77)}, false, {{77, std::nullopt}}, true},
        {"an application with two recordings is listed once, in server order", true,
         {recording(3, 20), recording(4, 77), recording(5, 20)}, true, {{20, chat}, {77, std::nullopt}}, true},
        {"a recording that names no process: only the device tells", true, {recording(1, 0)}, true, {}, true},
        {"nothing records and the input idles", true, {}, false, {}, false},
        {"the server is away", false, {recording(1, 20)}, true, {}, false},
    };
    // Supplies the bundle identifiers for pids. Pid 77 is left out on purpose, so it is listed
    // without one.
    FakeWorkspace workspace;
    workspace.addApp({.pid = 20, .bundleIdentifier = chat});
    // Pid 40 is known to the workspace and still missing from the expected list: it is left out
    // because of its identifier.
    workspace.addApp({.pid = 40, .bundleIdentifier = QStringLiteral("com.apple.replayd")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_shared<FakeAudioServer>();
        server->connected = c.connected;
        server->recording = c.recording;
        // One input device whose running state varies. In the last case it runs while the server
        // is away, and the microphone still counts as not in use.
        server->inputs = {AudioInputDevice{1, QStringLiteral("mic"), c.deviceRunning}};
        MicrophoneMonitor monitor(server);
        EXPECT_EQ(monitor.activeMicrophoneProcesses(), c.processes);
        EXPECT_EQ(monitor.isMicrophoneInUse(), c.inUse);
    }
}

TEST(MicrophoneMonitorTest, NamesTheRunningDeviceAtDebugLevel)
{
    // Debug messages of this category have to be switched on, or there would be nothing to
    // capture.
    QLoggingCategory::setFilterRules(QStringLiteral("com.brumix.Orvo.MicMonitor.debug=true"));
    LogCapture logs;
    auto server = std::make_shared<FakeAudioServer>();
    server->inputs = {AudioInputDevice{3, QStringLiteral("idle"), false}, AudioInputDevice{7, QStringLiteral("mic"), true}};
    EXPECT_TRUE(MicrophoneMonitor(server).isMicrophoneInUse());
    // The whole list is compared, so the idle device 3 must not be named and device 7 must be
    // named just once.
    EXPECT_EQ(logs.messages(QStringLiteral("MicMonitor")), QStringList{QStringLiteral("active input device found: id=7")});
    // Filter rules hold for the whole process; cleared here so that later tests don't inherit
    // them.
    QLoggingCategory::setFilterRules(QString());
}

TEST(AudioActivityMonitorTest, PlaysWhileTheDefaultOutputRunsAndTheServerIsThere)
{
    auto server = std::make_shared<FakeAudioServer>();
    AudioActivityMonitor monitor(server);
    EXPECT_FALSE(monitor.isAudioPlaying());
    server->defaultOutputRunning = true;
    EXPECT_TRUE(monitor.isAudioPlaying());
    // The output still counts as running at this point, so the lost connection alone turns the
    // answer to no. The same monitor gives all three answers, which shows that it keeps none of
    // them.
    server->connected = false;
    EXPECT_FALSE(monitor.isAudioPlaying());
}

// The decision reaches the server through the system monitors: a recording helper process protects
// its application and nobody else, and the camera stays the placeholder's "not in use".
TEST(SystemResourceMonitorTest, TheDecisionAttributesARecordingToItsApplication)
{
    ManualScheduler scheduler;
    FakeMediaSignalAggregator media;
    FakeWorkspace workspace;
    auto server = std::make_shared<FakeAudioServer>();
    // The recording belongs to pid 21, which is neither application's main process; only Chat
    // lists it among its related pids.
    server->recording = {recording(1, 21)};
    auto settings = std::make_shared<UserSettings>();
    // Both applications get the same two guards, so a difference in the verdicts can only come
    // from whose process records.
    for (const QString& id : {QStringLiteral("org.example.Chat"), QStringLiteral("org.example.Editor")}) {
        AppConfig rule(id, id);
        rule.enableMicrophoneGuard = true;
        rule.enableCameraGuard = true;
        settings->appConfigs.modify([&](auto& rules) { rules[id] = rule; });
    }
    ProtectionDecision decision{nullptr, nullptr, nullptr, 0.5, {}};
    // Lets the decision build its system monitor over this test's server.
    decision.systemResourceMonitorFactory = [server] {
        return std::make_shared<SystemResourceMonitor>(std::make_unique<MicrophoneMonitor>(server));
    };
    decision.setSettings(settings);
    decision.startMonitoring();

    AppInfo chat(20, QStringLiteral("org.example.Chat"), QStringLiteral("Chat"));
    chat.relatedPids = {21};
    const AppInfo editor(30, QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
    const auto judge = [&](const AppInfo& app) {
        TaskResult<ProtectionReasonSet> result(decision.shouldProtect(app));
        // The verdict is a task that goes on only when the scheduler is run by hand.
        scheduler.runPending();
        // An unfinished task yields a reason that neither check expects. An empty set would let a
        // task that hangs pass as "not protected" for the editor.
        return result.isDone() ? result.value() : ProtectionReasonSet{ProtectionReason::unsavedDocument};
    };
    EXPECT_EQ(judge(chat), ProtectionReasonSet{ProtectionReason::microphoneInUse});
    EXPECT_EQ(judge(editor), ProtectionReasonSet{});
}

TEST(AudioTapEngineTest, LevelsAreReplacedAndCountOnlyAboveTheThreshold)
{
    AudioTapEngine engine;
    EXPECT_EQ(engine.getEnergy(42), 0.0f);
    // An unknown process has level 0, and 0 is not above 0: the comparison is strict.
    EXPECT_FALSE(engine.hasAudioEnergy(42, 0.0f));
    engine.updateEnergy(42, 0.25f);
    EXPECT_FALSE(engine.hasAudioEnergy(42, 0.25f));
    EXPECT_TRUE(engine.hasAudioEnergy(42, 0.24f));
    // A lower level replaces the higher one; the engine keeps the latest value, and finding the
    // loudest stream is the feed's work.
    engine.updateEnergy(42, 0.01f);
    EXPECT_EQ(engine.getEnergy(42), 0.01f);
    EXPECT_EQ(engine.getEnergy(43), 0.0f);
}

// Measurement runs exactly while a feed lives; a process is as loud as its loudest stream, and a
// process whose streams all stopped falls back to 0 instead of keeping its last level.
TEST(AudioEnergyFeedTest, LoudestStreamPerProcessAndSilenceWhenStreamsStop)
{
    FakeAudioServer server;
    AudioTapEngine engine;
    {
        // The inner block bounds the feed's life, and its end must stop the measuring. Server and
        // engine are declared outside because the feed works on both.
        AudioEnergyFeed feed(server, engine);
        EXPECT_EQ(server.measuringCount(), 1u);
        server.sendLevel(playing(1, 50), 0.2f);
        server.sendLevel(playing(2, 50), 0.6f);
        server.sendLevel(playing(1, 50), 0.3f);
        // Stream 1 is now at 0.3 and stream 2 still at 0.6, so the process stays at 0.6. Passing
        // on just the latest level would give 0.3.
        EXPECT_EQ(engine.getEnergy(50), 0.6f);
        server.sendLevel(playing(2, 50), 0.0f); // the loud stream ended
        // With stream 2 at 0 the loudest one left is stream 1, at 0.3.
        EXPECT_EQ(engine.getEnergy(50), 0.3f);
        server.sendLevel(playing(1, 50), 0.0f);
        EXPECT_EQ(engine.getEnergy(50), 0.0f);
        server.sendLevel(playing(3, 0), 0.9f); // no process to charge it to
        EXPECT_EQ(engine.getEnergy(0), 0.0f);
    }
    EXPECT_EQ(server.measuringCount(), 0u);
}

TEST(StreamTypeAnalyzerTest, MediaTypeOfTheSampleFormat)
{
    // Without a type the buffer has no format description at all, which must give "unknown" and
    // not a failure.
    const auto sample = [](std::optional<std::uint32_t> type) {
        MediaSampleBuffer buffer;
        if (type)
            buffer.formatDescription = MediaFormatDescription{*type};
        return buffer;
    };
    const std::vector<std::pair<std::optional<std::uint32_t>, StreamType>> cases{
        {MediaType::video, StreamType::video},     {MediaType::muxed, StreamType::video},
        {MediaType::audio, StreamType::audioOnly}, {MediaType::subtitle, StreamType::unknown},
        {MediaType::timeCode, StreamType::unknown}, {std::nullopt, StreamType::unknown},
    };
    for (const auto& [type, expected] : cases)
        EXPECT_EQ(StreamTypeAnalyzer::analyze(sample(type)), expected) << (type ? *type : 0u);
    // The four characters are packed from the highest byte down: 0x76 v, 0x69 i, 0x64 d, 0x65 e.
    EXPECT_EQ(MediaType::video, 0x76696465u); // 'vide'
}
