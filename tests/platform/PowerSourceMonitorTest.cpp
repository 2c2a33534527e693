// The power source over a private bus standing in for the system bus, and power-supply folders
// made in a temporary directory.
#include "platform/freedesktop/UPowerPowerSourceMonitor.h"

#include "support/FakeDBusService.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace orvo;
using orvo::test::FakeDBusService;
using orvo::test::LogCapture;
using orvo::test::ManualScheduler;
using orvo::test::pumpEventsUntil;

namespace {

// The fake service takes UPower's real bus name, which is possible because the tests run on a
// private bus.
const QString kUPower = QStringLiteral("org.freedesktop.UPower");
const QString kUPowerPath = QStringLiteral("/org/freedesktop/UPower");

// One supply: its folder name and attribute files.
using Supply = std::pair<QString, std::map<QString, QString>>;

void writeSupplies(const QString& root, const std::vector<Supply>& supplies)
{
    // Clears what an earlier call left, so each call describes the full set of supplies. The root
    // itself is made just along with a supply: an empty list leaves no folder at all.
    QDir(root).removeRecursively();
    for (const auto& [name, attributes] : supplies) {
        QDir().mkpath(root + QLatin1Char('/') + name);
        for (const auto& [attribute, value] : attributes) {
            QFile file(root + QLatin1Char('/') + name + QLatin1Char('/') + attribute);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The kernel ends its attribute files with a newline, so the reader has to cope with
            // one here too.
            file.write(value.toUtf8() + '\n');
        }
    }
}

Supply mains(const char* online) { return {QStringLiteral("AC"), {{QStringLiteral("type"), QStringLiteral("Mains")}, {QStringLiteral("online"), QString::fromLatin1(online)}}}; }
Supply battery(const char* status, const char* scope = nullptr)
{
    Supply s{QStringLiteral("BAT0"), {{QStringLiteral("type"), QStringLiteral("Battery")}, {QStringLiteral("status"), QString::fromLatin1(status)}}};
    // A scope marks the battery of a peripheral such as a mouse. It also gets another folder name,
    // and its discharging must not count as the computer running on battery.
    if (scope) {
        s.first = QStringLiteral("hidpp_battery_0");
        s.second[QStringLiteral("scope")] = QString::fromLatin1(scope);
    }
    return s;
}

class PowerSourceMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // missing bus.
        ASSERT_TRUE(orvo::test::startPrivateSessionBus()) << "dbus-daemon is needed for this test";
        root = dir.path() + QStringLiteral("/power_supply");
    }

    QTemporaryDir dir;
    QString root;
};

TEST_F(PowerSourceMonitorTest, PowerSupplyFolderRule)
{
    struct Case {
        const char* name;
        std::vector<Supply> supplies;
        std::optional<bool> expected;
    };
    // The expected value has three states. An online supply gives false whatever the battery says,
    // a discharging system battery with nothing online gives true, and everything else here is
    // unknown. A full battery beside offline mains therefore gives nullopt and not false.
    const std::vector<Case> cases{
        {"no supplies (a desktop without any)", {}, std::nullopt},
        {"mains online", {mains("1"), battery("Charging")}, false},
        {"mains online wins over a discharging battery", {mains("1"), battery("Discharging")}, false},
        {"usb power online", {{QStringLiteral("usb"), {{QStringLiteral("type"), QStringLiteral("USB")}, {QStringLiteral("online"), QStringLiteral("1")}}}}, false},
        {"mains offline, battery discharging", {mains("0"), battery("Discharging")}, true},
        {"battery alone discharging", {battery("Discharging")}, true},
        {"mains offline, battery full", {mains("0"), battery("Full")}, std::nullopt},
        {"only a mouse battery discharging", {battery("Discharging", "Device")}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeSupplies(root, c.supplies);
        EXPECT_EQ(UPowerPowerSourceMonitor::readPowerSupplies(root), c.expected);
    }
    EXPECT_EQ(UPowerPowerSourceMonitor::readPowerSupplies(dir.path() + QStringLiteral("/missing")), std::nullopt);
}

TEST_F(PowerSourceMonitorTest, UPowerIsReadAndFollowed)
{
    FakeDBusService upower(kUPower);
    ASSERT_TRUE(upower.isValid());
    // The two sources disagree on purpose, false here and true in the folder, so each answer shows
    // where it came from.
    upower.setProperties(kUPowerPath, kUPower, {{QStringLiteral("OnBattery"), false}});
    writeSupplies(root, {battery("Discharging")}); // UPower outranks the folder

    UPowerPowerSourceMonitor monitor(QDBusConnection::sessionBus(), root);
    EXPECT_EQ(monitor.isOnBattery(), true); // the folder's first answer, until UPower's comes
    std::vector<bool> changes;
    // Subscribed before the event loop runs, so the change brought by UPower's first reply is not
    // missed.
    auto token = monitor.onBatteryChanged.subscribe([&](bool value) { changes.push_back(value); });

    // Replies on the bus arrive through the event loop, so the monitor cannot settle until events
    // are pumped.
    ASSERT_TRUE(pumpEventsUntil([&] { return monitor.hasSettled(); }));
    EXPECT_EQ(monitor.isOnBattery(), false);
    EXPECT_EQ(monitor.source(), UPowerPowerSourceMonitor::Source::upower);

    upower.changeProperty(kUPowerPath, kUPower, QStringLiteral("OnBattery"), true);
    ASSERT_TRUE(pumpEventsUntil([&] { return changes.size() == 2; }));
    // The false is the switch from the folder's answer to UPower's, and the true is the property
    // change made above.
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));
    EXPECT_EQ(monitor.isOnBattery(), true);
}

