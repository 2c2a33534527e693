/*
 * Checks which running applications the monitor considers for a smart suggestion and how a scan
 * works through them. A scan asks the scripted guard about one candidate at a time and hands a
 * found kind to the notifier, whose answer decides whether the scan goes on. Guard and notifier
 * both record the pids they are given, so the tests can compare order as well as content. The
 * throttle between scans runs on the manual scheduler's clock.
 */
#include "appcore/AppState.h"
#include "processes/ProcessMonitor.h"
#include "protection/SmartGuardManager.h"
#include "protection/SmartSuggestionManager.h"
#include "settings/UserSettings.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace orvo {
namespace {

// Answers from a table by bundle identifier and remembers whom it was asked about.
class ScriptedGuard final : public SmartGuardManager {
public:
    // An identifier missing from this table gets no suggestion, so an empty table lets a scan run
    // through without offering anything.
    std::map<QString, SmartSuggestionKind> kinds;
    std::vector<std::int32_t> asked;
    test::PendingValue<bool>* gate = nullptr; // holds every answer until resolved

    QCoro::Task<std::optional<SmartSuggestionKind>> missingProtectionSuggestionKind(AppInfo app) override
    {
        // Recorded before the wait, so a question held at the gate already counts as asked.
        asked.push_back(app.id);
        if (gate)
            co_await gate->wait();
        const auto it = kinds.find(app.bundleIdentifier.value_or(QString()));
        co_return it == kinds.end() ? std::nullopt : std::optional<SmartSuggestionKind>(it->second);
    }
};

class ProcessMonitorSuggestionScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        monitor.settings = settings;
        monitor.smartGuardManager = &guard;
        // True means the suggestion was posted, which ends the scan; with postOffersFor left
        // empty, every offer is turned down and the scan moves on.
        monitor.suggestionNotifier = [this](AppInfo app, SmartSuggestionKind kind) -> QCoro::Task<bool> {
            offered.emplace_back(app.id, kind);
            co_return postOffersFor.count(app.id) > 0;
        };
    }
    // The active scene sits in a shared object that outlives the fixture, so it is reset to keep
    // it out of the next test.
    void TearDown() override { SmartSuggestionManager::shared().activeScene.reset(); }

    AppInfo app(std::int32_t pid, const QString& bundleId, std::optional<QString> url = QStringLiteral("/usr/share/applications/x.desktop"))
    {
        return AppInfo(workspace.addApp({.pid = pid, .bundleIdentifier = bundleId, .bundleURL = url}));
    }

    // Members are destroyed in reverse order, so the monitor goes before the guard it points to.
    test::ManualScheduler scheduler;
    test::FakeWorkspace workspace;
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    ScriptedGuard guard;
    ProcessMonitor monitor;
    std::vector<std::pair<std::int32_t, SmartSuggestionKind>> offered;
    std::set<std::int32_t> postOffersFor;
};

const QString kChrome = QStringLiteral("com.google.Chrome");
const QString kSpotify = QStringLiteral("com.spotify.client");
const QString kZoom = QStringLiteral("us.zoom.xos");

TEST_F(ProcessMonitorSuggestionScanTest, CandidatesLeaveOutWhatIsAlreadyDecided)
{
    AppConfig rule(QStringLiteral("org.videolan.vlc"), QStringLiteral("VLC"));
    settings->appConfigs = {{rule.bundleIdentifier, rule}};
    settings->whitelist = {QStringLiteral("com.hnc.Discord"), kChrome};
    settings->blacklist = {QStringLiteral("org.telegram.desktop")};
    settings->instantTaskApps = {QStringLiteral("com.spotify.client")};
    SceneConfig scene;
    scene.whitelistAdditions = {QStringLiteral("com.tinyspeck.slackmacgap")};

    // Pids 7 and 11 share an identifier, so only the location tells them apart. Pid 6 appears in
    // none of the settings and is still expected to drop out, as is the blank identifier of pid
    // 10.
    const std::vector<AppInfo> apps = {
        app(1, QStringLiteral("org.videolan.vlc")),          // has a rule
        app(2, QStringLiteral("com.hnc.Discord")),           // whitelisted
        app(3, QStringLiteral("org.telegram.desktop")),      // blacklisted
        app(4, kSpotify),                                    // instant task
        app(5, QStringLiteral("com.tinyspeck.slackmacgap")), // covered by the Focus scene
        app(6, QStringLiteral("org.example.Unsupported")),
        app(7, kZoom, QStringLiteral("/Library/Apple/zoom.desktop")), // system location
        app(8, kChrome + QStringLiteral("#profile:Work")),   // whitelisted by its base identifier
        app(9, QStringLiteral("com.brave.Browser#profile:Work")),
        app(10, QStringLiteral("  ")),
        app(11, kZoom),
    };
    // Reduces a list to its pids, so that the comparisons below check order too.
    auto ids = [](const std::vector<AppInfo>& list) {
        std::vector<std::int32_t> out;
        for (const auto& a : list)
            out.push_back(a.id);
        return out;
    };
    // Pid 9 stays although it carries a profile suffix like pid 8, because its base identifier is
    // not on the whitelist.
    EXPECT_EQ(ids(ProcessMonitor::smartSuggestionCandidates(apps, *settings, scene)), (std::vector<std::int32_t>{9, 11}));

    // Instant tasks off and Focus integration off: those two come back.
    settings->enableInstantTask = false;
    settings->enableFocusIntegration = false;
    // The instant task list and the scene stay filled; the two switches alone bring back pids 4
    // and 5, at their old places in the list.
    EXPECT_EQ(ids(ProcessMonitor::smartSuggestionCandidates(apps, *settings, scene)), (std::vector<std::int32_t>{4, 5, 9, 11}));

    // This switch overrides the rest: the same list gave four candidates a moment ago.
    settings->enableSmartGuards = false;
    EXPECT_TRUE(ProcessMonitor::smartSuggestionCandidates(apps, *settings, scene).empty());

    // At most twelve, in list order.
    settings->enableSmartGuards = true;
    // Twenty entries with one identifier: duplicates are not merged, and the limit cuts off pids
    // 112 to 119. No scene is given here, which is allowed.
    std::vector<AppInfo> many;
    for (std::int32_t pid = 100; pid < 120; ++pid)
        many.push_back(app(pid, kZoom));
    EXPECT_EQ(ids(ProcessMonitor::smartSuggestionCandidates(many, *settings, std::nullopt)),
              (std::vector<std::int32_t>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111}));
}

