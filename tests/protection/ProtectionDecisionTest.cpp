/*
 * Checks how an application's rule, its media state, the microphone and camera and its network
 * traffic become a set of protection reasons, and how a microphone is matched to an application.
 * The fixture feeds a decision from fakes under a scheduler whose time moves when a test advances
 * it, so time-outs, cache periods and holds can be met to the hundredth of a second. A test stores
 * a rule in the settings, sets what the fakes report and runs the decision through judge, or keeps
 * a TaskResult when it must look at an answer midway. Device readings are kept for half a second
 * and traffic for ten, so elapsed time is part of what each test sets up.
 */
#include "protection/ProtectionDecision.h"
#include "settings/AppNotifications.h"

#include "platform/PerformanceDiagnostics.h"
#include "platform/StringTables.h"
#include "protection/MediaRemoteProvider.h"
#include "protection/MicrophoneAttributionMonitor.h"
#include "support/FakeAudioServer.h"
#include "support/FakeNowPlayingSource.h"
#include "support/FakePowerInhibitorList.h"
#include "settings/UserSettings.h"
#include "support/FakeProtectionMonitors.h"
#include "support/LogCapture.h"
#include "support/FakeProcessTable.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

namespace orvo {
// Reasons by their text in failure messages.
void PrintTo(ProtectionReason reason, std::ostream* os) { *os << rawValue(reason).toStdString(); }
} // namespace orvo

using namespace orvo;
using orvo::test::FakeDiskMonitor;
using orvo::test::FakeMediaSignalAggregator;
using orvo::test::FakeResourceMonitor;
using orvo::test::LogCapture;
using orvo::test::ManualScheduler;
using orvo::test::PendingValue;
using orvo::test::TaskResult;
using MediaState = MediaSignalAggregator::MediaState;
using R = ProtectionReason;

namespace {

// Guards are off unless named, so a case lists just what it switches on. The order of the fields
// matters: some rules are written by position, and named fields must follow the same order.
struct Guards {
    bool audio = false, video = false, microphone = false, camera = false, download = false, upload = false;
};

// Sets all six switches, also those that are off, so the result does not depend on the defaults of
// AppConfig. Thresholds keep their defaults, which the traffic test relies on.
AppConfig rule(const QString& id, Guards g)
{
    AppConfig c(id, id);
    c.enableAudioGuard = g.audio;
    c.enableVideoGuard = g.video;
    c.enableMicrophoneGuard = g.microphone;
    c.enableCameraGuard = g.camera;
    c.enableDownloadGuard = g.download;
    c.enableUploadGuard = g.upload;
    return c;
}

class ProtectionDecisionTest : public ::testing::Test {
protected:
    ProtectionDecisionTest()
    {
        decision.setSettings(settings);
    }

    void addRule(const AppConfig& config)
    {
        // Keyed by identifier, so a second rule for the same application replaces the first. The
        // loop over guard cases and the custom upload threshold both use this.
        settings->appConfigs.modify([&](auto& rules) { rules[config.bundleIdentifier] = config; });
    }

    // The pid becomes the id of the AppInfo, by which the fakes look up media states and traffic
    // rates.
    static AppInfo app(std::int32_t pid, const std::optional<QString>& id) { return AppInfo(pid, id, QStringLiteral("App %1").arg(pid)); }

    // Runs the decision to its end in virtual time.
    ProtectionReasonSet judge(const AppInfo& target)
    {
        TaskResult<ProtectionReasonSet> result(decision.shouldProtect(target));
        // Five seconds outlast the longest wait, the two seconds for traffic. They also age kept
        // readings past their half second and use up half of a ten-second hold, so tests about
        // those step the clock themselves.
        scheduler.advance(5);
        EXPECT_TRUE(result.isDone());
        // An empty set is also the right answer in many cases, so the check above has to report an
        // unfinished task.
        return result.isDone() ? result.value() : ProtectionReasonSet{};
    }