// Read again on demand once the reading is old, never on a timer of its own: a wake-up a minute
// would cost more than the question the engine asks at its own ticks.
TEST_F(PowerSourceMonitorTest, WithoutUPowerTheFolderIsReadAgainWhenAskedAfterThePollInterval)
{
    ManualScheduler scheduler;
    LogCapture logs;
    // No fake UPower is started in this test, so the monitor has to settle on the folder.
    writeSupplies(root, {mains("0"), battery("Discharging")});
    UPowerPowerSourceMonitor monitor(QDBusConnection::sessionBus(), root);
    std::vector<bool> changes;
    auto token = monitor.onBatteryChanged.subscribe([&](bool value) { changes.push_back(value); });
    ASSERT_TRUE(pumpEventsUntil([&] { return monitor.hasSettled(); }));
    EXPECT_EQ(monitor.isOnBattery(), true);
    EXPECT_EQ(monitor.source(), UPowerPowerSourceMonitor::Source::powerSupply);

    writeSupplies(root, {mains("1"), battery("Charging")});
    // One second short of the interval, the monitor must still give its old answer although the
    // folder has already changed.
    scheduler.advance(UPowerPowerSourceMonitor::kSysfsPollInterval - 1);
    EXPECT_EQ(monitor.isOnBattery(), true) << "the reading is not old yet";
    scheduler.advance(5 * UPowerPowerSourceMonitor::kSysfsPollInterval);
    EXPECT_TRUE(changes.empty()) << "nothing is read while nobody asks";
    // The question itself triggers the new reading, and the change is announced before the call
    // returns, as the next check needs no event pumping.
    EXPECT_EQ(monitor.isOnBattery(), false);
    EXPECT_EQ(changes, std::vector<bool>{false});
    writeSupplies(root, {mains("0"), battery("Discharging")});
    // The last reading is one second old, so the folder's new content is not yet seen.
    scheduler.advance(1);
    EXPECT_EQ(monitor.isOnBattery(), false) << "read a moment ago";
    // Falling back to a usable folder is normal and must not be logged.
    EXPECT_TRUE(logs.messages(QStringLiteral("PowerSource")).isEmpty());
}

TEST_F(PowerSourceMonitorTest, NeitherSourceMeansUnknownLoggedOnce)
{
    ManualScheduler scheduler;
    LogCapture logs;
    UPowerPowerSourceMonitor monitor(QDBusConnection::sessionBus(), root);
    ASSERT_TRUE(pumpEventsUntil([&] { return monitor.hasSettled(); }));
    // Lets the reading grow old, so the question below may look for the folder again; the message
    // must still appear just once.
    scheduler.advance(3 * UPowerPowerSourceMonitor::kSysfsPollInterval);
    EXPECT_EQ(monitor.isOnBattery(), std::nullopt);
    EXPECT_EQ(monitor.source(), UPowerPowerSourceMonitor::Source::none);
    EXPECT_EQ(logs.messages(QStringLiteral("PowerSource")).size(), 1);

    // Without any bus at all the answer is the same.
    UPowerPowerSourceMonitor offline(QDBusConnection(QStringLiteral("orvo-test-no-bus")), root);
    // A connection name that was never opened gives a disconnected bus, so there is no reply to
    // wait for and the monitor is settled straight after construction.
    EXPECT_TRUE(offline.hasSettled());
    EXPECT_EQ(offline.isOnBattery(), std::nullopt);
}

} // namespace
