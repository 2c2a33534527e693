// The tray item's registration with the desktop's status-notifier watcher, against a watcher played
// on a private bus: one that takes its name before it serves its object, as a panel starting on a
// loaded machine may, and one that never takes the item.
#include "platform/freedesktop/StatusNotifierItem.h"

#include "support/FakeDBusService.h"
#include "support/ManualScheduler.h"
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
