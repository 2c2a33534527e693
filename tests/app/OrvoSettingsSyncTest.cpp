// Two installations on two desktops (their own homes, session buses and displays) syncing their
// settings through one shared folder.
#include "OrvoProcess.h"

#include "platform/UserDefaults.h"
#include "portability/PortableSettingsStore.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvo::test {
namespace {

// Identifies a file's current content without reading it: a rename or a write changes it.
QByteArray fileStamp(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return QByteArray::number(qulonglong(info.st_ino)) + ':' + QByteArray::number(qlonglong(info.st_size)) + ':'
        + QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + '.' + QByteArray::number(qlonglong(info.st_mtim.tv_nsec));
}

// One value of a defaults file, read again only when the file changed (the tests poll it).
class StoredValue {
public:
    StoredValue(QString path, QString key) : path_(std::move(path)), key_(std::move(key)) {}
    std::optional<QByteArray> get()
    {
        const QByteArray stamp = fileStamp(path_);
        if (stamp != stamp_) {
            stamp_ = stamp;
            value_ = stamp.isEmpty() ? std::nullopt : UserDefaults(path_).data(key_);
        }
        return value_;
    }

private:
    QString path_;
    QString key_;
    QByteArray stamp_;
    std::optional<QByteArray> value_;
};

// What a user sees of the synced settings and scenes on one desktop.
struct Synced {
    double quitTimeout = 0;
    std::set<QString> whitelist;
    std::map<QString, double> rules; // bundle identifier → custom timeout (-1: none)
    std::map<QString, std::pair<QString, QString>> scenes; // identifier → name, colour
    bool operator==(const Synced&) const = default;
};

std::string text(const Synced& s)
{
    QStringList parts{QStringLiteral("quitTimeout %1").arg(s.quitTimeout)};
    parts << QStringLiteral("whitelist ") + QStringList(s.whitelist.begin(), s.whitelist.end()).join(QLatin1Char(' '));
    for (const auto& [id, timeout] : s.rules)
        parts << QStringLiteral("rule %1=%2").arg(id).arg(timeout);
    for (const auto& [id, scene] : s.scenes)
        parts << QStringLiteral("scene %1=%2/%3").arg(id, scene.first, scene.second);
    return parts.join(QStringLiteral("; ")).toStdString();
}

SceneConfig customScene(const char* id, const QString& name, const QString& colour)
{
    return SceneConfig::make(QUuid(QString::fromLatin1(id)), name, QStringLiteral("moon"), colour, true);
}

// One desktop: a home with its XDG folders, a session bus and a display of its own.
struct Desktop {
    QString home;
    QString busAddress;
    QString display;
    QString deviceID;
    std::unique_ptr<QProcess> bus;
    std::unique_ptr<Orvo> orvo;
    std::unique_ptr<StoredValue> storedSettings;
    std::unique_ptr<StoredValue> storedScenes;