TEST_F(ProcessMonitorSuggestionScanTest, ScansAtMostEveryThirtySecondsAndStopsAtTheFirstPostedSuggestion)
{
    guard.kinds = {{kZoom, SmartSuggestionKind::upload}, {kChrome, SmartSuggestionKind::download}};
    // Emptied so that no whitelist entry can hold back one of the three applications.
    settings->whitelist = {};
    monitor.runningApps = {app(1, kZoom), app(2, kChrome), app(3, kZoom)};
    // The offer for pid 1 is turned down and the scan continues; the one for pid 2 is posted, so
    // pid 3 is never asked about.
    postOffersFor = {2};

    monitor.scanForSmartSuggestionsIfNeeded();
    scheduler.runPending();
    EXPECT_EQ(guard.asked, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(offered, (std::vector<std::pair<std::int32_t, SmartSuggestionKind>>{{1, SmartSuggestionKind::upload},
                                                                                  {2, SmartSuggestionKind::download}}));
    EXPECT_FALSE(monitor.isSmartSuggestionScanRunning());

    scheduler.advance(10);
    monitor.scanForSmartSuggestionsIfNeeded();
    EXPECT_EQ(guard.asked.size(), 2u) << "throttled";
    // Now 10 + 20 = 30 seconds after the first scan, and exactly thirty is already enough. The
    // second scan asks about pids 1 and 2 again, which makes 2 + 2 = 4 questions.
    scheduler.advance(20);
    monitor.scanForSmartSuggestionsIfNeeded();
    EXPECT_EQ(guard.asked.size(), 4u);
}

TEST_F(ProcessMonitorSuggestionScanTest, NothingIsAskedWhenSuggestionsAreOffOrAScanIsStillRunning)
{
    monitor.runningApps = {app(1, kZoom)};
    auto notifications = settings->notificationSettings.get();
    notifications.notifySmartSuggestions = false;
    // The settings are changed in a copy and assigned back as a whole.
    settings->notificationSettings = notifications;
    monitor.scanForSmartSuggestionsIfNeeded();
    EXPECT_TRUE(guard.asked.empty());

    notifications.notifySmartSuggestions = true;
    settings->notificationSettings = notifications;
    test::PendingValue<bool> gate;
    guard.gate = &gate;
    // No time has passed since the refused call above, so this scan can start only because a call
    // with suggestions off does not begin the thirty seconds.
    monitor.scanForSmartSuggestionsIfNeeded();
    EXPECT_TRUE(monitor.isSmartSuggestionScanRunning());
    // Past the thirty seconds, so the throttle no longer applies and only the running scan can
    // hold back the next call.
    scheduler.advance(31);
    monitor.scanForSmartSuggestionsIfNeeded();
    EXPECT_EQ(guard.asked.size(), 1u) << "no second scan while the first waits";
    // Resolving resumes the waiting scan at once, without a scheduler run. The guard ignores the
    // value itself and finds no kind for the application, so the scan ends without an offer.
    gate.resolve(true);
    EXPECT_FALSE(monitor.isSmartSuggestionScanRunning());
}

} // namespace
} // namespace orvo
