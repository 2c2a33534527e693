#pragma once

// Installations on two or three desktops (their own homes, session buses and displays) syncing
// their settings through a folder: one shared folder, or one each with the test copying files
// between them as a slow sync tool would.
#include "OrvoProcess.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "portability/PortableSettingsStore.h"
#include "settings/PortableSettingsProfile.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "support/EventPump.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <sys/stat.h>

namespace orvo::test::sync {

inline QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts the bytes in place as a file-sync or dotfile tool does: written under a hidden name beside
// the file, then renamed over it.
inline bool putInPlace(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    const QString temporary = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".arriving");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    file.close();
    return std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
}

// Identifies a file's current content without reading it: a rename or a write changes it.
inline QByteArray fileStamp(const QString& path)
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

using SceneFaces = std::map<QString, std::pair<QString, QString>>; // identifier → name, colour

// What a user sees of the synced settings and scenes on one desktop.
struct Synced {
    double quitTimeout = 0;
    std::set<QString> whitelist;
    std::map<QString, double> rules; // bundle identifier → custom timeout (-1: none)
    SceneFaces scenes;
    bool operator==(const Synced&) const = default;
};

inline std::string text(const Synced& s)
{
    QStringList parts{QStringLiteral("quitTimeout %1").arg(s.quitTimeout)};
    parts << QStringLiteral("whitelist ") + QStringList(s.whitelist.begin(), s.whitelist.end()).join(QLatin1Char(' '));
    for (const auto& [id, timeout] : s.rules)
        parts << QStringLiteral("rule %1=%2").arg(id).arg(timeout);
    for (const auto& [id, scene] : s.scenes)
        parts << QStringLiteral("scene %1=%2/%3").arg(id, scene.first, scene.second);
    return parts.join(QStringLiteral("; ")).toStdString();
}