    QString scenesFile() const { return configHome() + QStringLiteral("/Orvo/group.com.brumix.Orvo.json"); }
    // The settings and the scenes as their files hold them now; none while a file is unreadable.
    std::optional<Synced> synced()
    {
        const auto settingsBytes = storedSettings->get();
        const auto scenesBytes = storedScenes->get();
        if (!settingsBytes || !scenesBytes)
            return std::nullopt;
        const auto settings = UserSettings::decoded(*settingsBytes);
        const auto document = tryParseJson(*scenesBytes);
        if (!settings || !document || !document->is_array())
            return std::nullopt;
        Synced s;
        s.quitTimeout = settings->quitTimeout.get();
        s.whitelist = {settings->whitelist->begin(), settings->whitelist->end()};
        for (const auto& [id, rule] : settings->appConfigs.get())
            s.rules[id] = rule.customTimeout.value_or(-1);
        try {
            for (const auto& scene : decodeJson<std::vector<SceneConfig>>(*document))
                s.scenes[uuidString(scene.id)] = {scene.name, scene.colorName};
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return s;
    }
    // An edit of the settings file as a text editor or a dotfile tool makes it, without any of
    // Orvo's bookkeeping.
    void editSettings(const std::function<void(Json&)>& edit) const
    {
        UserDefaults defaults(settingsFile());
        const QString key = QString::fromLatin1(UserSettings::kUserDefaultsKey);
        Json document = parseJson(defaults.data(key).value_or(QByteArray("{}")));
        edit(document);
        defaults.setData(key, dumpJson(document));
        ASSERT_TRUE(defaults.flush());
    }
    // The scenes as another program (a restored copy, a dotfile tool) writes them into the store.
    void editScenes(const std::function<void(std::vector<SceneConfig>&)>& edit) const
    {
        UserDefaults defaults(scenesFile());
        const QString key = QString::fromLatin1(SceneConfigManager::scenesKey);
        std::vector<SceneConfig> scenes;
        if (const auto bytes = defaults.data(key))
            scenes = decodeJson<std::vector<SceneConfig>>(parseJson(*bytes));
        edit(scenes);
        defaults.setData(key, dumpJson(encodeJson(scenes)));
        ASSERT_TRUE(defaults.flush());
    }
    // The profile this desktop last wrote into the shared folder.
    std::optional<PortableSettingsProfile> written(const QString& folder) const
    {
        QFile file(folder + QStringLiteral("/orvo-device-") + deviceID + QStringLiteral(".json"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto document = tryParseJson(file.readAll());
        if (!document || !document->contains("values"))
            return std::nullopt;
        const auto values = (*document)["values"];
        const auto entry = values.find(PortableSettingsStore::profileKey);
        if (entry == values.end() || !entry->contains("data"))
            return std::nullopt;
        return PortableSettingsProfile::decoded(QByteArray::fromBase64(QByteArray::fromStdString((*entry)["data"].get<std::string>())));
    }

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
    desktop.bus->start(QStringLiteral("dbus-daemon"), privateSessionBusArguments());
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
        desktop.deviceID = name == QStringLiteral("a") ? QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001")
                                                       : QStringLiteral("BBBBBBBB-0000-4000-8000-000000000002");
        desktop.storedSettings = std::make_unique<StoredValue>(desktop.settingsFile(), QString::fromLatin1(UserSettings::kUserDefaultsKey));
        desktop.storedScenes = std::make_unique<StoredValue>(desktop.scenesFile(), QString::fromLatin1(SceneConfigManager::scenesKey));
        auto defaults = std::make_shared<UserDefaults>(desktop.settingsFile());
        defaults->setBool(QStringLiteral("hasCompletedOnboarding_v2"), true);
        defaults->setString(QStringLiteral("OrvoSyncFolder"), shared);
        defaults->setString(QStringLiteral("OrvoSyncDeviceID"), desktop.deviceID);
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
    void stop(Desktop& desktop)
    {
        ASSERT_EQ(desktop.orvo->stop(), 0) << desktop.orvo->err().toStdString();
        desktop.orvo.reset();
    }
    // Both desktops with a display and a bus each, prepared for sync through the shared folder.
    void setUpDesktops()
    {
        displayA = startPrivateXDisplay();
        displayB = startAnotherPrivateXDisplay();
        for (auto* display : {&displayA, &displayB}) {
            if ((*display)->isUnavailable())
                GTEST_SKIP() << (*display)->error().toStdString();
            ASSERT_TRUE((*display)->isReady()) << (*display)->error().toStdString();
        }
        ASSERT_TRUE(QDir().mkpath(shared));
        prepare(a, QStringLiteral("a"));
        prepare(b, QStringLiteral("b"));
        a.display = displayA->name();
        b.display = displayB->name();
    }
    // Waits until the desktop's files hold `expected`, and says what they hold when they do not.
    ::testing::AssertionResult holds(Desktop& desktop, const Synced& expected)
    {
        if (runEventsWithin(kTravel, [&] { return desktop.synced() == expected; }))
            return ::testing::AssertionSuccess();
        const auto now = desktop.synced();
        return ::testing::AssertionFailure() << "expected " << text(expected) << "\nbut the files hold "
                                             << (now ? text(*now) : std::string("nothing readable")) << "\n"
                                             << (desktop.orvo ? desktop.orvo->err().toStdString() : std::string());
    }
    // Both desktops agree, as far as their files tell.
    std::optional<Synced> agreed()
    {
        std::optional<Synced> both;
        runEventsWithin(kTravel, [&] {
            const auto x = a.synced();
            const auto y = b.synced();
            if (x && x == y)
                both = x;
            return both.has_value();
        });
        return both;
    }

    // Seconds for a change to travel: the processes are sanitizer builds on a loaded machine.
    static constexpr double kTravel = 90;
    std::unique_ptr<PrivateXDisplay> displayA;
    std::unique_ptr<PrivateXDisplay> displayB;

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

Synced syncedOf(const PortableSettingsProfile& profile)
{
    Synced s;
    s.quitTimeout = profile.preferences.quitTimeout;
    s.whitelist = {profile.whitelist.begin(), profile.whitelist.end()};
    for (const auto& [id, rule] : profile.appRules)
        s.rules[id] = rule.customTimeout.value_or(-1);
    for (const auto& scene : profile.scenes)
        s.scenes[uuidString(scene.id)] = {scene.name, scene.colorName};
    return s;
}

const char* const kRecoloured = "5B000001-0000-4000-8000-000000000001";
const char* const kDeleted = "5D000001-0000-4000-8000-000000000001";

// Edits and deletions made on A while B is stopped hold on both once B starts, and restarting both
// afterwards changes nothing: no device stamps again what it only received.
TEST_F(OrvoSettingsSyncTest, ChangesMadeWhileTheOtherDesktopIsStoppedHoldOnBothAndThroughRestarts)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    a.editScenes([](std::vector<SceneConfig>& scenes) {
        scenes = {customScene(kRecoloured, QStringLiteral("SB-1"), QStringLiteral("blue")),
                  customScene(kDeleted, QStringLiteral("SD-1"), QStringLiteral("pink"))};
    });
    a.editSettings([](Json& d) {
        d["whitelist"].push_back("org.example.Gone");
        AppConfig rule(QStringLiteral("org.example.GoneRule"), QStringLiteral("Gone"));
        rule.customTimeout = 300.0;
        d["appConfigs"]["org.example.GoneRule"] = encodeJson(rule);
    });
    start(a);
    start(b);
    const auto before = agreed();
    ASSERT_TRUE(before) << a.orvo->err().toStdString() << b.orvo->err().toStdString();
    ASSERT_TRUE(before->scenes.contains(QString::fromLatin1(kRecoloured))) << text(*before);
    stop(b);

    // While B is stopped: a recolour and a rename, a deleted scene, a whitelist entry added and one
    // removed, a rule added and one removed, and the quit timeout.
    Synced expected = *before;
    expected.scenes[QString::fromLatin1(kRecoloured)] = {QStringLiteral("SB-1 renamed"), QStringLiteral("green")};
    expected.scenes.erase(QString::fromLatin1(kDeleted));
    expected.whitelist.insert(QStringLiteral("org.example.FromA"));
    expected.whitelist.erase(QStringLiteral("org.example.Gone"));
    expected.rules[QStringLiteral("org.example.Rule")] = 120;
    expected.rules.erase(QStringLiteral("org.example.GoneRule"));
    expected.quitTimeout = 1200;
    a.editScenes([](std::vector<SceneConfig>& scenes) {
        std::erase_if(scenes, [](const SceneConfig& s) { return s.id == QUuid(QString::fromLatin1(kDeleted)); });
        for (auto& scene : scenes)
            if (scene.id == QUuid(QString::fromLatin1(kRecoloured))) {
                scene.colorName = QStringLiteral("green");
                scene.name = QStringLiteral("SB-1 renamed");
            }
    });
    a.editSettings([](Json& d) {
        auto& whitelist = d["whitelist"];
        whitelist.erase(std::remove(whitelist.begin(), whitelist.end(), Json("org.example.Gone")), whitelist.end());
        whitelist.push_back("org.example.FromA");
        AppConfig rule(QStringLiteral("org.example.Rule"), QStringLiteral("Rule"));
        rule.customTimeout = 120.0;
        d["appConfigs"].erase("org.example.GoneRule");
        d["appConfigs"]["org.example.Rule"] = encodeJson(rule);
        d["quitTimeout"] = 1200.0;
    });
    EXPECT_TRUE(holds(a, expected));
    EXPECT_TRUE(runEventsWithin(kTravel, [&] {
        const auto profile = a.written(shared);
        return profile && syncedOf(*profile) == expected;
    })) << "A's edits reach its sync file\n" << a.orvo->err().toStdString();

    start(b);
    EXPECT_TRUE(holds(b, expected));
    stop(b);
    stop(a);
    EXPECT_TRUE(holds(a, expected));
    EXPECT_TRUE(holds(b, expected));

    // Both restarted: the same content, and no new revision in either sync file.
    const auto writtenA = a.written(shared);
    const auto writtenB = b.written(shared);
    start(a);
    start(b);
    stop(a);
    stop(b);
    EXPECT_TRUE(holds(a, expected));
    EXPECT_TRUE(holds(b, expected));
    for (const auto& [was, now] : {std::pair(writtenA, a.written(shared)), std::pair(writtenB, b.written(shared))}) {
        ASSERT_EQ(was.has_value(), now.has_value());
        if (!was)
            continue;
        EXPECT_EQ(now->revision, was->revision);
        EXPECT_EQ(now->fieldRevisions, was->fieldRevisions);
        EXPECT_EQ(now->itemRevisions, was->itemRevisions);
    }
}

// Scenes that another program adds to each store while both desktops are stopped reach both,
// whichever starts first.
TEST_F(OrvoSettingsSyncTest, ScenesAddedWhileBothAreStoppedReachBothInEveryStartOrder)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    start(a);
    start(b);
    auto expected = agreed();
    ASSERT_TRUE(expected) << a.orvo->err().toStdString() << b.orvo->err().toStdString();
    stop(a);
    stop(b);

    enum class Order { aFirst, bFirst, together };
    int round = 0;
    for (const Order order : {Order::aFirst, Order::bFirst, Order::together}) {
        SCOPED_TRACE(round);
        ++round;
        for (auto* desktop : {&a, &b}) {
            const auto scene = SceneConfig::make(QUuid::createUuid(), QStringLiteral("Added %1 on %2").arg(round).arg(desktop == &a ? 'A' : 'B'),
                                                 QStringLiteral("moon"), QStringLiteral("teal"), true);
            desktop->editScenes([&](std::vector<SceneConfig>& scenes) { scenes.push_back(scene); });
            expected->scenes[uuidString(scene.id)] = {scene.name, scene.colorName};
        }
        if (order == Order::together) {
            a.orvo = std::make_unique<Orvo>(a.environment());
            b.orvo = std::make_unique<Orvo>(b.environment());
            ASSERT_TRUE(a.orvo->waitUntilRunning()) << a.orvo->err().toStdString();
            ASSERT_TRUE(b.orvo->waitUntilRunning()) << b.orvo->err().toStdString();
        } else {
            start(order == Order::aFirst ? a : b);
            start(order == Order::aFirst ? b : a);
        }
        EXPECT_TRUE(holds(a, *expected));
        EXPECT_TRUE(holds(b, *expected));
        stop(a);
        stop(b);
        EXPECT_TRUE(holds(a, *expected));
        EXPECT_TRUE(holds(b, *expected));
    }
}

// However many changes B made before, a change made on A after them wins on both.
TEST_F(OrvoSettingsSyncTest, OneLaterChangeWinsOverThirtyEarlierOnes)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    start(a);
    start(b);
    auto expected = agreed();
    ASSERT_TRUE(expected) << a.orvo->err().toStdString() << b.orvo->err().toStdString();
    for (int i = 1; i <= 30; ++i) {
        b.editSettings([i](Json& d) { d["quitTimeout"] = 100.0 + i; });
        // Each change goes out on its own, so each gets a revision of its own.
        ASSERT_TRUE(runEventsWithin(kTravel, [&] {
            const auto profile = b.written(shared);
            return profile && profile->preferences.quitTimeout == 100.0 + i;
        })) << i << "\n" << b.orvo->err().toStdString();
    }
    expected->quitTimeout = 130;
    ASSERT_TRUE(holds(a, *expected)) << "A has seen B's changes";
    a.editSettings([](Json& d) { d["quitTimeout"] = 777.0; });
    expected->quitTimeout = 777;
    EXPECT_TRUE(holds(a, *expected));
    EXPECT_TRUE(holds(b, *expected));
    stop(a);
    stop(b);
    EXPECT_TRUE(holds(a, *expected));
    EXPECT_TRUE(holds(b, *expected));
}

} // namespace
} // namespace orvo::test
