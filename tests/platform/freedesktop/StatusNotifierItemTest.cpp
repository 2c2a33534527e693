// The tray item's registration with the desktop's status-notifier watcher, against a watcher played
// on a private bus: one that takes its name before it serves its object, as a panel starting on a
// loaded machine may, and one that never takes the item; and another user's calls on a bus that
// admits other users.
#include "platform/freedesktop/StatusNotifierItem.h"

#include "support/FakeDBusService.h"
#include "support/ManualScheduler.h"
#include "support/OpenSessionBus.h"
#include "support/TestEnvironment.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeDBusService;
using orvo::test::pumpEventsUntil;

namespace {

const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kRegister = QStringLiteral("RegisterStatusNotifierItem");

class StatusNotifierItemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(orvo::test::startPrivateSessionBus()) << "dbus-daemon is needed for this test"; }

    static QImage icon()
    {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::black);
        return image;
    }
    // The item's answer has come and a next try waits on the clock.
    bool retryWaits() { return pumpEventsUntil([&] { return scheduler.pendingCount() > 0; }, 30'000); }

    test::ManualScheduler scheduler;
};

TEST_F(StatusNotifierItemTest, AWatcherThatServesItsObjectAfterTakingItsNameGetsTheItem)
{
    FakeDBusService watcher(QString::fromLatin1(StatusNotifierItem::watcherService));
    ASSERT_TRUE(watcher.isValid());
    StatusNotifierItem item({QStringLiteral("org.example.Tray"), QStringLiteral("Tray"), {}, {}});
    ASSERT_TRUE(item.hasWatcher());
    item.setImage(icon());
    // The watcher's object is not there yet: the bus answers that no such object exists.
    ASSERT_TRUE(retryWaits()) << "a refused registration is not asked again";
    EXPECT_FALSE(item.isRegistered());

    QStringList registered;
    watcher.setMethod(kWatcherPath, kWatcherInterface, kRegister, [&](const QDBusMessage& call) {
        registered << call.arguments().value(0).toString();
        return FakeDBusService::Answer{};
    });
    scheduler.advance(StatusNotifierItem::longestRegistrationPause);
    EXPECT_TRUE(pumpEventsUntil([&] { return item.isRegistered(); }, 30'000));
    EXPECT_EQ(registered, QStringList{item.serviceName()});
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "nothing waits once the item is taken";
}

// A watcher that answers every registration with an error is asked a bounded number of times; then
// the item waits for the next watcher, and no timer is left to wake the program.
TEST_F(StatusNotifierItemTest, AWatcherThatRefusesTheItemIsAskedAFewTimesOnly)
{
    FakeDBusService watcher(QString::fromLatin1(StatusNotifierItem::watcherService));
    ASSERT_TRUE(watcher.isValid());
    watcher.setMethod(kWatcherPath, kWatcherInterface, kRegister,
                      [](const QDBusMessage&) { return FakeDBusService::Answer::error(QStringLiteral("org.example.Error.Refused")); });
    StatusNotifierItem item({QStringLiteral("org.example.Tray"), QStringLiteral("Tray"), {}, {}});
    item.setImage(icon());
    for (int attempt = 1; attempt < StatusNotifierItem::registrationAttempts; ++attempt) {
        ASSERT_TRUE(retryWaits()) << "attempt " << attempt;
        scheduler.advance(StatusNotifierItem::longestRegistrationPause);
    }
    ASSERT_TRUE(pumpEventsUntil([&] { return item.wasRefused(); }, 30'000));
    EXPECT_FALSE(item.isRegistered());
    EXPECT_EQ(watcher.callCount(kRegister), StatusNotifierItem::registrationAttempts);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

} // namespace

// On a session bus that admits other users, another user's call of the item or of its menu, whatever
// method it names, is refused as every call of Orvo's is and sets nothing off (the menu's entries
// switch scenes and quit Orvo); the session's own user is served.
TEST_F(StatusNotifierItemTest, AnotherUsersCallsOfTheItemAndItsMenuAreRefused)
{
    if (!test::OpenSessionBus::canCallAsAnotherUser())
        GTEST_SKIP() << "another user's call is made through setpriv and dbus-send, as root";
    auto bus = test::OpenSessionBus::start();
    ASSERT_TRUE(bus) << "dbus-daemon is needed for this test";
    StatusNotifierItem item({QStringLiteral("org.example.Tray"), QStringLiteral("Tray"), {}, {}}, bus->connect(QStringLiteral("orvo-test-tray")));
    std::vector<QString> chosen;
    item.setMenu([&] {
        return std::vector<TrayIcon::MenuEntry>{{QStringLiteral("Work"), [&] { chosen.push_back(QStringLiteral("Work")); }},
                                                {QStringLiteral("Quit Orvo"), [&] { chosen.push_back(QStringLiteral("Quit Orvo")); }}};
    });
    int activations = 0;
    int contextMenus = 0;
    const Subscription activated = item.activated.subscribe([&] { ++activations; });
    const Subscription menu = item.contextMenuRequested.subscribe([&](QPoint) { ++contextMenus; });

    const QString to = QStringLiteral("--dest=") + item.serviceName();
    const QString itemPath = QString::fromLatin1(StatusNotifierItem::itemPath);
    const QString menuPath = QString::fromLatin1(StatusNotifierItem::menuPath);
    const QStringList calls[] = {
        {to, itemPath, QStringLiteral("org.kde.StatusNotifierItem.Activate"), QStringLiteral("int32:0"), QStringLiteral("int32:0")},
        {to, itemPath, QStringLiteral("org.kde.StatusNotifierItem.ContextMenu"), QStringLiteral("int32:0"), QStringLiteral("int32:0")},
        {to, itemPath, QStringLiteral("org.freedesktop.DBus.Properties.GetAll"), QStringLiteral("string:org.kde.StatusNotifierItem")},
        {to, menuPath, QStringLiteral("com.canonical.dbusmenu.AboutToShow"), QStringLiteral("int32:0")},
        {to, menuPath, QStringLiteral("com.canonical.dbusmenu.Event"), QStringLiteral("int32:2"), QStringLiteral("string:clicked"),
         QStringLiteral("variant:int32:0"), QStringLiteral("uint32:0")},
        {to, menuPath, QStringLiteral("org.freedesktop.DBus.Introspectable.Introspect")},
    };
    // The panel, our own user's, has read the menu: its entries can be clicked.
    ASSERT_EQ(bus->send(calls[3], false).status, 0);
    for (const QStringList& call : calls)
        EXPECT_TRUE(bus->refusedToAnotherUser(call));

    // Our own user's calls are served; what they set off runs in call order, so whatever a refused
    // call had set off would have run by then as well.
    for (const QStringList& call : {calls[0], calls[4]}) {
        const auto answer = bus->send(call, false);
        ASSERT_TRUE(answer.finished);
        EXPECT_EQ(answer.status, 0) << answer.error.toStdString();
    }
    ASSERT_TRUE(pumpEventsUntil([&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<QString>{QStringLiteral("Quit Orvo")});
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(contextMenus, 0);
}
