// The properties helper against fake services on a private bus: what the monitors built on it
// never see in their own tests (failed reads, foreign senders, a service that is replaced).
#include "platform/DBusProperties.h"

#include "support/FakeDBusService.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeDBusService;
using orvo::test::pumpEventsUntil;

namespace {

const QString kService = QStringLiteral("org.example.Thing");
const QString kPath = QStringLiteral("/org/example/Thing");
const QString kInterface = QStringLiteral("org.example.Thing");
const QString kOtherInterface = QStringLiteral("org.example.Other");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

class DBusPropertiesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(orvo::test::startPrivateSessionBus()) << "dbus-daemon is needed for this test"; }

    static std::unique_ptr<FakeDBusService> startService()
    {
        auto service = std::make_unique<FakeDBusService>(kService);
        EXPECT_TRUE(service->isValid());
        service->setProperties(kPath, kInterface, {{QStringLiteral("Level"), 3}, {QStringLiteral("Name"), QStringLiteral("a")}});
        return service;
    }

    static bool announce(FakeDBusService& from, const QString& interface, const QVariantMap& changed, const QStringList& invalidated = {})
    {
        return from.emitSignal(kPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"),
                               {interface, QVariant::fromValue(changed), invalidated});
    }

    struct Change {
        QVariantMap changed;
        QStringList invalidated;
    };
};

TEST_F(DBusPropertiesTest, ReadsValuesAndReportsTheErrorOfAFailedRead)
{
    auto service = startService();
    DBusProperties properties(QDBusConnection::sessionBus(), kService, kPath, kInterface);

    const auto level = QCoro::waitFor(properties.get(QStringLiteral("Level")));
    EXPECT_EQ(level.value, QVariant(3));
    EXPECT_TRUE(level.error.isEmpty());

    const auto all = QCoro::waitFor(properties.getAll());
    ASSERT_TRUE(all.value);
    EXPECT_EQ(all.value->value(QStringLiteral("Name")), QVariant(QStringLiteral("a")));
    EXPECT_EQ(all.value->size(), 2);

    const auto missing = QCoro::waitFor(properties.get(QStringLiteral("Missing")));
    EXPECT_FALSE(missing.value);
    EXPECT_EQ(missing.error, QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"));

    DBusProperties absent(QDBusConnection::sessionBus(), QStringLiteral("org.example.Absent"), kPath, kInterface);
    const auto none = QCoro::waitFor(absent.getAll());
    EXPECT_FALSE(none.value);
    EXPECT_EQ(none.error, QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"));
}

TEST_F(DBusPropertiesTest, ChangesComeOnlyFromTheServiceForTheWatchedInterface)
{
    auto service = startService();
    FakeDBusService impostor(QStringLiteral("org.example.Impostor"));
    ASSERT_TRUE(impostor.isValid());

    DBusProperties properties(QDBusConnection::sessionBus(), kService, kPath, kInterface);
    std::vector<Change> changes;
    ASSERT_TRUE(properties.watch([&](const QVariantMap& changed, const QStringList& invalidated) {
        changes.push_back({changed, invalidated});
    }));
    // The subscription is in place once a call made after it has been answered.
    QCoro::waitFor(properties.getAll());

    // The rightful change comes last: the bus has passed the impostor's on before it answers the
    // impostor's next call, and one sender's messages keep their order. Once the rightful change is
    // in, the others have been seen and dropped.
    ASSERT_TRUE(announce(impostor, kInterface, {{QStringLiteral("Level"), 9}}));
    ASSERT_TRUE(impostor.connection().interface()->isServiceRegistered(kService).value());
    ASSERT_TRUE(announce(*service, kOtherInterface, {{QStringLiteral("Level"), 8}}));
    ASSERT_TRUE(announce(*service, kInterface, {{QStringLiteral("Level"), 4}}, {QStringLiteral("Name")}));
    ASSERT_TRUE(pumpEventsUntil([&] { return !changes.empty() && changes.back().changed.value(QStringLiteral("Level")) == QVariant(4); }));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].changed, (QVariantMap{{QStringLiteral("Level"), 4}}));
    EXPECT_EQ(changes[0].invalidated, QStringList{QStringLiteral("Name")});

    // The service restarts under a new owner: the watch follows it.
    service.reset();
    service = startService();
    QCoro::waitFor(properties.getAll());
    service->changeProperty(kPath, kInterface, QStringLiteral("Level"), 5);
    ASSERT_TRUE(pumpEventsUntil([&] { return changes.size() == 2; }));
    EXPECT_EQ(changes[1].changed, (QVariantMap{{QStringLiteral("Level"), 5}}));
}

TEST_F(DBusPropertiesTest, WithoutABusNothingIsWatched)
{
    DBusProperties properties(QDBusConnection(QStringLiteral("orvo-test-no-bus")), kService, kPath, kInterface);
    EXPECT_FALSE(properties.watch([](const QVariantMap&, const QStringList&) {}));
    EXPECT_FALSE(QCoro::waitFor(properties.get(QStringLiteral("Level"))).value);
}

} // namespace
