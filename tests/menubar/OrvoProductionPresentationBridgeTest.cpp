/*
 * Drives the production bridge with menu actions and checks their effects on the fake desktop, the
 * settings and the notification center. Quits and saving settings finish only after a wait, while
 * flags, window requests, update checks and termination are visible as soon as send returns.
 * Settings and onboarding actions sent through the same entry point must change nothing.
 */
#include "menubar/MenuBarTestSupport.h"

#include "menubar/OrvoProductionPresentationBridge.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

class ProductionBridgeTest : public MenuBarListFixture {
protected:
    void SetUp() override
    {
        // The base set-up points the shared state at this fixture's monitor and engine, so it runs
        // before the bridge receives that state.
        MenuBarListFixture::SetUp();
        bridge = std::make_unique<OrvoProductionPresentationBridge>(AppState::shared(),
                                                                    MenuBarUpdater{[] { return false; }, [this] { ++checks; }});
    }
    void send(OrvoMenuBarAction action) { bridge->send(OrvoPresentationAction::menu(std::move(action))); }

    int checks = 0;
    std::unique_ptr<OrvoProductionPresentationBridge> bridge;
};

TEST_F(ProductionBridgeTest, QuitsListedApplicationsInTheMonitorsOrderAfterReturning)
{
    addApp(601, QStringLiteral("org.example.A"));
    addApp(602, QStringLiteral("org.example.B"));
    addApp(603, QStringLiteral("org.example.A")); // a second instance
    // The request names B first, A twice and one unknown id. Each matching process is still asked
    // once, in the order added: 601, 602, 603.
    send(OrvoMenuBarAction::quitSelected({QStringLiteral("org.example.B"), QStringLiteral("org.example.A"), QStringLiteral("org.example.A"),
                                          QStringLiteral("org.example.none")}));
    EXPECT_TRUE(workspace.terminateRequests.empty()) << "send returns before any quit";
    wait(5);
    EXPECT_EQ(workspace.terminateRequests, (std::vector<pid_t>{601, 602, 603}));

    // The request list keeps growing over the test, so a size still at 3 means neither of these
    // sends added a quit.
    send(OrvoMenuBarAction::quitSelected({}));
    send(OrvoMenuBarAction::quitApplication(QStringLiteral("org.example.B")));
    wait(5);
    EXPECT_EQ(workspace.terminateRequests.size(), 3u) << "nothing matched a running application";
}

TEST_F(ProductionBridgeTest, FlagsAreSetAndSavedWindowsAreRequestedOtherActionsIgnored)
{
    // Attached before the flags change, so that the save checked below lands in these defaults.
    settings->attach(defaults);
    send(OrvoMenuBarAction::setHiddenApps(true));
    EXPECT_TRUE(settings->showHiddenApps.get());
    send(OrvoMenuBarAction::setBackgroundApps(true));
    EXPECT_TRUE(settings->showBackgroundApps.get());
    wait(1);
    EXPECT_TRUE(defaults->data(QString::fromLatin1(UserSettings::kUserDefaultsKey)).has_value());

    QStringList posted;
    std::vector<Subscription> observers;
    for (const char* name : {"ShowSettingsWindow", "ShowAboutWindow", "ShowOnboardingWindow", "ShowMaintenanceWindow"})
        observers.push_back(NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), [&posted](const Notification& n) { posted << n.name; }));
    for (const ShellWindow window : {ShellWindow::settings, ShellWindow::about, ShellWindow::onboarding, ShellWindow::maintenance})
        send(OrvoMenuBarAction::openWindow(window));
    // No wait comes before this check, so the notifications must arrive during send. All four are
    // posted although the fixture lists only maintenance as available.
    EXPECT_EQ(posted, (QStringList{QStringLiteral("ShowSettingsWindow"), QStringLiteral("ShowAboutWindow"),
                                   QStringLiteral("ShowOnboardingWindow"), QStringLiteral("ShowMaintenanceWindow")}));
    send(OrvoMenuBarAction::checkForUpdates());
    EXPECT_EQ(checks, 1);

    bool terminated = false;
    // The handler is static and captures a local by reference; clearing it afterwards keeps later
    // tests from calling into a dead stack frame.
    OrvoProductionPresentationBridge::setTerminateHandler([&] { terminated = true; });
    send(OrvoMenuBarAction::terminate());
    OrvoProductionPresentationBridge::setTerminateHandler({});
    EXPECT_TRUE(terminated);

    addApp(611, QStringLiteral("org.example.Kept"));
    bridge->send(OrvoPresentationAction::settings({OrvoSettingsAction::AddApplication{QStringLiteral("whitelist"), QStringLiteral("org.example.Kept")}}));
    bridge->send(OrvoPresentationAction::onboarding({OrvoOnboardingAction::Complete{}}));
    // Gives deferred work a chance to run, so the checks below would also catch a late change.
    wait(1);
    EXPECT_FALSE(settings->isWhitelisted(QStringLiteral("org.example.Kept")));
    EXPECT_TRUE(workspace.terminateRequests.empty());
}

} // namespace
} // namespace orvo::test
