// Two installations on two desktops (their own homes, session buses and displays) syncing their
// settings through one shared folder.
#include "OrvoProcess.h"

#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// One desktop: a home with its XDG folders, a session bus and a display of its own.
struct Desktop {
    QString home;
    QString busAddress;
    QString display;
    std::unique_ptr<QProcess> bus;
    std::unique_ptr<Orvo> orvo;

    QString configHome() const { return home + QStringLiteral("/.config"); }
    QString settingsFile() const { return configHome() + QStringLiteral("/Orvo/com.brumix.Orvo.json"); }
    QProcessEnvironment environment() const
    {
        auto values = desktopEnvironment(home);
        values.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
        values.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        values.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        values.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        values.insert(QStringLiteral("DISPLAY"), display);
        return values;
    }
    std::vector<QString> blacklist() const
    {
        auto settings = UserSettings::load(std::make_shared<UserDefaults>(settingsFile()));
        return settings ? settings->blacklist.get() : std::vector<QString>{};
    }
    bool lists(const QString& id) const
    {
        const auto list = blacklist();
        return std::find(list.begin(), list.end(), id) != list.end();
    }
    // An edit as a script makes it: a second orvo hands the URL to the running one.
    void addToBlacklist(const QString& id) const
    {
        Orvo second(environment(), {QStringLiteral("orvo://blacklist/add?bundleid=") + id});
        EXPECT_EQ(second.waitForExit(), 0) << second.err().toStdString();
    }
};

bool startBus(Desktop& desktop)
{
    desktop.bus = std::make_unique<QProcess>();
    desktop.bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!desktop.bus->waitForStarted(5000))
        return false;
    QByteArray address;
    while (!address.contains('\n') && desktop.bus->waitForReadyRead(5000))
        address += desktop.bus->readAllStandardOutput();
    desktop.busAddress = QString::fromUtf8(address.trimmed());
    return !desktop.busAddress.isEmpty();
}

class OrvoSettingsSyncTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (auto* desktop : {&a, &b}) {
            desktop->orvo.reset();
            if (desktop->bus) {
                desktop->bus->kill();
                desktop->bus->waitForFinished(2000);
            }
        }
    }

    // A returning user with sync on, External Control on (for the edits) and the shared folder chosen.
    void prepare(Desktop& desktop, const QString& name)
    {
        desktop.home = dataHome() + QLatin1Char('/') + name;
        ASSERT_TRUE(QDir().mkpath(desktop.configHome()));
        ASSERT_TRUE(startBus(desktop));
        auto defaults = std::make_shared<UserDefaults>(desktop.settingsFile());
        defaults->setBool(QStringLiteral("hasCompletedOnboarding_v2"), true);
        defaults->setString(QStringLiteral("OrvoSyncFolder"), shared);
        auto settings = UserSettings::load(defaults);
        settings->enableExternalControl = true;
        settings->enableCloudSync = true;
        settings->save();
        settings->flush();
        ASSERT_TRUE(defaults->flush());
    }
    void start(Desktop& desktop)
    {
        desktop.orvo = std::make_unique<Orvo>(desktop.environment());
        ASSERT_TRUE(desktop.orvo->waitUntilRunning()) << desktop.orvo->err().toStdString();
    }
    // Seconds for a change to travel: the processes are sanitizer builds on a loaded machine.
    static constexpr double kTravel = 90;

    QString shared = dataHome() + QStringLiteral("/Shared Sync");
    Desktop a;
    Desktop b;
};

TEST_F(OrvoSettingsSyncTest, ChangesOnEitherDesktopReachTheOtherAndAGoneFolderLosesNothing)
{
    ORVO_START_PRIVATE_X_DISPLAY(displayA);
    auto displayB = startAnotherPrivateXDisplay();
    if (displayB->isUnavailable())
        GTEST_SKIP() << displayB->error().toStdString();
    ASSERT_TRUE(displayB->isReady()) << displayB->error().toStdString();
    ASSERT_TRUE(QDir().mkpath(shared));
    prepare(a, QStringLiteral("a"));
    prepare(b, QStringLiteral("b"));
    a.display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    b.display = displayB->name();
    start(a);
    start(b);

    // One way, then both at once.
    a.addToBlacklist(QStringLiteral("org.example.FromA"));
    EXPECT_TRUE(runEventsWithin(kTravel, [&] { return b.lists(QStringLiteral("org.example.FromA")); })) << b.orvo->err().toStdString();
    a.addToBlacklist(QStringLiteral("org.example.BothA"));
    b.addToBlacklist(QStringLiteral("org.example.BothB"));
    for (auto* desktop : {&a, &b})
        EXPECT_TRUE(runEventsWithin(kTravel, [&] {
            return desktop->lists(QStringLiteral("org.example.BothA")) && desktop->lists(QStringLiteral("org.example.BothB"));
        })) << desktop->orvo->err().toStdString();
    const QStringList files = QDir(shared).entryList(QDir::Files);
    EXPECT_EQ(files.filter(QStringLiteral("orvo-device-")).size(), 2) << files.join(QLatin1Char(' ')).toStdString();

    // The folder goes away (an unmounted share): sync stops with a log line, local edits are kept.
    ASSERT_TRUE(QDir(shared).removeRecursively());
    a.addToBlacklist(QStringLiteral("org.example.WhileAway"));
    EXPECT_TRUE(runEventsWithin(kTravel, [&] { return a.lists(QStringLiteral("org.example.WhileAway")); }));
    EXPECT_TRUE(a.orvo->waitForLog("the sync folder is unavailable")) << a.orvo->err().toStdString();
    EXPECT_FALSE(QDir(shared).exists()) << "not made again on the local disk";

    // It comes back: what was changed meanwhile reaches the other side.
    ASSERT_TRUE(QDir().mkpath(shared));
    EXPECT_TRUE(runEventsWithin(kTravel, [&] { return b.lists(QStringLiteral("org.example.WhileAway")); })) << a.orvo->err().toStdString();

    EXPECT_EQ(a.orvo->stop(), 0) << a.orvo->err().toStdString();
    EXPECT_EQ(b.orvo->stop(), 0) << b.orvo->err().toStdString();
}

} // namespace
} // namespace orvo::test
