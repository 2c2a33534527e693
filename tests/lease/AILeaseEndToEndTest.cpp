// Leases on a real desktop: a private X display with real test window applications, the process
// monitor, the auto-quit engine on the Qt scheduler, and an agent on the real lease socket. The
// lease manager's clock runs ahead of the wall clock by a skew the test moves, so minutes of lease
// time pass at once; everything else runs in real time.

#include "autoquit/AutoQuitEngine.h"
#include "autoquit/UserAttentionSkill.h"
#include "history/ActivityHistoryStore.h"
#include "history/NotificationManager.h"
#include "lease/AIAppKeyValidatorStore.h"
#include "lease/AIAppLeaseTransportController.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "platform/x11/X11IdleTimeProvider.h"
#include "processes/MemoryPressureMonitor.h"
#include "processes/ProcessMonitor.h"
#include "protection/ProtectionDecision.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "support/FakeUserNotificationCenter.h"
#include "support/FullPasses.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"
#include "LeaseSocketClient.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

#include <map>

using namespace orvo;
using namespace orvo::test;

namespace {

using Event = ActivityHistoryEvent;

struct TestApp {
    QString id;
    QString wmClass;
};

const TestApp kExtend{QStringLiteral("org.orvo.lease.Extend"), QStringLiteral("OrvoExtend")};
const TestApp kAllow{QStringLiteral("org.orvo.lease.Allow"), QStringLiteral("OrvoAllow")};
const TestApp kSilent{QStringLiteral("org.orvo.lease.Silent"), QStringLiteral("OrvoSilent")};
// Started last, so it stays frontmost and is never a candidate.
const TestApp kFront{QStringLiteral("org.orvo.lease.Front"), QStringLiteral("OrvoLeaseFront")};

std::string request(const std::string& action, const std::string& id, const QString& app, const std::string& extra = {})
{
    return R"({"action":")" + action + R"(","requestId":")" + id + R"(","holderId":"agent","appKey":")" + app.toStdString() + "\""
         + extra + "}\n";
}

// The value of a string key in a compact JSON line.
std::string field(const std::string& line, const std::string& key)
{
    const std::string marker = "\"" + key + "\":\"";
    const auto start = line.find(marker);
    if (start == std::string::npos)
        return {};
    const auto from = start + marker.size();
    return line.substr(from, line.find('"', from) - from);
}

} // namespace