    ManualScheduler scheduler;
    // Not handed to the decision, though it answers for it. Declared before the decision, it is
    // still there when the decision is destroyed.
    FakeMediaSignalAggregator media;
    std::shared_ptr<FakeResourceMonitor> resources = std::make_shared<FakeResourceMonitor>();
    std::shared_ptr<FakeDiskMonitor> disk = std::make_shared<FakeDiskMonitor>();
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    // Built without settings, which the constructor body adds. Readings are kept for 0.5 s, and
    // with a traffic monitor given directly the factory for one stays empty.
    ProtectionDecision decision{nullptr, resources, disk, 0.5, {}};
};

TEST(ProtectionReasonTest, RawValuesOrderIconsAndText)
{
    // The order is part of the contract: describe and iteration over a reason set follow it, so
    // moving an entry changes what is listed first.
    const std::vector<R> expected{R::aiInUse,          R::audioPlaying,       R::videoPlaying,
                                  R::microphoneInUse,  R::cameraInUse,        R::downloadInProgress,
                                  R::uploadInProgress, R::performanceInProgress, R::unsavedDocument,
                                  R::terminalJob};
    EXPECT_EQ(allCases<R>(), expected);
    // The text cannot be derived from the enumerator's name, as this reason and terminalJob show.
    EXPECT_EQ(rawValue(R::performanceInProgress), QStringLiteral("High Performance Task"));
    EXPECT_EQ(fromRawValue<R>(QStringLiteral("Audio Playing")), R::audioPlaying);
    // Reading a reason back is exact: a different case or a trailing space gives no reason instead
    // of the nearest one.
    EXPECT_EQ(fromRawValue<R>(QStringLiteral("audio playing")), std::nullopt);
    EXPECT_EQ(fromRawValue<R>(QStringLiteral("Audio Playing ")), std::nullopt);
    // The icon and the badge of one reason may differ: the camera has video.fill here and
    // camera.fill as its badge.
    EXPECT_EQ(icon(R::cameraInUse), QStringLiteral("video.fill"));
    EXPECT_EQ(icon(R::unsavedDocument), QStringLiteral("doc.badge.ellipsis"));
    for (R reason : allCases<R>())
        EXPECT_FALSE(icon(reason).isEmpty());
    // A row's badge shows the device or medium in use; three reasons have no badge of their own.
    EXPECT_EQ(badgeIcon(R::cameraInUse), QStringLiteral("camera.fill"));
    EXPECT_EQ(badgeIcon(R::videoPlaying), QStringLiteral("play.tv.fill"));
    EXPECT_EQ(rawValue(R::terminalJob), QStringLiteral("Running a Job"));
    EXPECT_EQ(badgeIcon(R::terminalJob), QStringLiteral("terminal.fill"));
    for (R reason : {R::aiInUse, R::performanceInProgress, R::unsavedDocument})
        EXPECT_EQ(badgeIcon(reason), std::nullopt) << rawValue(reason).toStdString();

    // Without a translation the English text shows; with one, the translation.
    StringTables::setTablesForTesting({{QStringLiteral("en"), {}}});
    // The English table was just set to empty, so this text can only be the built-in one.
    EXPECT_EQ(localizedDescription(R::uploadInProgress), QStringLiteral("Upload In Progress"));
    // Translations are looked up by the English text of the reason, not by a separate key.
    StringTables::setTablesForTesting({{QStringLiteral("de"), {{QStringLiteral("Camera In Use"), QStringLiteral("Kamera aktiv")}}}});
    StringTables::setOverrideLanguage(QStringLiteral("de"), AppNotifications::appLanguageDidChange);
    EXPECT_EQ(localizedDescription(R::cameraInUse), QStringLiteral("Kamera aktiv"));
    // The tables and the chosen language are shared by the whole process; left as they are, they
    // would give German texts to later tests.
    StringTables::resetForTesting();

    // A set lists its reasons in the order above, however they were added.
    EXPECT_EQ(describe({R::uploadInProgress, R::aiInUse, R::cameraInUse}), QStringLiteral("[AI In Use, Camera In Use, Upload In Progress]"));
}

// The arguments of matches are the recording process, the application's pid, its related pids, its
// identifier and, last, its folded instances. Matching by process comes first and needs no
// identifier on either side.
TEST(MicrophoneAttributionTest, ByProcessThenByBaseIdentifier)
{
    // 7 started 20, which started the recorder 21 a moment ago; 50 descends from nobody here.
    // 9 lists 20 as related (by its folder, say) and 7 as a folded instance.
    ManualScheduler scheduler;
    orvo::test::FakeProcessTable table;
    table.processes[7] = {.ppid = 1, .startTime = 70};
    table.processes[20] = {.ppid = 7, .startTime = 200};
    table.processes[21] = {.ppid = 20, .startTime = 210};
    table.processes[50] = {.ppid = 1, .startTime = 500};
    const auto p = [](std::int32_t pid, std::optional<QString> id) { return ActiveMicrophoneProcess{pid, std::move(id)}; };
    // The trace runs from 21 to its parent 20 and on to 7, so the recorder belongs to the
    // application two steps up.
    EXPECT_TRUE(MicrophoneAttributionMonitor::matches(p(21, std::nullopt), 7, {}, std::nullopt));
    EXPECT_FALSE(MicrophoneAttributionMonitor::matches(p(21, std::nullopt), 50, {}, std::nullopt));
    // Traced through the application's own processes and instances, never through a related one,
    // which may be the parent of other applications.
    EXPECT_TRUE(MicrophoneAttributionMonitor::matches(p(20, std::nullopt), 9, {20}, std::nullopt));
    // Process 20 itself matched as a related process just above, but its child 21 does not.
    EXPECT_FALSE(MicrophoneAttributionMonitor::matches(p(21, std::nullopt), 9, {20}, std::nullopt));
    // With 7 passed as a folded instance, the same recorder is found by the path from 21 through
    // 20 to 7.
    EXPECT_TRUE(MicrophoneAttributionMonitor::matches(p(21, std::nullopt), 9, {}, std::nullopt, {7}));
    EXPECT_TRUE(MicrophoneAttributionMonitor::matches(p(7, std::nullopt), 9, {}, std::nullopt, {7}));
    const auto chrome = QStringLiteral("com.google.Chrome");
    EXPECT_TRUE(MicrophoneAttributionMonitor::matches(p(7, std::nullopt), 7, {}, std::nullopt));
    // Pid 9 is among the related processes, and that is enough although its identifier differs
    // from the application's.
    EXPECT_TRUE(MicrophoneAttributionMonitor::matches(p(9, QStringLiteral("x")), 7, {8, 9}, chrome));
    // The part from "#" on is cut off the application's identifier before comparing, so a browser
    // profile matches a recorder known by the plain identifier. The match of sound streams, by
    // contrast, leaves the suffix in place.
    EXPECT_TRUE(MicrophoneAttributionMonitor::matches(p(50, chrome), 7, {}, chrome + QStringLiteral("#profile2")));
    EXPECT_FALSE(MicrophoneAttributionMonitor::matches(p(50, chrome), 7, {}, QString()));
    // A process without an identifier can match by pid or descent alone, and 50 has neither link
    // to 7.
    EXPECT_FALSE(MicrophoneAttributionMonitor::matches(p(50, std::nullopt), 7, {}, chrome));
    // Identifiers are compared with regard to case.
    EXPECT_FALSE(MicrophoneAttributionMonitor::matches(p(50, QStringLiteral("com.google.chrome")), 7, {}, chrome));
}

struct GuardCase {
    const char* name;
    Guards guards;
    MediaState media;
    std::vector<ActiveMicrophoneProcess> micProcesses;
    // Independent of the list above it: the list names processes that record, while this flag says
    // that someone on the machine does. A case can set either without the other.
    bool micInUse;
    bool cameraInUse;
    ProtectionReasonSet expected;
};

TEST_F(ProtectionDecisionTest, OnlyTheGuardsOfTheRuleAnswer)
{
    const auto id = QStringLiteral("org.example.Player");
    // For the microphone a named process decides: with org.other in the list the global flag is
    // ignored, and with an empty list the flag alone protects. Media has one state at a time, so a
    // playing video does not satisfy an audio guard on its own. The camera has no list and counts
    // for whoever guards it.
    const std::vector<GuardCase> cases{
        {"video guard ignores audio", {.video = true}, MediaState::playingAudio(QStringLiteral("a")), {}, false, false, {}},
        {"audio guard ignores video", {.audio = true}, MediaState::playingVideo(QStringLiteral("v")), {}, false, false, {}},
        {"video wins over audio", {.audio = true, .video = true}, MediaState::playingVideo(QStringLiteral("v")), {}, false, false, {R::videoPlaying}},
        {"audio", {.audio = true}, MediaState::playingAudio(QStringLiteral("a")), {}, false, false, {R::audioPlaying}},
        {"idle", {.audio = true, .video = true}, MediaState::idle(), {}, false, false, {}},
        {"mic of another app", {.microphone = true}, MediaState::idle(), {{99, QStringLiteral("org.other")}}, true, false, {}},
        {"mic of a related process", {.microphone = true}, MediaState::idle(), {{11, std::nullopt}}, false, false, {R::microphoneInUse}},
        {"mic in use, nobody named", {.microphone = true}, MediaState::idle(), {}, true, false, {R::microphoneInUse}},
        {"camera is global", {.camera = true}, MediaState::idle(), {}, false, true, {R::cameraInUse}},
        {"no guard for what runs", {.download = true}, MediaState::playingVideo(QStringLiteral("v")), {}, true, true, {}},
        {"everything", {true, true, true, true, false, false}, MediaState::playingVideo(QStringLiteral("v")), {}, true, true,
         {R::videoPlaying, R::microphoneInUse, R::cameraInUse}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addRule(rule(id, c.guards));
        media.states = {{10, c.media}};
        resources->processes = c.micProcesses;
        resources->microphoneInUse = c.micInUse;
        resources->cameraInUse = c.cameraInUse;
        // Makes the case read the values just set, however little time has passed since the last
        // reading.
        decision.clearSystemSignalCaches();
        AppInfo player = app(10, id);
        // Process 11 is the one that the related-microphone case names as recording.
        player.relatedPids = {11};
        EXPECT_EQ(judge(player), c.expected);
    }
}

TEST_F(ProtectionDecisionTest, NothingProtectsWithoutRuleSwitchOrIdentifier)
{
    // Video plays for both pids and the camera is on, so a check that failed to stop the decision
    // would show as a reason.
    media.states = {{1, MediaState::playingVideo(QStringLiteral("v"))}, {2, MediaState::playingVideo(QStringLiteral("v"))}};
    resources->cameraInUse = true;
    addRule(rule(QStringLiteral("org.example.Guarded"), {true, true, true, true, true, true}));

    // No rule at all: no signal is read.
    EXPECT_TRUE(judge(app(1, QStringLiteral("org.example.Free"))).empty());
    // An empty result alone could also come from signals that were read and found quiet; the
    // counter proves that none was asked for.
    EXPECT_EQ(media.calls, 0);
    EXPECT_TRUE(judge(app(2, std::nullopt)).empty());

    // The rule for this application has every guard on, so the empty answer comes from the global
    // switch. The counters have run since the start of the test and are still zero.
    settings->enableSmartGuards = false;
    EXPECT_TRUE(judge(app(2, QStringLiteral("org.example.Guarded"))).empty());
    EXPECT_EQ(media.calls, 0);
    EXPECT_EQ(resources->cameraCalls, 0);

    // The first argument is the settings. Without them there is no rule to find, and the decision
    // must still finish, with an empty set.
    ProtectionDecision withoutSettings{nullptr, resources, disk, 0.5, {}};
    TaskResult<ProtectionReasonSet> result(withoutSettings.shouldProtect(app(2, QStringLiteral("org.example.Guarded"))));
    scheduler.runPending();
    ASSERT_TRUE(result.isDone());
    EXPECT_TRUE(result.value().empty());
}

TEST_F(ProtectionDecisionTest, AVariantIsJudgedByTheRuleOfItsBase)
{
    // Stored under the plain identifier. The application asked about carries the suffix "#work",
    // which is dropped when its rule is looked up.
    addRule(rule(QStringLiteral("org.example.Browser"), {.camera = true}));
    resources->cameraInUse = true;
    EXPECT_EQ(judge(app(3, QStringLiteral("org.example.Browser#work"))), ProtectionReasonSet{R::cameraInUse});
    // Two applications with the camera guard are both protected by the one camera.
    addRule(rule(QStringLiteral("org.example.Call"), {.camera = true}));
    EXPECT_EQ(judge(app(4, QStringLiteral("org.example.Call"))), ProtectionReasonSet{R::cameraInUse});
}

TEST_F(ProtectionDecisionTest, MachineSignalsAreReadOncePerCachePeriod)
{
    addRule(rule(QStringLiteral("a"), {.microphone = true, .camera = true}));
    addRule(rule(QStringLiteral("b"), {.microphone = true, .camera = true}));
    resources->microphoneInUse = true;
    resources->cameraInUse = true;
    // Not run through judge, whose five seconds would make the kept readings too old for the
    // second application.
    TaskResult<ProtectionReasonSet> first(decision.shouldProtect(app(1, QStringLiteral("a"))));
    // Younger than the 0.5 s period, so the second application is answered from the readings of
    // the first.
    scheduler.advance(0.3);
    TaskResult<ProtectionReasonSet> second(decision.shouldProtect(app(2, QStringLiteral("b"))));
    scheduler.runPending();
    ASSERT_TRUE(first.isDone() && second.isDone());
    EXPECT_EQ(second.value(), (ProtectionReasonSet{R::microphoneInUse, R::cameraInUse}));
    // The process list came back empty, which leads to the global microphone query. Each of the
    // two is asked once for both applications.
    EXPECT_EQ(resources->processListCalls, 1);
    EXPECT_EQ(resources->microphoneCalls, 1);
    EXPECT_EQ(resources->cameraCalls, 1);
}

TEST_F(ProtectionDecisionTest, CacheReusesAReadingUntilItIsExactlyOnePeriodOld)
{
    // One recording process without an identifier. It still counts as named, because it has a pid.
    resources->processes = {{5, std::nullopt}};
    resources->microphoneInUse = true;
    EXPECT_FALSE(decision.microphoneSignal().globallyInUse); // a named process: the global query is not made
    EXPECT_EQ(resources->microphoneCalls, 0);
    scheduler.advance(0.49);
    decision.microphoneSignal();
    // The camera's reading has a period of its own and leaves the count of process lists
    // untouched.
    decision.cameraSignal();
    EXPECT_EQ(resources->processListCalls, 1);
    // The reading is now 0.49 + 0.01 = 0.5 s old. An age equal to the period already counts as
    // expired, so the next call asks again.
    scheduler.advance(0.01);
    decision.microphoneSignal();
    EXPECT_EQ(resources->processListCalls, 2);

    // Readings of the placeholders do not outlive the start of monitoring.
    ProtectionDecision fresh{nullptr, nullptr, nullptr, 0.5, {}};
    EXPECT_FALSE(fresh.cameraSignal());
    auto real = std::make_shared<FakeResourceMonitor>();
    real->cameraInUse = true;
    // Has to be set before startMonitoring, which takes the real monitor from it.
    fresh.systemResourceMonitorFactory = [real] { return real; };
    fresh.startMonitoring();
    // No time has passed since the reading of false above, so the new value shows that starting
    // dropped it.
    EXPECT_TRUE(fresh.cameraSignal());
}

// What may begin or end a protection is told, and the readings kept from before it are dropped: a
// stream that starts may begin one that an idle clock must see. A change of the server that starts
// or ends no stream is not told.
TEST_F(ProtectionDecisionTest, ChangesThatMayBeginOrEndAProtectionAreToldAndDropTheKeptReadings)
{
    auto sound = std::make_shared<test::FakeAudioServer>();
    auto locks = std::make_shared<test::FakePowerInhibitorList>();
    auto player = std::make_shared<test::FakeNowPlayingSource>();
    MediaRemoteProvider nowPlaying(player, [](pid_t) { return std::nullopt; });
    // Set before the sources are followed, so this stream belongs to the starting state and is not
    // told as a new one.
    sound->playing = {{.index = 1, .pid = 5}};
    decision.followSources(&nowPlaying, locks, sound);
    int told = 0;
    const Subscription counting = decision.protectionMayHaveChanged.subscribe([&] { ++told; });

    struct Step {
        const char* what;
        std::function<void()> change;
        // The running total after the step, not the number of calls it causes. A step that repeats
        // the number before it must stay silent.
        int told;
    };
    // Makes the edit first and then announces it, since listeners compare the server's new state
    // with the one they knew. The edit is captured by copy because the steps run after this call
    // has returned.
    const auto soundChange = [&](std::function<void()> edit) {
        return [&, edit] {
            edit();
            sound->changed.emit();
        };
    };
    const std::vector<Step> steps = {
        {"a second stream and a recording start", soundChange([&] {
             // Two things begin under one announcement, and the total rises by one.
             sound->playing.push_back({.index = 2, .pid = 6});
             sound->recording = {{.index = 1, .pid = 6}};
         }), 1},
        {"the output device starts running, no stream comes or goes", soundChange([&] { sound->defaultOutputRunning = true; }), 1},
        {"a stream pauses (corked streams are not listed)", soundChange([&] { sound->playing.erase(sound->playing.begin()); }), 2},
        {"the recording ends", soundChange([&] { sound->recording.clear(); }), 3},
        {"the server goes", soundChange([&] { sound->connected = false; }), 4},
        {"it comes back with the stream", soundChange([&] { sound->connected = true; }), 5},
        {"a power lock is taken or released", [&] { locks->changed.emit(); }, 6},
        {"a player pauses", [&] { player->playbackChanged.emit(); }, 7},
    };
    for (const Step& step : steps) {
        // A reading kept from before the change.
        resources->cameraInUse = true;
        // Forces a fresh reading of true. The fake is then switched to false, so the next answer
        // tells whether the reading was kept or dropped.
        decision.clearSystemSignalCaches();
        EXPECT_TRUE(decision.cameraSignal());
        resources->cameraInUse = false;
        const int before = told;
        step.change();
        EXPECT_EQ(told, step.told) << step.what;
        // When nothing was told, the old reading of true must still be served; when the change was
        // told, the camera is asked again and answers false.
        EXPECT_EQ(decision.cameraSignal(), told == before) << step.what << ": the reading is dropped when told";
    }
}

TEST_F(ProtectionDecisionTest, ReasonsComeInTheirOwnOrderWhateverAnswersFirst)
{
    addRule(rule(QStringLiteral("org.example.Studio"), {.video = true, .camera = true, .download = true}));
    // Traffic is guarded for running applications, so the list has to be set before the download
    // rate can count.
    decision.updateRunningApps({app(20, QStringLiteral("org.example.Studio"))});
    resources->cameraInUse = true;
    disk->downloadRate[20] = 1'000'000;
    // Playback is held back by hand and becomes the last signal to arrive, although its reason
    // comes first in the order.
    media.pending = std::make_unique<PendingValue<MediaState>>();

    TaskResult<ProtectionReasonSet> result(decision.shouldProtect(app(20, QStringLiteral("org.example.Studio"))));
    // Half of the one second allowed for playback, so the decision is waiting here and has not
    // given up.
    scheduler.advance(0.5);
    EXPECT_FALSE(result.isDone()); // traffic and camera are in; playback is still out
    // The answer completes the decision directly: the result is checked without running the
    // scheduler again.
    media.pending->resolve(MediaState::playingVideo(QStringLiteral("assertion")));
    ASSERT_TRUE(result.isDone());
    const std::vector<R> order(result.value().begin(), result.value().end());
    EXPECT_EQ(order, (std::vector<R>{R::videoPlaying, R::cameraInUse, R::downloadInProgress}));
}

TEST_F(ProtectionDecisionTest, ASourceThatNeverAnswersCountsAsNoEvidence)
{
    LogCapture logs;
    addRule(rule(QStringLiteral("org.example.Slow"), {.audio = true, .camera = true, .download = true, .upload = true}));
    decision.updateRunningApps({app(30, QStringLiteral("org.example.Slow"))});
    resources->cameraInUse = true;
    media.pending = std::make_unique<PendingValue<MediaState>>();
    // The one hung monitor holds back both the download and the upload question.
    disk->pending = std::make_unique<PendingValue<bool>>();

    TaskResult<ProtectionReasonSet> result(decision.shouldProtect(app(30, QStringLiteral("org.example.Slow"))));
    scheduler.advance(1.0);
    EXPECT_FALSE(result.isDone()); // playback gave up; traffic has another second
    scheduler.advance(0.99);
    EXPECT_FALSE(result.isDone());
    scheduler.advance(0.01);
    ASSERT_TRUE(result.isDone()); // the waits ran side by side: 2 s in all, not 1 + 2 + 2
    // The camera answered at once, and its reason survives although the three other guards ended
    // without evidence.
    EXPECT_EQ(result.value(), ProtectionReasonSet{R::cameraInUse});

    // A late answer changes nothing and breaks nothing.
    media.pending->resolve(MediaState::playingAudio(QStringLiteral("late")));
    disk->pending->resolve(true);
    // The result was fixed when the decision ended. Both late answers would have added a reason if
    // they were still heard.
    EXPECT_EQ(result.value(), ProtectionReasonSet{R::cameraInUse});
    EXPECT_FALSE(logs.contains(QStringLiteral("via aggregator")));
}

TEST_F(ProtectionDecisionTest, MediaOverrideFallsBackToTheAggregator)
{
    media.states = {{40, MediaState::playingAudio(QStringLiteral("Sound stream of the process playing"))}};
    // Answers for pid 41 alone. Returning no value means no opinion, and the question goes on to
    // the aggregator.
    decision.testingMediaStateOverride = [](const AppInfo& a) -> std::optional<MediaState> {
        if (a.id == 41)
            return MediaState::playingVideo(QStringLiteral("override"));
        return std::nullopt;
    };
    TaskResult<MediaState> overridden(decision.mediaState(app(41, QStringLiteral("x"))));
    TaskResult<MediaState> aggregated(decision.mediaState(app(40, QStringLiteral("y"))));
    scheduler.runPending();
    ASSERT_TRUE(overridden.isDone() && aggregated.isDone());
    EXPECT_EQ(overridden.value(), MediaState::playingVideo(QStringLiteral("override")));
    EXPECT_EQ(aggregated.value().kind, MediaState::Kind::playingAudio);
    // The single call is the one for pid 40; the overridden application did not reach the
    // aggregator.
    EXPECT_EQ(media.calls, 1);
}

TEST_F(ProtectionDecisionTest, TrafficThresholdsFollowRuleAndBrowser)
{
    const auto browser = QStringLiteral("com.google.Chrome");
    const auto other = QStringLiteral("org.example.Sync");
    addRule(rule(browser, {.download = true, .upload = true}));
    addRule(rule(other, {.download = true, .upload = true}));
    decision.updateRunningApps({app(1, browser), app(2, other)});

    // Values on and just over the limits: 1,048,576 equals the browser's download limit, while
    // 10,241 is one above the 10,240 of other applications. The upload rate of the second
    // application equals its limit and gives no reason.
    disk->downloadRate = {{1, 1'048'576}, {2, 10'241}};
    disk->uploadRate = {{1, 10'000'000}, {2, 10'240}};
    EXPECT_TRUE(judge(app(1, browser)).empty()); // equal to the browser default is not above it
    // Downloads are asked of the monitor as writes and uploads as reads, so this list holds the
    // download limits.
    EXPECT_EQ(disk->writeThresholds.back(), std::optional<std::uint64_t>(1'048'576));
    EXPECT_TRUE(disk->readThresholds.empty()); // a browser without an upload threshold is never asked
    EXPECT_EQ(judge(app(2, other)), ProtectionReasonSet{R::downloadInProgress});
    EXPECT_EQ(disk->readThresholds.back(), std::optional<std::uint64_t>(10'240));

    AppConfig custom = rule(browser, {.upload = true});
    // The browser uploads 10,000,000, above this limit of 5,000,000. The rate was the same before;
    // the question is asked now because the rule names a limit.
    custom.uploadThreshold = 5'000'000;
    addRule(custom);
    scheduler.advance(20); // past any hold
    EXPECT_EQ(judge(app(1, browser)), ProtectionReasonSet{R::uploadInProgress});
    EXPECT_EQ(disk->readThresholds.back(), std::optional<std::uint64_t>(5'000'000));
}

TEST_F(ProtectionDecisionTest, TrafficIsHeldForTenSecondsPerIdentifier)
{
    LogCapture logs;
    // The message about the hold is logged at debug level, so its category is switched on for this
    // test and the filter is cleared at the end.
    QLoggingCategory::setFilterRules(QStringLiteral("com.brumix.Orvo.SmartGuard.debug=true"));
    const auto id = QStringLiteral("org.example.Get");
    addRule(rule(id, {.download = true}));
    decision.updateRunningApps({app(1, id), app(2, id + QStringLiteral("#beta"))});
    // Above the default limit of 10,240 for an application that is not a browser. The variant, pid
    // 2, has no rate at all.
    disk->downloadRate = {{1, 20'000}};

    TaskResult<ProtectionReasonSet> first(decision.shouldProtect(app(1, id)));
    scheduler.runPending();
    ASSERT_TRUE(first.isDone());
    EXPECT_EQ(first.value(), ProtectionReasonSet{R::downloadInProgress});

    disk->downloadRate.clear();
    // The traffic has stopped, and 9.5 s after it was last seen the ten-second hold still answers.
    scheduler.advance(9.5);
    TaskResult<ProtectionReasonSet> held(decision.shouldProtect(app(1, id)));
    TaskResult<ProtectionReasonSet> variant(decision.shouldProtect(app(2, id + QStringLiteral("#beta"))));
    scheduler.runPending();
    EXPECT_EQ(held.value(), ProtectionReasonSet{R::downloadInProgress});
    EXPECT_TRUE(variant.value().empty()); // its own hold entry, never active
    EXPECT_TRUE(logs.contains(QStringLiteral("protection hysteresis active: download (org.example.Get)")));

    // Ten seconds since the traffic, and the hold is over at exactly that age. The answer given at
    // 9.5 s did not renew it, or the reason would still be here.
    scheduler.advance(0.5);
    TaskResult<ProtectionReasonSet> released(decision.shouldProtect(app(1, id)));
    scheduler.runPending();
    EXPECT_TRUE(released.value().empty());
    QLoggingCategory::setFilterRules(QString());
}

TEST_F(ProtectionDecisionTest, TheSamplerRunsOnlyWhileARunningAppGuardsTraffic)
{
    std::vector<std::shared_ptr<FakeDiskMonitor>> made;
    // Given a factory in place of a monitor, the decision makes the sampler itself when it is
    // needed. The list records each one made, so a second one would be noticed.
    ProtectionDecision withSampler{nullptr, resources, nullptr, 0.5, [&made] {
                                       made.push_back(std::make_shared<FakeDiskMonitor>());
                                       return made.back();
                                   }};
    withSampler.setSettings(settings);
    const auto id = QStringLiteral("org.example.Torrent");
    addRule(rule(id, {.download = true}));
    EXPECT_TRUE(made.empty()); // a rule alone, its application not running

    // Rule and running application now meet, and the sampler is made and started within this call.
    withSampler.updateRunningApps({app(1, id)});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(withSampler.networkSamplerIsRunning());
    EXPECT_EQ(withSampler.diskMonitor(), made[0]);

    withSampler.updateRunningApps({});
    EXPECT_FALSE(withSampler.networkSamplerIsRunning());
    EXPECT_EQ(made[0]->stops, 1);
    // While the sampler is stopped, the decision hands out a different monitor in its place.
    EXPECT_NE(withSampler.diskMonitor(), made[0]);

    // The same sampler comes back; a rule change alone can also stop it.
    withSampler.updateRunningApps({app(1, id)});
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->starts, 2);
    // The application is still in the running list; removing its rule is enough, without another
    // call to updateRunningApps.
    settings->appConfigs.modify([&](auto& rules) { rules.erase(id); });
    EXPECT_FALSE(withSampler.networkSamplerIsRunning());
}

TEST_F(ProtectionDecisionTest, EveryDecisionIsTimedWhileDiagnosticsRecord)
{
    auto& diagnostics = PerformanceDiagnostics::shared();
    diagnostics.setEnabled(true);
    addRule(rule(QStringLiteral("slow"), {.audio = true}));
    media.pending = std::make_unique<PendingValue<MediaState>>();
    judge(app(1, std::nullopt));                  // returns early
    judge(app(2, QStringLiteral("slow")));        // waits for the media time-out
    // Taken before recording is switched off. The recorder is shared by the whole process, so it
    // is off again before a failed check can end the test.
    const auto snapshot = diagnostics.snapshot();
    diagnostics.setEnabled(false);
    ASSERT_TRUE(snapshot);
    const auto& counter = snapshot->counters.at(QStringLiteral("smartGuard.shouldProtect"));
    // The decision that returned early for want of an identifier is counted as well.
    EXPECT_EQ(counter.count, 2);
    // The durations are in virtual time, so the longest equals the time-out exactly: the second
    // decision waited for playback until it gave up.
    EXPECT_DOUBLE_EQ(counter.maxDuration, ProtectionDecision::kMediaTimeout);
}

TEST_F(ProtectionDecisionTest, CheckAllAppsKeepsOnlyProtectedOnes)
{
    addRule(rule(QStringLiteral("cam"), {.camera = true}));
    resources->cameraInUse = true;
    // One application with a rule, one without and one without an identifier, all while the camera
    // is on.
    TaskResult<ProtectionDecision::ReasonsByApp> result(
        decision.checkAllApps({app(1, QStringLiteral("cam")), app(2, QStringLiteral("free")), app(3, std::nullopt)}));
    scheduler.runPending();
    ASSERT_TRUE(result.isDone());
    // Unprotected applications are left out of the result rather than listed with an empty set.
    ASSERT_EQ(result.value().size(), 1u);
    EXPECT_EQ(result.value().begin()->first.id, 1);
    EXPECT_EQ(result.value().begin()->second, ProtectionReasonSet{R::cameraInUse});
}

} // namespace
