// The desktop's do-not-disturb state, read from services played on a private bus and from
// settings kept in a key file of the test's own.
#include "platform/freedesktop/DesktopDoNotDisturb.h"

#include "support/FakeDBusService.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeDBusService;
using State = DesktopDoNotDisturb::State;

namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kDoNotDisturbPath = QStringLiteral("/org/freedesktop/Notifications");

class DesktopDoNotDisturbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvo::test::startPrivateSessionBus()) << "dbus-daemon is needed for this test";
        // gsettings reads a key file of this test instead of the user's database.
        qputenv("GSETTINGS_BACKEND", "keyfile");
    }
    void TearDown() override { qunsetenv("GSETTINGS_BACKEND"); }

    static State read(const QStringList& desktops)
    {
        return QCoro::waitFor(DesktopDoNotDisturb::read(QDBusConnection::sessionBus(), desktops));
    }
    static void storeSettings(const QByteArray& keyFile)
    {
        const QString folder = orvo::test::configHome() + QStringLiteral("/glib-2.0/settings");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/keyfile"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(keyFile);
    }
};

TEST_F(DesktopDoNotDisturbTest, TheNotificationServersInhibitedPropertyDecides)
{
    FakeDBusService server(kNotifications);
    ASSERT_TRUE(server.isValid());
    server.setProperties(kDoNotDisturbPath, kNotifications, {{QStringLiteral("Inhibited"), true}});
    // The server's word goes before any desktop setting.
    storeSettings("[org/gnome/desktop/notifications]\nshow-banners=true\n");
    EXPECT_EQ(read({QStringLiteral("GNOME")}), State::on);
    server.setProperties(kDoNotDisturbPath, kNotifications, {{QStringLiteral("Inhibited"), false}});
    EXPECT_EQ(read({}), State::off);

    // A value of another type says nothing.
    server.setProperties(kDoNotDisturbPath, kNotifications, {{QStringLiteral("Inhibited"), QStringLiteral("yes")}});
    EXPECT_EQ(read({}), State::unknown);
}

TEST_F(DesktopDoNotDisturbTest, DunstSaysWhetherItIsPaused)
{
    FakeDBusService server(kNotifications);
    ASSERT_TRUE(server.isValid());
    server.setProperties(kDoNotDisturbPath, QStringLiteral("org.dunstproject.cmd0"), {{QStringLiteral("paused"), true}});
    EXPECT_EQ(read({}), State::on);
}

TEST_F(DesktopDoNotDisturbTest, WithoutAServerStateTheRunningDesktopsSettingsDecideElseItIsUnknown)
{
    EXPECT_EQ(read({}), State::unknown) << "no server, no desktop";

    storeSettings("[org/gnome/desktop/notifications]\nshow-banners=false\n");
    EXPECT_EQ(read({QStringLiteral("ubuntu"), QStringLiteral("GNOME")}), State::on);
    // Another desktop's installed schema says nothing of this one.
    EXPECT_EQ(read({QStringLiteral("KDE")}), State::unknown);

    storeSettings("[org/gnome/desktop/notifications]\nshow-banners=true\n");
    EXPECT_EQ(read({QStringLiteral("GNOME")}), State::off);
}

} // namespace
