// The window switcher and the proxy shortcuts as the running program builds them: on the desktop
// input and the one window server of the platform layers the application state was created over.
#include "appcore/AppState.h"
#include "settings/UserSettings.h"
#include "switcherpanel/SwitcherShell.h"

#include "support/FakeHotKeys.h"
#include "support/FakeWindowServer.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/TestAppGraph.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {
constexpr std::uint16_t kW = 13;
constexpr std::uint16_t kA = 0;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kOption = 0x80000;
} // namespace

TEST(SwitcherShell, GrabsTypesAndReadsWindowsThroughThePlatformLayers)
{
    AppState::resetShared();
    ManualScheduler scheduler;
    FakeWorkspace workspace;
    workspace.addApp({.pid = 700, .bundleIdentifier = QStringLiteral("org.example.Editor"), .name = QStringLiteral("Editor")});
    auto server = std::make_shared<FakeWindowServer>();
    server->list = {FakeWindowServer::window(1, 700, QStringLiteral("notes"))};
    server->active = 1;
    auto ledger = std::make_shared<FakeGrabLedger>();
    FakeKeySimulator* typist = nullptr;
    int serversOpened = 0;
    {
        TestAppGraph graph;
        graph.layers.workspace = &workspace;
        graph.layers.windowServer = [server, &serversOpened] {
            ++serversOpened;
            return server;
        };
        graph.layers.keyGrab = [ledger] { return std::make_unique<FakeKeyGrab>(ledger); };
        graph.layers.buttonGrab = [] { return std::make_unique<FakeButtonGrab>(); };
        graph.layers.keySimulator = [&typist] {
            auto simulator = std::make_unique<FakeKeySimulator>();
            typist = simulator.get();
            return simulator;
        };
        graph.settings = std::make_shared<UserSettings>();
        AppConfig proxy(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
        proxy.enableProxyTrigger = true;
        proxy.proxyKeyCode = kA;
        proxy.proxyModifiers = kControl;
        graph.settings->updateConfig(proxy);
        AppState& state = graph.build();

        SwitcherShell shell(state, {});
        shell.start();
        scheduler.runPending();
        // The switcher's Alt+W and the proxy shortcut are held through the layers' grabs.
        EXPECT_TRUE(ledger->isHeld(kW, kOption));
        ASSERT_TRUE(ledger->isHeld(kA, kControl));

        // The proxy shortcut types its keystroke once the editor owns the active window, read from
        // the services' own window server: the shell opens none of its own.
        ASSERT_TRUE(ledger->press(kA, kControl));
        scheduler.advance(2);
        ASSERT_NE(typist, nullptr);
        EXPECT_EQ(typist->sent, (std::vector<std::pair<std::uint16_t, std::uint64_t>>{{kA, kControl}}));
        EXPECT_EQ(serversOpened, 1);
    }
    AppState::resetShared();
}
