// The desktop's do-not-disturb state, read from services played on a private bus and from
// settings kept in a key file of the test's own.
#include "platform/freedesktop/DesktopDoNotDisturb.h"

#include "support/FakeDBusService.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeDBusService;
using State = DesktopDoNotDisturb::State;

namespace {

// The one string serves both as the bus name the fake server takes and as the interface name under
// which its properties are published and announced.
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kDoNotDisturbPath = QStringLiteral("/org/freedesktop/Notifications");

// Fixture that points both sources of the state at test-owned data: services on a private session
// bus, and a settings key file under the test's configuration folder. A test sets up either or
// both and then calls read with the desktops it pretends are running.
class DesktopDoNotDisturbTest : public ::testing::Test {
protected:
    // A failed assertion here makes GoogleTest skip the test body, so no test goes on without the
    // private bus.
    void SetUp() override
    {
        ASSERT_TRUE(orvo::test::startPrivateSessionBus()) << "dbus-daemon is needed for this test";
        // gsettings reads a key file of this test instead of the user's database.
        qputenv("GSETTINGS_BACKEND", "keyfile");
    }
    // GoogleTest runs this even after a fatal failure in SetUp; removing a variable that was never
    // set does no harm. The variable is removed, not put back to an earlier value.
    void TearDown() override { qunsetenv("GSETTINGS_BACKEND"); }

