// The session monitor against fake logind and screen saver services on a private bus, which stands
// in for both the system and the session bus.
#include "platform/freedesktop/LogindSessionMonitor.h"

#include "support/FakeDBusService.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace orvo;
using orvo::test::FakeDBusService;
using orvo::test::LogCapture;
using orvo::test::pumpEventsUntil;

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
// The last path element is the bus escape of the session id "2": a leading digit is written as an
// underscore and its hex code, and the character 2 is 0x32. It must stay in step with the id that
// GetSession accepts below.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_32");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

class SessionMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // its bus.
        ASSERT_TRUE(orvo::test::startPrivateSessionBus()) << "dbus-daemon is needed for this test";
        // A test run started from a desktop login inherits this variable. Clearing it leaves the
        // lookup by id to the one test that sets it.
        qunsetenv("XDG_SESSION_ID");
    }

    // logind knowing our process in session "2", or in none.
    std::unique_ptr<FakeDBusService> startLogind(bool knowsOurPid)
    {
        // EXPECT is used here and in the other helpers because ASSERT needs a function that
        // returns void.
        auto logind = std::make_unique<FakeDBusService>(kLogin1);
        EXPECT_TRUE(logind->isValid());
        // The flag is captured by value, since the handler runs long after this function has
        // returned. A call without an argument reads as process 0 and so gets the error too.
        logind->setMethod(kManagerPath, kManager, QStringLiteral("GetSessionByPID"), [knowsOurPid](const QDBusMessage& call) {
            if (!knowsOurPid || call.arguments().value(0).toUInt() != quint32(::getpid()))
                return FakeDBusService::Answer::error(QStringLiteral("org.freedesktop.login1.NoSessionForPID"));
            return FakeDBusService::Answer{{QVariant::fromValue(QDBusObjectPath(kSessionPath))}, {}, {}};
        });
        // This answers whatever knowsOurPid says, so a monitor that was refused by process id can
        // still reach the same session by its id.
        logind->setMethod(kManagerPath, kManager, QStringLiteral("GetSession"), [](const QDBusMessage& call) {
            if (call.arguments().value(0).toString() != QLatin1String("2"))
                return FakeDBusService::Answer::error(QStringLiteral("org.freedesktop.login1.NoSuchSession"));
            return FakeDBusService::Answer{{QVariant::fromValue(QDBusObjectPath(kSessionPath))}, {}, {}};
        });
        // Every test starts active and unlocked, so the first change of either property is a real
        // one.
        logind->setProperties(kSessionPath, kSession, {{QStringLiteral("Active"), true}, {QStringLiteral("LockedHint"), false}});
        return logind;
    }

    // Stands in for the screen saver service, which here offers the lock state and nothing about
    // session activity.
    std::unique_ptr<FakeDBusService> startScreenSaver(bool active)
    {
        auto saver = std::make_unique<FakeDBusService>(kScreenSaver);
        EXPECT_TRUE(saver->isValid());
        // The answer is fixed at creation: GetActive keeps giving the starting value even after an
        // ActiveChanged signal has said otherwise.
        saver->setMethod(kScreenSaverPath, kScreenSaver, QStringLiteral("GetActive"),
                         [active](const QDBusMessage&) { return FakeDBusService::Answer{{active}, {}, {}}; });
        return saver;
    }

    // The fakes must be running before this is called, because the monitor looks for its sources
    // while it settles. Their answers arrive through the event loop, so the pump is what lets it
    // finish; after that the tests can read its state directly.
    std::unique_ptr<LogindSessionMonitor> startMonitor()
    {
        auto monitor = std::make_unique<LogindSessionMonitor>(QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
        EXPECT_TRUE(pumpEventsUntil([&] { return monitor->hasSettled(); }));
        return monitor;
    }
};

TEST_F(SessionMonitorTest, LockAndActivityFollowTheLogindSession)
{
    auto logind = startLogind(true);
    auto monitor = startMonitor();
    EXPECT_EQ(monitor->sessionPath(), kSessionPath);
    EXPECT_EQ(monitor->isScreenLocked(), false);
    EXPECT_EQ(monitor->isSessionActive(), true);

    // Subscribing after the monitor has settled keeps the starting values out of these lists, so
    // they hold changes only.
    std::vector<bool> locks, actives;
    auto lockToken = monitor->screenLockChanged.subscribe([&](bool v) { locks.push_back(v); });
    auto activeToken = monitor->sessionActiveChanged.subscribe([&](bool v) { actives.push_back(v); });

    // The first two changes are awaited one at a time, so each is tied to the property that caused
    // it: a lock first, then a loss of activity.
    logind->changeProperty(kSessionPath, kSession, QStringLiteral("LockedHint"), true);
    ASSERT_TRUE(pumpEventsUntil([&] { return locks.size() == 1; }));
    logind->changeProperty(kSessionPath, kSession, QStringLiteral("Active"), false);
    ASSERT_TRUE(pumpEventsUntil([&] { return actives.size() == 1; }));
    // These two go out together and are awaited together, which covers changes that arrive close
    // to each other.
    logind->changeProperty(kSessionPath, kSession, QStringLiteral("LockedHint"), false);
    logind->changeProperty(kSessionPath, kSession, QStringLiteral("Active"), true);
    ASSERT_TRUE(pumpEventsUntil([&] { return locks.size() == 2 && actives.size() == 2; }));

    // The two sequences are opposites, so a monitor that mixed up the properties would fail here.
    EXPECT_EQ(locks, (std::vector<bool>{true, false}));
    EXPECT_EQ(actives, (std::vector<bool>{false, true}));
    EXPECT_EQ(monitor->isScreenLocked(), false);
}