// The scenes of a stored list as the user sees them, read from the JSON itself: a scene that this
// version cannot decode is still one the user has. None when the list is no list of identified
// scenes.
inline std::optional<SceneFaces> sceneFaces(const Json& list)
{
    if (!list.is_array())
        return std::nullopt;
    SceneFaces faces;
    const auto textOf = [](const Json& scene, const char* key) {
        const auto it = scene.find(key);
        return it != scene.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    for (const auto& scene : list) {
        if (!scene.is_object() || textOf(scene, "id").isEmpty())
            return std::nullopt;
        const QString id = textOf(scene, "id");
        const auto canonical = parseCanonicalUuid(id);
        faces[canonical ? uuidString(*canonical) : id] = {textOf(scene, "name"), textOf(scene, "colorName")};
    }
    return faces;
}

inline SceneConfig customScene(const char* id, const QString& name, const QString& colour)
{
    return SceneConfig::make(QUuid(QString::fromLatin1(id)), name, QStringLiteral("moon"), colour, true);
}

inline Synced syncedOf(const PortableSettingsProfile& profile)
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

// One desktop: a home with its XDG folders, a session bus and a display of its own.
struct Desktop {
    // "A", "B", "C": how the tests' reports name it.
    QString name;
    QString home;
    QString busAddress;
    QString display;
    QString deviceID;
    // The sync folder this desktop is given.
    QString folder;
    std::unique_ptr<PrivateXDisplay> screen;
    std::unique_ptr<QProcess> bus;
    std::unique_ptr<Orvo> orvo;
    std::unique_ptr<StoredValue> storedSettings;
    std::unique_ptr<StoredValue> storedScenes;

    QString configHome() const { return home + QStringLiteral("/.config"); }
    QString settingsFile() const { return configHome() + QStringLiteral("/Orvo/com.brumix.Orvo.json"); }
    QString scenesFile() const { return configHome() + QStringLiteral("/Orvo/group.com.brumix.Orvo.json"); }
    QString deviceFileName() const { return QStringLiteral("orvo-device-") + deviceID + QStringLiteral(".json"); }
    // This desktop's own file in its sync folder.
    QString deviceFile() const { return folder + QLatin1Char('/') + deviceFileName(); }

    // The scene list as the scene store holds it now; none while it is unreadable.
    std::optional<Json> sceneList()
    {
        const auto bytes = storedScenes->get();
        return bytes ? tryParseJson(*bytes) : std::nullopt;
    }
    // The settings and the scenes as their files hold them now; none while a file is unreadable.
    std::optional<Synced> synced()
    {
        const auto settingsBytes = storedSettings->get();
        const auto list = sceneList();
        if (!settingsBytes || !list)
            return std::nullopt;
        const auto settings = UserSettings::decoded(*settingsBytes);
        auto faces = sceneFaces(*list);
        if (!settings || !faces)
            return std::nullopt;
        Synced s;
        s.quitTimeout = settings->quitTimeout.get();
        s.whitelist = {settings->whitelist->begin(), settings->whitelist->end()};
        for (const auto& [id, rule] : settings->appConfigs.get())
            s.rules[id] = rule.customTimeout.value_or(-1);
        s.scenes = std::move(*faces);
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
    void setQuitTimeout(double seconds) const
    {
        editSettings([seconds](Json& d) { d["quitTimeout"] = seconds; });
    }
    // The stored scene list as another program (a restored copy, a dotfile tool, a newer Orvo)
    // writes it into the store, element by element as JSON.
    void editSceneList(const std::function<void(Json&)>& edit) const
    {
        UserDefaults defaults(scenesFile());
        const QString key = QString::fromLatin1(SceneConfigManager::scenesKey);
        Json list = Json::array();
        if (const auto bytes = defaults.data(key))
            list = parseJson(*bytes);
        edit(list);
        defaults.setData(key, dumpJson(list));
        ASSERT_TRUE(defaults.flush());
    }
    // The scenes as another program writes them into the store.
    void editScenes(const std::function<void(std::vector<SceneConfig>&)>& edit) const
    {
        editSceneList([&](Json& list) {
            auto scenes = decodeJson<std::vector<SceneConfig>>(list);
            edit(scenes);
            list = encodeJson(scenes);
        });
    }
    // The profile this desktop last wrote into its sync folder.
    std::optional<PortableSettingsProfile> written() const
    {
        QFile file(deviceFile());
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

    // What this desktop's orvo has logged so far.
    std::string log()
    {
        if (!orvo)
            return {};
        orvo->hasLogged({});
        return orvo->err().toStdString();
    }

    // This desktop's clock, as orvo reads it, set that many seconds off the system's.
    QString clockOffsetFile() const { return home + QStringLiteral("/clock-offset"); }
    void setClockOffset(double seconds) const
    {
        QFile file(clockOffsetFile() + QStringLiteral(".new"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(file.write(QByteArray::number(seconds, 'f', 3)) > 0);
        file.close();
        ASSERT_TRUE(QFile::remove(clockOffsetFile()) || !QFile::exists(clockOffsetFile()));
        ASSERT_TRUE(QFile::rename(file.fileName(), clockOffsetFile()));
    }

    QProcessEnvironment environment() const
    {
        auto values = desktopEnvironment(home);
        values.insert(QStringLiteral("ORVO_CLOCK_OFFSET_FILE"), clockOffsetFile());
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

inline bool startBus(Desktop& desktop)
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

// Desktops A, B and C, each prepared as a returning user with sync on when a case sets it up; their
// orvo processes are started and stopped by the cases.
class SyncDesktopsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (auto* desktop : desktops_) {
            desktop->orvo.reset();
            if (desktop->bus) {
                desktop->bus->kill();
                desktop->bus->waitForFinished(2000);
            }
        }
    }

    // A returning user with sync on, External Control on (for the edits) and the folder chosen; the
    // desktop is one of the case's from then on.
    void prepare(Desktop& desktop, const QString& name, const QString& folder)
    {
        if (std::find(desktops_.begin(), desktops_.end(), &desktop) == desktops_.end())
            desktops_.push_back(&desktop);
        desktop.name = name.toUpper();
        desktop.home = dataHome() + QLatin1Char('/') + name;
        desktop.folder = folder;
        ASSERT_TRUE(QDir().mkpath(desktop.configHome()));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(startBus(desktop));
        // "AAAAAAAA-0000-4000-8000-000000000001" for A, and so on.
        desktop.deviceID = desktop.name.repeated(8) + QStringLiteral("-0000-4000-8000-%1").arg(name.front().unicode() - 'a' + 1, 12, 10, QLatin1Char('0'));
        desktop.storedSettings = std::make_unique<StoredValue>(desktop.settingsFile(), QString::fromLatin1(UserSettings::kUserDefaultsKey));
        desktop.storedScenes = std::make_unique<StoredValue>(desktop.scenesFile(), QString::fromLatin1(SceneConfigManager::scenesKey));
        auto defaults = std::make_shared<UserDefaults>(desktop.settingsFile());
        defaults->setBool(QStringLiteral("hasCompletedOnboarding_v2"), true);
        defaults->setString(QStringLiteral("OrvoSyncFolder"), folder);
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
    // A and B (and C when there are three), each with a display and a bus, prepared for sync through
    // the folders given, in that order (the shared folder for the rest).
    void setUpDesktops(std::size_t count = 2, const QStringList& folders = {})
    {
        const std::vector<Desktop*> all{&a, &b, &c};
        ASSERT_LE(count, all.size());
        for (std::size_t i = 0; i < count; ++i) {
            // The first display is the test's own (DISPLAY names it); the others stand beside it.
            auto& screen = all[i]->screen;
            screen = i == 0 ? startPrivateXDisplay() : startAnotherPrivateXDisplay();
            if (screen->isUnavailable())
                GTEST_SKIP() << screen->error().toStdString();
            ASSERT_TRUE(screen->isReady()) << screen->error().toStdString();
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto at = qsizetype(i);
            prepare(*all[i], QString(QChar(char16_t(u'a' + i))), at < folders.size() ? folders[at] : shared);
            all[i]->display = all[i]->screen->name();
        }
    }
    // Every desktop of the case started, and agreed; what they agree on.
    std::optional<Synced> startAll()
    {
        for (auto* desktop : desktops_) {
            start(*desktop);
            if (HasFatalFailure())
                return std::nullopt;
        }
        auto all = agreed();
        EXPECT_TRUE(all) << logs();
        return all;
    }
    // Waits until the desktop has written that quit timeout into its sync file.
    ::testing::AssertionResult sent(Desktop& desktop, double seconds)
    {
        if (runEventsWithin(kTravel, [&] {
                const auto profile = desktop.written();
                return profile && profile->preferences.quitTimeout == seconds;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the sync file of " << desktop.name.toStdString() << " never held " << seconds << "\n"
                                             << desktop.log();
    }
    // An edit of the quit timeout as another program makes it, waited for until the desktop has
    // taken it in and written it into its sync file.
    ::testing::AssertionResult setAndSend(Desktop& desktop, double seconds)
    {
        desktop.setQuitTimeout(seconds);
        return sent(desktop, seconds);
    }
    // Waits until the desktop's files hold `expected`, and says what they hold when they do not.
    ::testing::AssertionResult holds(Desktop& desktop, const Synced& expected)
    {
        if (runEventsWithin(kTravel, [&] { return desktop.synced() == expected; }))
            return ::testing::AssertionSuccess();
        const auto now = desktop.synced();
        return ::testing::AssertionFailure() << "expected " << text(expected) << "\nbut the files of " << desktop.name.toStdString()
                                             << " hold " << (now ? text(*now) : std::string("nothing readable")) << "\n"
                                             << desktop.log();
    }
    // The desktops of the case agree, as far as their files tell.
    std::optional<Synced> agreed()
    {
        std::optional<Synced> all;
        runEventsWithin(kTravel, [&] {
            const auto first = desktops_.front()->synced();
            if (first && std::all_of(desktops_.begin() + 1, desktops_.end(), [&](Desktop* desktop) { return desktop->synced() == first; }))
                all = first;
            return all.has_value();
        });
        return all;
    }
    // Waits until the desktops of the case agree, and checks that they agree on `expected`; says
    // what each holds, with the processes' logs, when they do not.
    ::testing::AssertionResult allSettleOn(const Synced& expected)
    {
        const auto all = agreed();
        if (all == expected)
            return ::testing::AssertionSuccess();
        auto result = ::testing::AssertionFailure() << "expected every desktop to hold " << text(expected) << "\n";
        if (all)
            result << "but all hold " << text(*all) << "\n";
        for (auto* desktop : desktops_) {
            const auto now = desktop->synced();
            result << desktop->name.toStdString() << " holds " << (now ? text(*now) : std::string("nothing readable")) << "\n"
                   << desktop->log() << "\n";
        }
        return result;
    }
    // Where each desktop has a folder of its own: each desktop's own sync file copied into the other
    // folders that do not hold it as it is, as a file-sync tool does.
    void carry()
    {
        for (auto* from : desktops_) {
            const QByteArray bytes = bytesOf(from->deviceFile());
            if (bytes.isEmpty())
                continue;
            for (auto* to : desktops_) {
                const QString there = to->folder + QLatin1Char('/') + from->deviceFileName();
                if (to->folder != from->folder && bytesOf(there) != bytes)
                    putInPlace(there, bytes);
            }
        }
    }
    // allSettleOn(), with the desktops' files carried between their folders meanwhile.
    ::testing::AssertionResult allSettleCarried(const Synced& expected)
    {
        runEventsWithin(kTravel, [&] {
            carry();
            return std::all_of(desktops_.begin(), desktops_.end(), [&](Desktop* desktop) { return desktop->synced() == expected; });
        });
        return allSettleOn(expected);
    }
    // What the desktops' processes have logged so far, each under its name.
    std::string logs()
    {
        std::string all;
        for (auto* desktop : desktops_)
            all += desktop->name.toStdString() + ":\n" + desktop->log() + "\n";
        return all;
    }

    // Seconds for a change to travel: the processes are sanitizer builds on a loaded machine.
    static constexpr double kTravel = 90;

    QString shared = dataHome() + QStringLiteral("/Shared Sync");
    Desktop a;
    Desktop b;
    Desktop c;

private:
    // The desktops prepared so far, in order.
    std::vector<Desktop*> desktops_;
};

} // namespace orvo::test::sync