TEST(AILeaseEndToEndTest, LeasedApplicationsStayAndTheAgentIsAskedOnceBeforeTheyGo)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);

    const QString applications = dataHome() + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    std::map<QString, std::unique_ptr<TestWindowApp>> running;
    const std::vector<TestApp> all{kExtend, kAllow, kSilent, kFront};
    for (const TestApp& app : all) {
        QFile entry(applications + QLatin1Char('/') + app.id + QStringLiteral(".desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=orvo-e2e\nStartupWMClass=%1\n").arg(app.wmClass).toUtf8());
    }
    for (const TestApp& app : all) {
        auto started = startTestWindowApp({QStringLiteral("--wm-class"), app.wmClass.toLower(), app.wmClass});
        ASSERT_TRUE(started->isReady()) << started->error().toStdString();
        running.emplace(app.id, std::move(started));
    }

    auto defaults = std::make_shared<UserDefaults>();
    auto history = ActivityHistoryStore::create(*defaults, QStringLiteral("activityHistory.events"), 1000);
    auto settings = std::make_shared<UserSettings>();
    settings->quitTimeout = 1;
    SceneConfigManager scenes;
    FakeUserNotificationCenter center;
    ProcessMonitor monitor;
    NotificationManager notifications(&center, [&] { return monitor.runningApps.get(); });
    monitor.settings = settings;
    monitor.activityHistoryStore = history;
    monitor.notificationManager = &notifications;

    // The lease service wired as the application state wires it, with a movable clock.
    double skew = 0;
    AIAppLeaseManager leases([&] { return Scheduler::main().wallNow().addingSeconds(skew); });
    leases.setActivityHistoryRecorder([&](const Event& event) { history->record(event); });
    AIAppKeyValidatorStore keys;
    const auto keysSubscription = monitor.runningApps.subscribe([&](const std::vector<AppInfo>& apps) { keys.replaceKnownKeys(apps); });
    AIAppLeaseBridge bridge(leases, [&](const QString& key) { return keys.contains(key); });
    const QString socketPath = dataHome() + QStringLiteral("/Orvo/ipc/ai-protection.sock");
    AIAppLeaseTransportController transport(bridge, socketPath);
    ASSERT_FALSE(transport.start());
    monitor.configureAILeaseIntegration(&leases, [&](const AIAppCloseCheckRequest& r) {
        Scheduler::main().post([&transport, r] { transport.routeCloseCheck(r); });
    });
    monitor.refreshApps();
    ASSERT_TRUE(runLoopUntil([&] {
        for (const TestApp& app : all)
            if (!keys.contains(app.id))
                return false;
        const auto front = Workspace::shared().runningApplications(kFront.id);
        return !front.empty() && front.front()->isActive();
    })) << "the monitor did not list every test application";

    LeaseSocketClient agent(socketPath);
    ASSERT_TRUE(agent.isConnected());
    ASSERT_TRUE(agent.write(helloLine("agent")));
    ASSERT_EQ(agent.readLine(), kReadyLine);
    for (const TestApp& app : {kExtend, kAllow, kSilent}) {
        ASSERT_TRUE(agent.write(request("lease.begin", "b", app.id, R"(,"leaseSeconds":60)")));
        ASSERT_EQ(agent.readLine(), R"({"requestId":"b","code":"accepted","effectiveLeaseSeconds":60})");
    }

    ProtectionDecision decision(std::make_shared<ProtectionDecision::DummyAudio>(), std::make_shared<ProtectionDecision::DummyResource>(),
                                nullptr, 0.5, {});
    decision.setSettings(settings);
    UserAttentionSkill attention;
    attention.isUserWatching = true; // one-second cadence
    AutoQuitEngine engine(monitor, decision, &leases, &scenes, settings, history, std::make_shared<X11IdleTimeProvider>(),
                          std::make_shared<MemoryPressureMonitor>());
    engine.start(attention);

    // Leased and idle: kept, with the AI as the reason.
    ASSERT_TRUE(runLoopUntil([&] {
        const auto& reasons = engine.protectionReasons.get();
        for (const TestApp& app : {kExtend, kAllow, kSilent})
            if (!reasons.count(app.id) || !reasons.at(app.id).count(ProtectionReason::aiInUse))
                return false;
        return true;
    })) << "the leased applications were not protected";
    // And in the passes after.
    FullPasses passes(engine);
    for (int pass = 0; pass < 3; ++pass)
        ASSERT_TRUE(passes.runOne(30)) << "pass " << pass << " did not end";
    for (const TestApp& app : {kExtend, kAllow, kSilent}) {
        EXPECT_FALSE(engine.autoQuittingBundleIds->count(app.id)) << app.id.toStdString();
        EXPECT_FALSE(running.at(app.id)->hasExited()) << app.id.toStdString();
    }

    // The leases and their grace run out: each holder is asked once.
    skew += 121;
    std::map<std::string, std::string> requestIds;
    while (requestIds.size() < 3) {
        const auto line = agent.readLine(30);
        ASSERT_TRUE(line) << "no close-check request arrived";
        ASSERT_EQ(field(*line, "action"), "lease.can_close.request") << *line;
        EXPECT_NE(line->find(R"("timeoutSeconds":3)"), std::string::npos);
        EXPECT_TRUE(requestIds.emplace(field(*line, "appKey"), field(*line, "requestId")).second) << "asked twice: " << *line;
    }
    const auto idOf = [&](const TestApp& app) { return requestIds.at(app.id.toStdString()); };
    ASSERT_TRUE(agent.write(request("lease.can_close.reply", idOf(kExtend), kExtend.id, R"(,"result":"extend_lease","leaseSeconds":600)")));
    EXPECT_EQ(agent.readLine(), R"({"requestId":")" + idOf(kExtend) + R"(","code":"accepted","effectiveLeaseSeconds":600})");
    ASSERT_TRUE(agent.write(request("lease.can_close.reply", idOf(kAllow), kAllow.id, R"(,"result":"allow_close")")));
    EXPECT_EQ(agent.readLine(), R"({"requestId":")" + idOf(kAllow) + R"(","code":"accepted"})");

    // Within 15 s of its check the unanswered application is held through the passes that follow;
    // no one is asked again: the reply to a request sent after them is the next line the agent reads.
    for (int pass = 0; pass < 3; ++pass)
        ASSERT_TRUE(passes.runOne(30)) << "pass " << pass << " did not end";
    EXPECT_FALSE(engine.autoQuittingBundleIds->count(kSilent.id));
    EXPECT_FALSE(engine.autoQuittingBundleIds->count(kExtend.id));
    EXPECT_FALSE(running.at(kSilent.id)->hasExited());
    EXPECT_FALSE(running.at(kExtend.id)->hasExited());
    EXPECT_EQ(leases.decidePreflight(kSilent.id), AutoQuitLeasePreflightOutcome::waitingForCloseCheck());
    ASSERT_TRUE(agent.write(listLine("agent", "after-passes")));
    const auto next = agent.readLine();
    ASSERT_TRUE(next);
    EXPECT_EQ(field(*next, "requestId"), "after-passes") << "a second close check was sent: " << *next;
    EXPECT_EQ(agent.pending(), "");
    // The engine tries a skipped application again 30 s later: the allowed one and the one whose
    // agent never answered go then.
    EXPECT_TRUE(runLoopUntil([&] { return running.at(kAllow.id)->hasExited(); }, 60)) << "an allowed application was not quit";
    EXPECT_TRUE(runLoopUntil([&] { return running.at(kSilent.id)->hasExited(); }, 30)) << "the silent agent's application was kept";
    EXPECT_FALSE(running.at(kExtend.id)->hasExited()) << "the extended lease still holds";
    EXPECT_FALSE(running.at(kFront.id)->hasExited());
    EXPECT_EQ(agent.pending(), "");

    // The quit attempts finish (they confirm each ending on the next poll) before the graph goes. An
    // application that a loaded machine lets end only after the attempt's fifteen polls is recorded
    // as a failed quit, though it has gone: either ending will do here.
    const auto quitRecorded = [&](const TestApp& app) {
        const auto events = history->events.get();
        return std::any_of(events.begin(), events.end(), [&](const Event& e) {
            return e.bundleId == app.id && (e.action == Event::Action::quitSucceeded || e.action == Event::Action::quitFailed);
        });
    };
    EXPECT_TRUE(runLoopUntil([&] { return quitRecorded(kAllow) && quitRecorded(kSilent); }, 30));

    std::map<Event::ReasonCode, int> leaseEvents;
    for (const Event& event : history->events.get())
        if (event.source == Event::Source::aiProtection)
            ++leaseEvents[event.reasonCode];
    EXPECT_EQ(leaseEvents[Event::ReasonCode::aiLeaseActive], 3);
    EXPECT_EQ(leaseEvents[Event::ReasonCode::aiLeaseExtended], 1);
    EXPECT_EQ(leaseEvents[Event::ReasonCode::aiCloseCheckAllowed], 1);
    engine.stop();
    transport.stop();
}
