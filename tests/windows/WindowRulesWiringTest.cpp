// The window rules as the running program wires them: the application state makes the service over
// its window server, hands it the live settings and records what it closes in the history.
#include "appcore/AppState.h"
#include "history/ActivityHistoryStore.h"
#include "settings/UserSettings.h"
#include "support/FakeWindowServer.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/TestAppGraph.h"
#include "windows/WindowAutomationManager.h"
#include "windows/WindowManager.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

TEST(WindowRulesWiring, TheRunningStateClosesIdleWindowsAndRecordsIt)
{
    AppState::resetShared();
    ManualScheduler scheduler;
    FakeWorkspace workspace;
    workspace.addApp({.pid = 700, .bundleIdentifier = QStringLiteral("org.example.Editor"), .name = QStringLiteral("Editor")});
    workspace.addApp({.pid = 701, .bundleIdentifier = QStringLiteral("org.example.Shell"), .name = QStringLiteral("Shell")});
    auto server = std::make_shared<FakeWindowServer>();
    server->list = {FakeWindowServer::window(1, 700, QStringLiteral("notes")), FakeWindowServer::window(2, 701, QStringLiteral("shell"))};
    server->active = 2;
    {
        TestAppGraph graph;
        graph.layers.workspace = &workspace;
        graph.layers.windowServer = [server] { return server; };
        graph.settings = std::make_shared<UserSettings>();
        AppState& state = graph.build();
        ASSERT_TRUE(state.windowManager && state.windowAutomation);
        state.startBackgroundServices();
        scheduler.runPending();
        EXPECT_FALSE(state.windowManager->appGroups.get().empty());

        // A rule added while running is followed within 200 ms, and its window closes after the timeout.
        AppConfig rule(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
        rule.enableWindowRules = true;
        rule.windowRuleStrategy = AppConfig::WindowRuleStrategy::closeIdle;
        rule.windowRuleTimeout = 10;
        state.settings.get()->updateConfig(rule);
        scheduler.advance(0.2);
        EXPECT_EQ(state.windowAutomation->windowLastActiveMap().size(), 1u);
        scheduler.advance(15);
        EXPECT_EQ(server->closeRequests, (std::vector<std::pair<std::uint32_t, pid_t>>{{1, 700}}));
        bool recorded = false;
        for (const ActivityHistoryEvent& e : state.activityHistoryStore->events.get())
            recorded = recorded || (e.action == ActivityHistoryEvent::Action::windowRuleApplied && e.bundleId == QStringLiteral("org.example.Editor"));
        EXPECT_TRUE(recorded);
    }
    AppState::resetShared();
}