TEST_F(SessionMonitorTest, PrepareForSleepSignalsSleepAndWake)
{
    auto logind = startLogind(true);
    auto monitor = startMonitor();
    int sleeps = 0, wakes = 0;
    auto sleepToken = monitor->willSleep.subscribe([&] { ++sleeps; });
    auto wakeToken = monitor->didWake.subscribe([&] { ++wakes; });

    // The argument is true before sleeping and false after waking. Both signals are sent before
    // any event is handled by the pump below.
    logind->emitSignal(kManagerPath, kManager, QStringLiteral("PrepareForSleep"), {true});
    logind->emitSignal(kManagerPath, kManager, QStringLiteral("PrepareForSleep"), {false});
    ASSERT_TRUE(pumpEventsUntil([&] { return wakes == 1; }));
    // Waiting for the wake is enough: the bus keeps the order of one sender's messages, so the
    // sleep signal has been delivered by then.
    EXPECT_EQ(sleeps, 1);
}

TEST_F(SessionMonitorTest, OutsideASessionTheSessionIdFromTheEnvironmentIsUsed)
{
    auto logind = startLogind(false);
    // The variable has to be set before the monitor is built and may go once it has settled, which
    // keeps it from reaching later tests.
    qputenv("XDG_SESSION_ID", "2");
    auto monitor = startMonitor();
    qunsetenv("XDG_SESSION_ID");
    EXPECT_EQ(monitor->sessionPath(), kSessionPath);
    EXPECT_EQ(monitor->isSessionActive(), true);
    // One call of each kind: the lookup by process was tried and refused, and the lookup by id
    // succeeded without a retry.
    EXPECT_EQ(logind->callCount(QStringLiteral("GetSessionByPID")), 1);
    EXPECT_EQ(logind->callCount(QStringLiteral("GetSession")), 1);
}

TEST_F(SessionMonitorTest, WithoutLogindTheScreenSaverGivesTheLock)
{
    // The capture is created before the monitor, because the lines of interest are written while
    // it settles.
    LogCapture logs;
    auto saver = startScreenSaver(false);
    auto monitor = startMonitor();
    EXPECT_EQ(monitor->isScreenLocked(), false);
    // Activity is unknown rather than false: the screen saver gives no answer to that question.
    EXPECT_EQ(monitor->isSessionActive(), std::nullopt);

    std::vector<bool> locks;
    auto token = monitor->screenLockChanged.subscribe([&](bool v) { locks.push_back(v); });
    saver->emitSignal(kScreenSaverPath, kScreenSaver, QStringLiteral("ActiveChanged"), {true});
    ASSERT_TRUE(pumpEventsUntil([&] { return !locks.empty(); }));
    EXPECT_EQ(locks, std::vector<bool>{true});
    // GetActive would still answer false, so this value can only have come from the signal.
    EXPECT_EQ(monitor->isScreenLocked(), true);

    const QStringList lines = logs.messages(QStringLiteral("SessionMonitor"));
    // One line only, since the screen saver was found. The count is asserted first because
    // lines[0] needs an element.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("no logind session found"))) << qPrintable(lines[0]);
}

TEST_F(SessionMonitorTest, NoServicesMeansUnknownWithOneLinePerSource)
{
    LogCapture logs;
    auto monitor = startMonitor();
    EXPECT_EQ(monitor->isScreenLocked(), std::nullopt);
    EXPECT_EQ(monitor->isSessionActive(), std::nullopt);
    EXPECT_TRUE(monitor->sessionPath().isEmpty());
    // One line for logind and one for the screen saver, against the single line when only logind
    // is absent.
    EXPECT_EQ(logs.messages(QStringLiteral("SessionMonitor")).size(), 2);
    // Nothing more is said while the state stays unknown: not by the time a round trip on the bus
    // has ended either, whose answer comes after anything that was on its way.
    QDBusPendingCallWatcher ping(QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"))));
    bool answered = false;
    QObject::connect(&ping, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
    ASSERT_TRUE(pumpEventsUntil([&] { return answered; }));
    // The finished signal comes for a failed call as well, so this makes sure that a real round
    // trip took place.
    EXPECT_FALSE(ping.isError()) << qPrintable(ping.error().message());
    EXPECT_EQ(logs.messages(QStringLiteral("SessionMonitor")).size(), 2);
}

} // namespace
