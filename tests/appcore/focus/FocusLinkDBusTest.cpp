// The Focus link over a real session bus. Each test case runs in its own process with a private
// bus, started before anything touches the session bus.
#include "platform/Json.h"
#include "settings/SceneConfigManager.h"

#include "platform/StringTables.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace orvo;
using orvo::test::LogCapture;
using orvo::test::ManualScheduler;

namespace {

const QString kReceived = QStringLiteral("🔔 [SceneSync] Received FocusChanged notification from system process.");

class FocusLinkDBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvo::test::startPrivateSessionBus()) << "dbus-daemon is needed for this test";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        StringTables::setTablesForTesting({{QStringLiteral("en"), {}}});
        // The Focus filter: another client of the same bus.
        filter = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("orvo-test-focus-filter")));
        ASSERT_TRUE(filter->isConnected());
    }
    void TearDown() override
    {
        filter.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("orvo-test-focus-filter"));
        StringTables::resetForTesting();
    }

    void listen(SceneConfigManager& manager)
    {
        manager.startListening();
        // A round trip on our own connection: the bus has handled the match rule sent before it.
        ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")));
    }

    void postFocusChanged()
    {
        const auto& name = FocusDistributionBoundary::current().changedNotificationName;
        ASSERT_EQ(name, QStringLiteral("com.brumix.Orvo.FocusChanged"));
        ASSERT_TRUE(filter->send(QDBusMessage::createSignal(QStringLiteral("/com/brumix/Orvo"), QStringLiteral("com.brumix.Orvo"),
                                                            QStringLiteral("FocusChanged"))));
    }

    bool pumpUntil(const std::function<bool()>& done) { return test::pumpUntil(scheduler, done); }

    ManualScheduler scheduler;
    LogCapture logs;
    std::unique_ptr<QDBusConnection> filter;
};

} // namespace

TEST_F(FocusLinkDBusTest, BusSignalMakesTheManagerCheckTheSharedSceneName)
{
    // Standard defaults in memory and no suite: the bus signal is the only way the manager can learn.
    auto standard = std::make_shared<UserDefaults>();
    UserDefaults::setStandard(standard);
    SceneConfigManager manager;
    manager.addCustomScene(QStringLiteral("Deep Work"), QStringLiteral("i"), QStringLiteral("c"));
    listen(manager);

    standard->setString(QString::fromLatin1(SceneConfigManager::focusKey), QStringLiteral("Deep Work"));
    postFocusChanged();
    ASSERT_TRUE(pumpUntil([&] { return logs.contains(kReceived); }));
    ASSERT_TRUE(manager.activeScene());
    EXPECT_EQ(manager.activeScene()->name, QStringLiteral("Deep Work"));
}

TEST_F(FocusLinkDBusTest, FocusFilterInAnotherProcessSwitchesAndEndsTheScene)
{
    UserDefaults::setStandard(std::make_shared<UserDefaults>());
    SceneConfigManager manager;
    manager.addScene(SceneConfig::templatesByName().at(QStringLiteral("Work")));
    manager.connectToAppGroup();
    listen(manager);
    auto suite = UserDefaults::suite(manager.boundary.suiteName);
    ASSERT_TRUE(suite);

    // The filter's own view of the suite file, as a separate process has it.
    UserDefaults filterDefaults(suite->filePath());
    filterDefaults.setString(QString::fromLatin1(SceneConfigManager::focusKey), QStringLiteral("Work"));
    postFocusChanged();
    ASSERT_TRUE(pumpUntil([&] { return logs.contains(kReceived) && manager.activeScene().has_value(); }));
    EXPECT_EQ(manager.activeScene()->name, QStringLiteral("Work"));
    EXPECT_EQ(filterDefaults.synchronize(), true);
    EXPECT_EQ(filterDefaults.string(QString::fromLatin1(SceneConfigManager::activeKey)), uuidString(manager.activeScene()->id));

    logs.clear();
    filterDefaults.remove(QString::fromLatin1(SceneConfigManager::focusKey));
    postFocusChanged();
    ASSERT_TRUE(pumpUntil([&] { return logs.contains(kReceived) && !manager.activeSceneId.get(); }));
    EXPECT_TRUE(logs.contains(QStringLiteral("☀️ [SceneSync] Focus Mode Ended (External)")));
}