    // Runs an event loop until the coroutine finishes, so a test can compare the state as a plain
    // value. An empty desktop list leaves no desktop whose settings could be consulted.
    static State read(const QStringList& desktops)
    {
        return QCoro::waitFor(DesktopDoNotDisturb::read(QDBusConnection::sessionBus(), desktops));
    }
    // Opening with WriteOnly truncates the file, so each call replaces all earlier settings. The
    // file is closed when the function returns, which puts the content on disk before a following
    // read. A failed assertion leaves only this helper, not the calling test.
    static void storeSettings(const QByteArray& keyFile)
    {
        // GLib's keyfile backend looks for its file at this place below the configuration folder,
        // and groups keys by their path without the leading slash.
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
    // Banners being shown would on their own give off, so on can only have come from the server's
    // property.
    EXPECT_EQ(read({QStringLiteral("GNOME")}), State::on);
    server.setProperties(kDoNotDisturbPath, kNotifications, {{QStringLiteral("Inhibited"), false}});
    EXPECT_EQ(read({}), State::off);

    // A value of another type says nothing.
    server.setProperties(kDoNotDisturbPath, kNotifications, {{QStringLiteral("Inhibited"), QStringLiteral("yes")}});
    // The string is not converted to a boolean, and with no desktop listed there is no setting to
    // fall back on.
    EXPECT_EQ(read({}), State::unknown);
}

TEST_F(DesktopDoNotDisturbTest, DunstSaysWhetherItIsPaused)
{
    FakeDBusService server(kNotifications);
    ASSERT_TRUE(server.isValid());
    // Only dunst's own interface is filled in here, on the same object path, so the answer cannot
    // come from Inhibited.
    server.setProperties(kDoNotDisturbPath, QStringLiteral("org.dunstproject.cmd0"), {{QStringLiteral("paused"), true}});
    EXPECT_EQ(read({}), State::on);
}

TEST_F(DesktopDoNotDisturbTest, WithoutAServerStateTheRunningDesktopsSettingsDecideElseItIsUnknown)
{
    EXPECT_EQ(read({}), State::unknown) << "no server, no desktop";

    storeSettings("[org/gnome/desktop/notifications]\nshow-banners=false\n");
    // The setting has the opposite sense: banners hidden means do-not-disturb is on. GNOME decides
    // although it is second in the list.
    EXPECT_EQ(read({QStringLiteral("ubuntu"), QStringLiteral("GNOME")}), State::on);
    // Another desktop's installed schema says nothing of this one.
    EXPECT_EQ(read({QStringLiteral("KDE")}), State::unknown);

    storeSettings("[org/gnome/desktop/notifications]\nshow-banners=true\n");
    EXPECT_EQ(read({QStringLiteral("GNOME")}), State::off);
}

// Each source of the state announces its changes, and only those prompt a new read: what is
// announced elsewhere (another interface, another channel or folder, another sender) does not.
TEST_F(DesktopDoNotDisturbTest, AWatchSpeaksWhenASourceOfTheStateAnnouncesAChange)
{
    FakeDBusService server(kNotifications);
    FakeDBusService xfconf(QStringLiteral("org.xfce.Xfconf"));
    FakeDBusService dconf(QStringLiteral("ca.desrt.dconf"));
    FakeDBusService stranger(QStringLiteral("org.example.Stranger"));
    ASSERT_TRUE(server.isValid() && xfconf.isValid() && dconf.isValid() && stranger.isValid());
    // Declared before the watch and so destroyed after it, because the callback holds a reference
    // to this counter.
    int changes = 0;
    // Cinnamon is left out of the list on purpose: the last row of the table relies on its key
    // being ignored.
    const auto watch = DesktopDoNotDisturb::watch(QDBusConnection::sessionBus(), {QStringLiteral("XFCE"), QStringLiteral("GNOME")},
                                                  [&] { ++changes; });
    // The watch's match rules reach the bus before anything below is sent.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(kNotifications);

    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    // Builds the three arguments of PropertiesChanged: the interface, the changed values and the
    // names of invalidated properties. The value is true in every row; the rows differ in
    // interface, name and sender.
    const auto changedProperty = [](const QString& interface, const QString& name) {
        return QVariantList{interface, QVariantMap{{name, true}}, QStringList{}};
    };
    const QString xfconfPath = QStringLiteral("/org/xfce/Xfconf");
    const QString dconfPath = QStringLiteral("/ca/desrt/dconf/Writer/user");
    const QString writer = QStringLiteral("ca.desrt.dconf.Writer");
    // The sender is held by reference, so the fake services have to outlive the table.
    struct Case {
        const char* what;
        FakeDBusService& from;
        QString path, interface, member;
        QVariantList arguments;
        bool speaks;
    };
    // A dconf Notify carries a prefix, paths relative to it and a tag. The prefix
    // "/org/gnome/desktop/" with "notifications/show-banners" therefore names GNOME's key, while
    // "clock" under the interface folder does not.
    const Case cases[] = {
        {"Inhibited", server, kDoNotDisturbPath, properties, QStringLiteral("PropertiesChanged"),
         changedProperty(kNotifications, QStringLiteral("Inhibited")), true},
        {"dunst's paused", server, kDoNotDisturbPath, properties, QStringLiteral("PropertiesChanged"),
         changedProperty(QStringLiteral("org.dunstproject.cmd0"), QStringLiteral("paused")), true},
        {"another interface of the server", server, kDoNotDisturbPath, properties, QStringLiteral("PropertiesChanged"),
         changedProperty(QStringLiteral("org.example.Other"), QStringLiteral("paused")), false},
        {"a sender that is not the server", stranger, kDoNotDisturbPath, properties, QStringLiteral("PropertiesChanged"),
         changedProperty(kNotifications, QStringLiteral("Inhibited")), false},
        {"Xfce's setting", xfconf, xfconfPath, QStringLiteral("org.xfce.Xfconf"), QStringLiteral("PropertyChanged"),
         {QStringLiteral("xfce4-notifyd"), QStringLiteral("/do-not-disturb"), QVariant::fromValue(QDBusVariant(true))}, true},
        {"Xfce's setting reset", xfconf, xfconfPath, QStringLiteral("org.xfce.Xfconf"), QStringLiteral("PropertyRemoved"),
         {QStringLiteral("xfce4-notifyd"), QStringLiteral("/do-not-disturb")}, true},
        {"another Xfce channel", xfconf, xfconfPath, QStringLiteral("org.xfce.Xfconf"), QStringLiteral("PropertyChanged"),
         {QStringLiteral("xfwm4"), QStringLiteral("/do-not-disturb"), QVariant::fromValue(QDBusVariant(true))}, false},
        {"GNOME's key", dconf, dconfPath, writer, QStringLiteral("Notify"),
         {QStringLiteral("/org/gnome/desktop/notifications/show-banners"), QStringList{QString()}, QStringLiteral("t")}, true},
        {"keys under a folder", dconf, dconfPath, writer, QStringLiteral("Notify"),
         {QStringLiteral("/org/gnome/desktop/"), QStringList{QStringLiteral("interface/clock"), QStringLiteral("notifications/show-banners")},
          QStringLiteral("t")},
         true},
        {"a reset above the folder", dconf, dconfPath, writer, QStringLiteral("Notify"),
         {QStringLiteral("/org/gnome/"), QStringList{QString()}, QStringLiteral("t")}, true},
        {"another folder", dconf, dconfPath, writer, QStringLiteral("Notify"),
         {QStringLiteral("/org/gnome/desktop/interface/"), QStringList{QStringLiteral("clock")}, QStringLiteral("t")}, false},
        {"Cinnamon's key while Cinnamon does not run", dconf, dconfPath, writer, QStringLiteral("Notify"),
         {QStringLiteral("/org/cinnamon/desktop/notifications/display-notifications"), QStringList{QString()}, QStringLiteral("t")}, false},
    };
    for (const Case& c : cases) {
        const int before = changes;
        ASSERT_TRUE(c.from.emitSignal(c.path, c.interface, c.member, c.arguments)) << c.what;
        // The bus has passed the signal on before it answers its sender; the server's own
        // announcement then comes after it.
        c.from.connection().interface()->isServiceRegistered(kNotifications);
        // Silence cannot be waited for, so every row is followed by a change that is known to be
        // announced. Its arrival ends the wait even for a row that should say nothing.
        server.changeProperty(kDoNotDisturbPath, kNotifications, QStringLiteral("Inhibited"), true);
        // The following announcement always counts for one. Starting from 0, a row that speaks
        // should bring the counter to 2, and a silent one to 1.
        const int expected = before + 1 + (c.speaks ? 1 : 0);
        EXPECT_TRUE(orvo::test::pumpEventsUntil([&] { return changes >= expected; })) << c.what;
        EXPECT_EQ(changes, expected) << c.what;
        changes = expected;
    }

    // A server that goes away is announced by the bus.
    const int before = changes;
    // This has to come last, since every row above needs the server to own its name. Any increase
    // is enough here, so more than one callback for the departure is accepted.
    server.connection().unregisterService(kNotifications);
    EXPECT_TRUE(orvo::test::pumpEventsUntil([&] { return changes > before; }));
}

} // namespace
