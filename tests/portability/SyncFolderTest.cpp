// The sync folder store on a real folder: its files, what it refuses, its watcher, and two devices
// syncing through a fake file-sync tool that copies with delays and makes conflict copies.
#include "portability/SyncFolderStore.h"

#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"
#include "portability/CloudSyncManager.h"
#include "portability/PortableSettingsStore.h"
#include "portability/SettingsMigrationSources.h"
#include "settings/PortableProfileRevisions.h"
#include "settings/SceneConfigManager.h"
#include "settings/SettingsSyncHooks.h"
#include "settings/UserSettings.h"
#include "support/EventPump.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;

namespace {

const QString kProfileKey = QString::fromLatin1(PortableSettingsStore::profileKey);

std::optional<QByteArray> fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QStringList visibleFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name);
}

class SyncFolder : public ::testing::Test {
protected:
    SyncFolder() { QDir().mkpath(folder); }

    QString path(const QString& name) const { return folder + QLatin1Char('/') + name; }
    // What another device's store leaves in the folder.
    void otherDeviceWrites(const QString& device, const QString& key, const QByteArray& value)
    {
        SyncFolderStore other(folder, device);
        ASSERT_TRUE(other.synchronize());
        ASSERT_TRUE(other.set(value, key));
    }

    test::ManualScheduler scheduler;
    QString folder = test::dataHome() + QStringLiteral("/Sync Folder");
};

} // namespace

TEST_F(SyncFolder, EachDeviceWritesOnlyItsOwnPrivateFileAndReadsEveryDevicesFile)
{
    SyncFolderStore mine(folder, QStringLiteral("MINE"));
    ASSERT_TRUE(mine.synchronize());
    EXPECT_FALSE(mine.data(QStringLiteral("k")));
    ASSERT_TRUE(mine.set(QByteArray("mine"), QStringLiteral("k")));
    EXPECT_EQ(visibleFiles(folder), QStringList{QStringLiteral("orvo-device-MINE.json")});
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(mine.ownFilePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    otherDeviceWrites(QStringLiteral("THEIRS"), QStringLiteral("k"), QByteArray("theirs"));
    otherDeviceWrites(QStringLiteral("THEIRS"), QStringLiteral("only.theirs"), QByteArray("\x00\xff binary", 9));
    ASSERT_TRUE(mine.synchronize());
    EXPECT_EQ(mine.data(QStringLiteral("k")), QByteArray("mine")) << "without a combiner this device's value comes first";
    EXPECT_EQ(mine.data(QStringLiteral("only.theirs")), QByteArray("\x00\xff binary", 9)) << "bytes travel exactly";

    // A fresh store of this device (a restart) finds its own values again.
    SyncFolderStore restarted(folder, QStringLiteral("MINE"));
    ASSERT_TRUE(restarted.synchronize());
    ASSERT_TRUE(restarted.set(QByteArray("v"), QStringLiteral("second")));
    EXPECT_EQ(restarted.data(QStringLiteral("k")), QByteArray("mine"));
}

TEST_F(SyncFolder, ProfilesOfSeveralDevicesAreMergedAndANewerSchemaIsHandedOnUntouched)
{
    PortableSettingsProfile a;
    a.whitelist = {QStringLiteral("a.app")};
    a.revision = 1;
    a.deviceID = QStringLiteral("A");
    a.itemRevisions[QStringLiteral("whitelist:a.app")] = {1, QStringLiteral("A"), false};
    PortableSettingsProfile b = a;
    b.whitelist = {QStringLiteral("b.app")};
    b.deviceID = QStringLiteral("B");
    b.itemRevisions = {{QStringLiteral("whitelist:b.app"), {1, QStringLiteral("B"), false}}};
    otherDeviceWrites(QStringLiteral("A"), kProfileKey, a.encoded());
    otherDeviceWrites(QStringLiteral("B"), kProfileKey, b.encoded());

    PortableSettingsStore store(std::make_shared<SyncFolderStore>(
        folder, QStringLiteral("ME"), &CloudSyncManager::combineProfiles));
    ASSERT_TRUE(store.synchronize());
    ASSERT_TRUE(store.readProfile());
    EXPECT_EQ(store.readProfile()->whitelist, (std::vector<QString>{QStringLiteral("a.app"), QStringLiteral("b.app")}));

    PortableSettingsProfile newer = a;
    newer.schemaVersion = 2;
    otherDeviceWrites(QStringLiteral("C"), kProfileKey, newer.encoded());
    ASSERT_TRUE(store.synchronize());
    EXPECT_FALSE(store.readProfile());
    EXPECT_EQ(store.readProfileData(), newer.encoded());
}

// Whatever stands in the folder under a device file's name is read only when it is one.
TEST_F(SyncFolder, FilesThatAreNotSyncFilesAreRefusedWithALogLineAndLeftAsTheyAre)
{
    otherDeviceWrites(QStringLiteral("GOOD"), QStringLiteral("k"), QByteArray("good"));
    const QByteArray valid = fileBytes(path(QStringLiteral("orvo-device-GOOD.json"))).value();
    const QString elsewhere = test::dataHome() + QStringLiteral("/elsewhere.json");
    ASSERT_TRUE(writeFileAtomically(elsewhere, QByteArray(valid).replace("GOOD", "LINK")));

    struct Case {
        const char* name;
        std::function<void(const QString&)> place;
    };
    const std::vector<Case> cases{
        {"garbage", [](const QString& p) { writeFileAtomically(p, QByteArray("\x89PNG\r\n garbage")); }},
        {"truncated", [&](const QString& p) { writeFileAtomically(p, valid.left(valid.size() / 2)); }},
        {"huge", [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_TRUE(f.resize(100LL * 1024 * 1024));
         }},
        {"symlink", [&](const QString& p) { ASSERT_TRUE(QFile::link(elsewhere, p)); }},
        {"fifo", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }},
        {"another format version", [&](const QString& p) { writeFileAtomically(p, QByteArray(valid).replace("\"version\":1", "\"version\":2")); }},
        {"another program's JSON", [](const QString& p) { writeFileAtomically(p, QByteArray("{\"values\": {\"k\": {\"data\": \"YmFk\"}}}")); }},
        {"deeply nested", [](const QString& p) { writeFileAtomically(p, QByteArray(100000, '[')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bad = path(QStringLiteral("orvo-device-BAD.json"));
        QFile::remove(bad);
        c.place(bad);
        const QFileInfo before(bad);
        const auto bytesBefore = before.isFile() && !before.isSymLink() && before.size() < 1024 * 1024 ? fileBytes(bad) : std::nullopt;

        test::LogCapture logs;
        SyncFolderStore mine(folder, QStringLiteral("MINE"));
        ASSERT_TRUE(mine.synchronize());
        EXPECT_EQ(mine.data(QStringLiteral("k")), QByteArray("good")) << "the other devices still count";
        const QStringList lines = logs.messages(QStringLiteral("CloudSync"));
        ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("sync folder file orvo-device-BAD.json refused and left as it is: "))) << lines[0].toStdString();
        ASSERT_TRUE(mine.set(QByteArray("mine"), QStringLiteral("k2")));
        mine.synchronize();
        EXPECT_EQ(logs.messages(QStringLiteral("CloudSync")).size(), 1) << "said once, not at every look";

        const QFileInfo after(bad);
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.size(), before.size());
        if (bytesBefore) {
            EXPECT_EQ(fileBytes(bad), bytesBefore);
        }
        QFile::remove(mine.ownFilePath());
    }
    QFile::remove(path(QStringLiteral("orvo-device-BAD.json")));
}

TEST_F(SyncFolder, ADamagedOwnFileIsKeptAsideBeforeItIsReplaced)
{
    SyncFolderStore mine(folder, QStringLiteral("MINE"));
    const QByteArray damaged("{\"format\":\"orvo-sync-store\",\"valu");
    ASSERT_TRUE(writeFileAtomically(mine.ownFilePath(), damaged));
    test::LogCapture logs;
    ASSERT_TRUE(mine.synchronize());
    ASSERT_TRUE(mine.set(QByteArray("v"), QStringLiteral("k")));
    QStringList aside = QDir(folder).entryList({QStringLiteral("orvo-device-MINE.json.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(fileBytes(path(aside[0])), damaged);
    SyncFolderStore again(folder, QStringLiteral("MINE"));
    ASSERT_TRUE(again.synchronize());
    EXPECT_EQ(again.data(QStringLiteral("k")), QByteArray("v"));
}

// A link planted under this device's own name is moved aside like a damaged file; what it points
// to, outside the folder, keeps its mode and bytes.
TEST_F(SyncFolder, ALinkPlantedAsTheOwnFileLeavesItsTargetAlone)
{
    const QString script = test::dataHome() + QStringLiteral("/outside.sh");
    ASSERT_TRUE(writeFileAtomically(script, QByteArray("#!/bin/sh\n")));
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0755), 0);
    SyncFolderStore mine(folder, QStringLiteral("MINE"));
    ASSERT_TRUE(QFile::link(script, mine.ownFilePath()));
    ASSERT_TRUE(mine.synchronize());
    ASSERT_TRUE(mine.set(QByteArray("v"), QStringLiteral("k")));

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(script).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(fileBytes(script), QByteArray("#!/bin/sh\n"));
    const QStringList aside = QDir(folder).entryList({QStringLiteral("orvo-device-MINE.json.unreadable-*")}, QDir::System | QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(QFileInfo(path(aside[0])).isSymLink()) << "the link itself was moved";
}

// Each damage keeps one copy aside; only the newest few of this device's own copies stay.
TEST_F(SyncFolder, CopiesKeptAsideAreBoundedToTheNewestOfOurOwn)
{
    const QString othersCopy = path(QStringLiteral("orvo-device-OTHER.json.unreadable-20200101T000000Z"));
    ASSERT_TRUE(writeFileAtomically(othersCopy, QByteArray("theirs")));
    SyncFolderStore mine(folder, QStringLiteral("MINE"));
    QStringList written;
    for (int i = 0; i < SyncFolderStore::kKeptAsideCopies + 3; ++i) {
        const QByteArray damaged = QByteArray("{\"damaged\": ") + QByteArray::number(i);
        ASSERT_TRUE(writeFileAtomically(mine.ownFilePath(), damaged));
        ASSERT_TRUE(mine.synchronize());
        ASSERT_TRUE(mine.set(QByteArray::number(i), QStringLiteral("k")));
        // Two damages to a second: each keeps its own copy.
        if (i % 2)
            scheduler.advance(1);
    }
    const QStringList aside = QDir(folder).entryList({QStringLiteral("orvo-device-MINE.json.unreadable-*")}, QDir::Files, QDir::Name);
    ASSERT_EQ(aside.size(), SyncFolderStore::kKeptAsideCopies);
    EXPECT_EQ(fileBytes(path(aside.last())), QByteArray("{\"damaged\": ") + QByteArray::number(SyncFolderStore::kKeptAsideCopies + 2));
    EXPECT_EQ(fileBytes(path(aside.at(aside.size() - 2))), QByteArray("{\"damaged\": ") + QByteArray::number(SyncFolderStore::kKeptAsideCopies + 1));
    EXPECT_TRUE(QFileInfo::exists(othersCopy)) << "not of this device's naming";
}

// What this device writes, every device reads: a large profile is neither refused nor moved aside
// by its own writer, and one too large for any reader is not written at all, with the reason.
TEST_F(SyncFolder, TheOwnFileIsNeverLargerThanAnyReaderTakes)
{
    test::LogCapture logs;
    SyncFolderStore mine(folder, QStringLiteral("MINE"));
    ASSERT_TRUE(mine.synchronize());
    const QByteArray large(6 * 1024 * 1024, 'x'); // 10,000 scenes' worth
    ASSERT_TRUE(mine.set(large, kProfileKey));
    ASSERT_TRUE(mine.set(QByteArray("v"), QStringLiteral("k")));
    ASSERT_TRUE(mine.synchronize());
    EXPECT_EQ(mine.data(kProfileKey), large);
    SyncFolderStore other(folder, QStringLiteral("OTHER"));
    ASSERT_TRUE(other.synchronize());
    EXPECT_EQ(other.data(kProfileKey), large);
    EXPECT_EQ(visibleFiles(folder), QStringList{QStringLiteral("orvo-device-MINE.json")}) << "nothing moved aside";

    const auto before = fileBytes(mine.ownFilePath());
    EXPECT_FALSE(mine.set(QByteArray(SyncFolderStore::kMaxFileBytes, 'y'), kProfileKey));
    EXPECT_FALSE(mine.lastProblem().isEmpty());
    EXPECT_FALSE(mine.lastWriteMayRecover());
    EXPECT_EQ(fileBytes(mine.ownFilePath()), before);
    EXPECT_EQ(mine.data(kProfileKey), large) << "the refused value is not taken as written";
    EXPECT_TRUE(logs.messages(QStringLiteral("CloudSync")).filter(QStringLiteral("they are not synced")).size() == 1);
}

// The device id is written into the same defaults the folder choice lives in; that write is no
// second choice.
TEST_F(SyncFolder, ChoosingAFolderMakesOneStore)
{
    auto defaults = std::make_shared<UserDefaults>();
    CloudSyncManager manager;
    manager.createBackup = {};
    manager.followSyncFolder(defaults);
    test::LogCapture logs;
    manager.chooseSyncFolder(folder);
    EXPECT_EQ(logs.messages(QStringLiteral("CloudSync")).filter(QStringLiteral("sync folder: ")).size(), 1);
    EXPECT_TRUE(defaults->string(QString::fromLatin1(CloudSyncManager::kSyncDeviceKey)));
    EXPECT_EQ(manager.syncFolder.get(), folder);
    manager.stop();
}

TEST_F(SyncFolder, AFolderThatIsGoneIsUnavailableAndNeverMadeAgain)
{
    SyncFolderStore none(QString(), QStringLiteral("MINE"));
    EXPECT_FALSE(none.synchronize());
    EXPECT_FALSE(none.set(QByteArray("v"), QStringLiteral("k")));

    SyncFolderStore mine(folder, QStringLiteral("MINE"));
    ASSERT_TRUE(mine.synchronize());
    ASSERT_TRUE(mine.set(QByteArray("v"), QStringLiteral("k")));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_FALSE(mine.synchronize());
    EXPECT_FALSE(mine.isAvailable());
    EXPECT_FALSE(mine.set(QByteArray("w"), QStringLiteral("k")));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "an unmounted volume's folder is not made on the local disk";
    EXPECT_EQ(mine.data(QStringLiteral("k")), QByteArray("v")) << "the refused value is not taken as written";

    // The folder comes back: a watching store finds it again by itself, and says so even where it
    // shows what it showed before, so that what was kept from it meanwhile is written.
    std::vector<QStringList> changes;
    auto subscription = mine.didChangeExternally.subscribe([&](const QStringList& keys) { changes.push_back(keys); });
    mine.startWatching();
    QDir().mkpath(folder);
    scheduler.advance(SyncFolderStore::kRetrySeconds + SyncFolderStore::kChangeSettleSeconds + 1);
    EXPECT_TRUE(mine.isAvailable());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], QStringList{QStringLiteral("k")});
}

TEST_F(SyncFolder, ChangesAreReadOnceTheySettleAndOwnWritesAreNoChange)
{
    SyncFolderStore mine(folder, QStringLiteral("MINE"));
    ASSERT_TRUE(mine.synchronize());
    std::vector<QStringList> changes;
    auto subscription = mine.didChangeExternally.subscribe([&](const QStringList& keys) { changes.push_back(keys); });

    ASSERT_TRUE(mine.set(QByteArray("v"), kProfileKey));
    mine.folderChanged();
    scheduler.advance(SyncFolderStore::kChangeSettleSeconds + 0.1);
    EXPECT_TRUE(changes.empty()) << "this device's own write";

    otherDeviceWrites(QStringLiteral("OTHER"), QStringLiteral("first"), QByteArray("1"));
    mine.folderChanged();
    scheduler.advance(0.5);
    otherDeviceWrites(QStringLiteral("OTHER"), QStringLiteral("second"), QByteArray("2"));
    mine.folderChanged();
    scheduler.advance(SyncFolderStore::kChangeSettleSeconds - 0.1);
    EXPECT_TRUE(changes.empty()) << "still settling";
    scheduler.advance(0.2);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

// The settings import offers what the chosen folder holds, read as raw bytes.
TEST_F(SyncFolder, TheImportOfferReadsTheChosenFoldersProfile)
{
    auto defaults = std::make_shared<UserDefaults>();
    UserDefaults::setStandard(defaults);
    const QString key = QString::fromLatin1(CloudSyncManager::kSyncFolderKey);
    EXPECT_FALSE(SettingsMigrationSources::syncFolderProfileData()) << "no folder chosen";
    defaults->setString(key, QStringLiteral("relative/folder"));
    EXPECT_FALSE(SettingsMigrationSources::syncFolderProfileData());
    defaults->setString(key, folder);
    EXPECT_FALSE(SettingsMigrationSources::syncFolderProfileData()) << "nothing in it yet";
    const QByteArray unsupported("{\"schemaVersion\": 2}");
    otherDeviceWrites(QStringLiteral("OTHER"), kProfileKey, unsupported);
    EXPECT_EQ(SettingsMigrationSources::syncFolderProfileData(), unsupported) << "the raw bytes, whatever they are";
    UserDefaults::resetSharedInstances();
}

// ---- two devices through a file-sync tool ----

namespace {

// Copies files between two folders the way a file-sync tool does: every `delay` seconds, whole
// files through a hidden temporary and a rename. A file changed on both sides since the last copy
// keeps the first folder's version and leaves the other as a conflict copy in both.
class FakeSyncTool {
public:
    FakeSyncTool(QString a, QString b) : a_(std::move(a)), b_(std::move(b)) {}
    std::function<void(const QString& folder)> changed;
    int conflicts = 0;

    void pass()
    {
        QStringList names = visibleFiles(a_) + visibleFiles(b_);
        names.removeDuplicates();
        std::set<QString> touched;
        const auto copy = [&](const QString& folder, const QString& name, const QByteArray& bytes) {
            put(folder, name, bytes);
            touched.insert(folder);
        };
        for (const auto& name : names) {
            const auto inA = fileBytes(a_ + QLatin1Char('/') + name);
            const auto inB = fileBytes(b_ + QLatin1Char('/') + name);
            if (inA == inB)
                continue;
            const auto& last = synced_[name];
            if (inA && inB && inA != last && inB != last) {
                const QString conflict = QString(name).replace(QStringLiteral(".json"), QStringLiteral(".sync-conflict-%1.json").arg(++conflicts));
                copy(a_, conflict, *inB);
                copy(b_, conflict, *inB);
                copy(b_, name, *inA);
                synced_[conflict] = inB;
                synced_[name] = inA;
            } else if (inA && inA != last) {
                copy(b_, name, *inA);
                synced_[name] = inA;
            } else if (inB) {
                copy(a_, name, *inB);
                synced_[name] = inB;
            }
        }
        for (const auto& folder : touched)
            if (changed)
                changed(folder);
    }

private:
    static void put(const QString& folder, const QString& name, const QByteArray& bytes)
    {
        const QString temporary = folder + QStringLiteral("/.syncthing.") + name + QStringLiteral(".tmp");
        QFile file(temporary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ASSERT_EQ(std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(folder + QLatin1Char('/') + name).constData()), 0);
    }

    QString a_, b_;
    std::map<QString, std::optional<QByteArray>> synced_;
};

// One installation: its own defaults, live settings, scenes and sync manager over its copy of the folder.
struct Device {
    // With a file, the settings and scenes live in it as on a desktop, where other programs may edit them.
    Device(const QString& folder, const QString& storeDevice, const QString& defaultsFile = {})
        : folder(folder), defaults(defaultsFile.isEmpty() ? std::make_shared<UserDefaults>() : std::make_shared<UserDefaults>(defaultsFile))
    {
        UserDefaults::setStandard(defaults);
        settings->attach(defaults);
        scenes = std::make_unique<SceneConfigManager>(defaults);
        defaults->setString(QString::fromLatin1(CloudSyncManager::kSyncDeviceKey), storeDevice);
        makeManager();
        settings->save(); // the baseline of the local bookkeeping
    }
    SyncFolderStore& store() { return dynamic_cast<SyncFolderStore&>(*manager->store().kvs()); }
    // An edit as the settings window makes it: a save, its debounced write, then the upload.
    void edit(test::ManualScheduler& scheduler, const std::function<void(UserSettings&)>& change)
    {
        change(*settings);
        settings->save();
        scheduler.advance(0.5);
        manager->syncUpProfile();
    }
    // The program ends, after writing what it owes.
    void quit()
    {
        manager->stop();
        manager.reset();
        settings->flushForTermination();
        scenes.reset();
        settings.reset();
    }
    // The program starts again on the same files, sync on.
    void startAgain()
    {
        defaults = std::make_shared<UserDefaults>(defaults->filePath());
        settings = UserSettings::load(defaults);
        scenes = std::make_unique<SceneConfigManager>(defaults);
        makeManager();
        manager->start(settings, scenes.get());
    }

    QString folder;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    std::unique_ptr<SceneConfigManager> scenes;
    std::unique_ptr<CloudSyncManager> manager;

private:
    void makeManager()
    {
        manager = std::make_unique<CloudSyncManager>();
        manager->markerDefaults = defaults;
        manager->createBackup = {};
        manager->followSyncFolder(defaults);
        manager->chooseSyncFolder(folder);
    }
};

class TwoDevices : public ::testing::TestWithParam<bool> {
protected:
    TwoDevices()
    {
        // Each device below is driven by hand; the process-wide hooks would reach the shared manager.
        saved = SettingsSyncHooks::shared();
        auto& hooks = SettingsSyncHooks::shared();
        hooks.syncUpProfile = nullptr;
        hooks.syncUpScenes = nullptr;
        hooks.performAutoBackup = nullptr;
        tool.changed = [this](const QString& folder) {
            // A device whose program is not running reads the folder when it starts.
            if (auto& device = folder == folderA ? a : b; device.manager)
                device.store().folderChanged();
        };
    }
    ~TwoDevices() override
    {
        SettingsSyncHooks::shared() = saved;
        UserDefaults::resetSharedInstances();
    }

    // The tool's passes, each followed by the watchers' settle time.
    void runTool(int passes = 4)
    {
        for (int i = 0; i < passes; ++i) {
            tool.pass();
            scheduler.advance(SyncFolderStore::kChangeSettleSeconds + 2);
        }
    }
    void startBoth()
    {
        for (auto* device : {&a, &b}) {
            device->settings->enableCloudSync = true;
            device->manager->start(device->settings, device->scenes.get());
        }
    }

    SettingsSyncHooks saved;
    test::ManualScheduler scheduler;
    static QString made(const QString& folder)
    {
        QDir().mkpath(folder);
        return folder;
    }
    QString folderA = made(test::dataHome() + QStringLiteral("/A/Sync"));
    QString folderB = made(test::dataHome() + QStringLiteral("/B/Sync"));
    // The same store device on both: a settings folder copied to a second machine.
    QString storeA = QStringLiteral("AAAAAAAA-0000-4000-8000-00000000000A");
    QString storeB = GetParam() ? storeA : QStringLiteral("BBBBBBBB-0000-4000-8000-00000000000B");
    Device a{folderA, storeA, test::dataHome() + QStringLiteral("/A/com.brumix.Orvo.json")};
    Device b{folderB, storeB, test::dataHome() + QStringLiteral("/B/com.brumix.Orvo.json")};
    // What each device's folder watcher would report.
    FakeSyncTool tool{folderA, folderB};
};

} // namespace

TEST_P(TwoDevices, AdditionsMadeOnBothAtOnceAreKeptOnBoth)
{
    startBoth();
    runTool();
    const auto start = a.settings->whitelist.get();
    EXPECT_EQ(b.settings->whitelist.get(), start);

    a.edit(scheduler, [](UserSettings& s) { s.toggleWhitelist(QStringLiteral("only.on.a")); });
    b.edit(scheduler, [](UserSettings& s) { s.toggleWhitelist(QStringLiteral("only.on.b")); });
    b.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 1234.0; });
    runTool(6);

    for (auto* device : {&a, &b}) {
        const auto& list = device->settings->whitelist.get();
        EXPECT_TRUE(std::find(list.begin(), list.end(), QStringLiteral("only.on.a")) != list.end());
        EXPECT_TRUE(std::find(list.begin(), list.end(), QStringLiteral("only.on.b")) != list.end());
        EXPECT_EQ(device->settings->quitTimeout.get(), 1234.0);
    }
    if (GetParam()) {
        EXPECT_GT(tool.conflicts, 0) << "one file name for both: the tool made conflict copies, and they were read";
    }

    // Quiet once agreed: no device keeps rewriting its file.
    const auto filesA = visibleFiles(folderA);
    std::map<QString, std::optional<QByteArray>> before;
    for (const auto& name : filesA)
        before[name] = fileBytes(folderA + QLatin1Char('/') + name);
    runTool(3);
    for (const auto& name : filesA)
        EXPECT_EQ(fileBytes(folderA + QLatin1Char('/') + name), before[name]) << name.toStdString();
}

TEST_P(TwoDevices, ARemovalOnOneDeviceReachesTheOther)
{
    startBoth();
    a.edit(scheduler, [](UserSettings& s) { s.toggleBlacklist(QStringLiteral("gone.soon")); });
    runTool();
    ASSERT_EQ(b.settings->blacklist.get(), std::vector<QString>{QStringLiteral("gone.soon")});
    b.edit(scheduler, [](UserSettings& s) { s.toggleBlacklist(QStringLiteral("gone.soon")); });
    runTool();
    EXPECT_TRUE(a.settings->blacklist.get().empty());
    EXPECT_TRUE(b.settings->blacklist.get().empty());
}

namespace {

// A profile as another device would write it: the given one's content, with `change` applied and
// recorded at `counter` by `device`.
PortableSettingsProfile revisedProfile(const Device& device, std::uint64_t counter, const QString& by,
                                       const std::function<void(PortableSettingsProfile&)>& change)
{
    auto profile = PortableSettingsProfile::capture(*device.settings, device.scenes->scenes.get(), Date::distantPast());
    change(profile);
    profile.revision = counter;
    profile.deviceID = by;
    return profile;
}

} // namespace

// A file whose revision stamps are saturated would win every field for ever; it is left out, and
// the user is told. One dated after this device's clock waits until the clock reaches it (days
// ahead, the user is told; minutes ahead, it is read then). One whose stamps are in the past (a
// planted 1000) is taken in at once. The user's later changes still win over each: each is stamped
// above every stamp taken in.
TEST_P(TwoDevices, PlantedRevisionsNeverOutrankLaterLocalChanges)
{
    startBoth();
    a.edit(scheduler, [](UserSettings& s) { s.toggleWhitelist(QStringLiteral("keep.me")); });
    const QString planter = QStringLiteral("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
    const QString plantedFile = folderA + QLatin1Char('/') + SyncFolderStore::deviceFileName(planter);
    struct Case {
        const char* name;
        std::function<std::uint64_t()> counter;
        bool takenIn;
        double waits = 0; // seconds until it is taken in
    };
    const Case cases[] = {
        {"saturated", [] { return std::numeric_limits<std::uint64_t>::max(); }, false},
        {"days ahead", [] { return portableRevisions::wallStamp() + 3 * portableRevisions::kClockLead; }, false},
        {"a planted 1000", [] { return std::uint64_t(1000); }, true},
        {"minutes ahead", [] { return portableRevisions::wallStamp() + 10 * 60 * 1000; }, true, 10 * 60},
    };
    std::vector<QString> told;
    a.manager->reportUnreadableFile = [&](const QString& file, const QString&) { told.push_back(file); };
    double mine = 1500.0;
    const auto settle = [&] {
        a.store().folderChanged();
        scheduler.advance(SyncFolderStore::kChangeSettleSeconds + 1);
    };
    const auto listed = [&](const QString& id) {
        const auto& list = a.settings->whitelist.get();
        return std::find(list.begin(), list.end(), id) != list.end();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture logs;
        const std::uint64_t known = a.settings->portableProfileRevision;
        const std::uint64_t counter = c.counter();
        auto planted = revisedProfile(a, counter, planter, [&](PortableSettingsProfile& p) {
            p.preferences.quitTimeout = 5;
            std::erase(p.whitelist, QStringLiteral("keep.me"));
            p.fieldRevisions[QStringLiteral("preferences.quitTimeout")] = {counter, planter};
            p.itemRevisions[QStringLiteral("whitelist:keep.me")] = {counter, planter, true};
        });
        // The large counters are in the revisions alone; the profile's own counter is an ordinary one.
        planted.revision = known;
        {
            SyncFolderStore writer(folderA, planter);
            ASSERT_TRUE(writer.synchronize());
            ASSERT_TRUE(writer.set(planted.encoded(), kProfileKey));
        }
        settle();
        if (c.waits > 0) {
            EXPECT_NE(a.settings->quitTimeout.get(), 5.0) << "not before the clock reaches it";
            scheduler.advance(c.waits);
            settle();
        }
        if (c.takenIn) {
            EXPECT_TRUE(a.manager->unreadableFiles.get().empty());
            if (counter > known) {
                EXPECT_EQ(a.settings->quitTimeout.get(), 5.0);
                EXPECT_FALSE(listed(QStringLiteral("keep.me")));
            } else {
                EXPECT_NE(a.settings->quitTimeout.get(), 5.0) << "older than the edits made here";
                EXPECT_TRUE(listed(QStringLiteral("keep.me")));
            }
        } else {
            EXPECT_NE(a.settings->quitTimeout.get(), 5.0);
            EXPECT_TRUE(listed(QStringLiteral("keep.me")));
            EXPECT_EQ(logs.messages(QStringLiteral("CloudSync")).filter(QStringLiteral("are left out")).size(), 1);
            EXPECT_LE(a.settings->portableProfileRevision, portableRevisions::wallStamp() + 10) << "never adopted";
            EXPECT_TRUE(a.manager->unreadableFiles.get().contains(SyncFolderStore::deviceFileName(planter)));
            EXPECT_EQ(told.size(), std::size_t(&c - cases + 1)) << "told once";
        }

        // The user's own later changes hold, with the file there and after it is gone.
        mine += 1;
        a.edit(scheduler, [&](UserSettings& s) { s.quitTimeout = mine; });
        settle();
        EXPECT_EQ(a.settings->quitTimeout.get(), mine);
        const QString added = QStringLiteral("added.after.") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('.'));
        a.edit(scheduler, [&](UserSettings& s) { s.toggleWhitelist(added); });
        settle();
        EXPECT_TRUE(listed(added));
        ASSERT_TRUE(QFile::remove(plantedFile));
        settle();
        mine += 1;
        a.edit(scheduler, [&](UserSettings& s) { s.quitTimeout = mine; });
        settle();
        EXPECT_EQ(a.settings->quitTimeout.get(), mine);
        EXPECT_TRUE(listed(added));
        if (c.takenIn)
            a.edit(scheduler, [](UserSettings& s) { s.toggleWhitelist(QStringLiteral("keep.me")); });
    }
}

// Two honest devices: B makes many changes, A makes one later; A's is the newer and ends on both.
// Then both quit, another program adds scenes to A's store, and A starts before B: the scenes are
// A's newest change and end on both.
TEST_P(TwoDevices, TheLaterChangeWinsWhoeverMadeMoreChangesBefore)
{
    // B's identifier is the greater one, so a tie would go to B.
    a.settings->portableProfileDeviceID = QStringLiteral("00000000-0000-4000-8000-000000000001");
    b.settings->portableProfileDeviceID = QStringLiteral("FFFFFFFF-0000-4000-8000-000000000002");
    startBoth();
    runTool();
    for (int i = 1; i <= 30; ++i) {
        b.edit(scheduler, [&](UserSettings& s) { s.quitTimeout = 1000.0 + i; });
        if (i % 10 == 0)
            runTool();
    }
    ASSERT_EQ(a.settings->quitTimeout.get(), 1030.0);
    a.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 2000.0; });
    runTool();
    EXPECT_EQ(a.settings->quitTimeout.get(), 2000.0);
    EXPECT_EQ(b.settings->quitTimeout.get(), 2000.0);

    for (int i = 1; i <= 3; ++i)
        b.edit(scheduler, [&](UserSettings& s) { s.quitTimeout = 3000.0 + i; });
    runTool();
    ASSERT_EQ(a.settings->quitTimeout.get(), 3003.0);
    const auto before = a.scenes->scenes.get();
    a.quit();
    b.quit();
    std::vector<SceneConfig> added = before;
    for (int i = 0; i < 5; ++i)
        added.push_back(SceneConfig::make(QUuid::createUuid(), QStringLiteral("Added %1").arg(i), QStringLiteral("star"),
                                          QStringLiteral("blue"), true));
    UserDefaults(a.defaults->filePath()).setData(QString::fromLatin1(SceneConfigManager::scenesKey), dumpJson(encodeJson(added)));

    a.startAgain();
    runTool();
    b.startAgain();
    runTool();
    for (auto* device : {&a, &b}) {
        SCOPED_TRACE(device == &a ? "A" : "B");
        EXPECT_EQ(device->scenes->scenes->size(), added.size());
        EXPECT_EQ(device->settings->quitTimeout.get(), 3003.0);
    }
}

// Scenes another program writes into the store while Orvo runs travel like the settings' edits.
TEST_P(TwoDevices, ScenesWrittenByAnotherProgramWhileRunningReachTheOtherDevice)
{
    auto& hooks = SettingsSyncHooks::shared();
    hooks.isCloudSyncEnabled = [] { return true; };
    hooks.syncUpScenes = [this] { a.manager->syncUpScenes(); };
    startBoth();
    runTool();
    auto scenes = a.scenes->scenes.get();
    const QUuid id = QUuid::createUuid();
    scenes.push_back(SceneConfig::make(id, QStringLiteral("Written elsewhere"), QStringLiteral("star"), QStringLiteral("blue"), true));
    UserDefaults(a.defaults->filePath()).setData(QString::fromLatin1(SceneConfigManager::scenesKey), dumpJson(encodeJson(scenes)));
    ASSERT_TRUE(a.defaults->synchronize());
    scheduler.advance(1);
    ASSERT_TRUE(a.scenes->sceneWithId(id)) << "taken in";
    runTool();
    EXPECT_TRUE(b.scenes->sceneWithId(id));
    EXPECT_TRUE(a.scenes->sceneWithId(id));
}

// A change another program makes to the settings file is taken in and travels like one made in
// Orvo, also the first one after settings came down from another device.
TEST_P(TwoDevices, AnOutsideEditAfterASyncDownReachesTheOtherDevice)
{
    // B's saves reach its own manager, as the process-wide hooks do in the application.
    SettingsSyncHooks::shared().syncUpProfile = [this] { b.manager->syncUpProfile(); };
    startBoth();
    runTool();
    a.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 1111.0; });
    runTool();
    ASSERT_EQ(b.settings->quitTimeout.get(), 1111.0) << "came down to B";

    for (const double edited : {2222.0, 3333.0}) {
        SCOPED_TRACE(edited);
        {
            const QString key = QString::fromLatin1(UserSettings::kUserDefaultsKey);
            UserDefaults editor(b.defaults->filePath());
            Json document = parseJson(editor.data(key).value());
            document["quitTimeout"] = edited;
            editor.setData(key, dumpJson(document));
        }
        ASSERT_TRUE(b.defaults->synchronize());
        scheduler.advance(1);
        ASSERT_EQ(b.settings->quitTimeout.get(), edited) << "taken in";
        runTool();
        EXPECT_EQ(a.settings->quitTimeout.get(), edited);
    }
}

INSTANTIATE_TEST_SUITE_P(StoreDevices, TwoDevices, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "SharedFileName" : "OwnFileNames");
});

// ---- what users meet: damaged and restored stores, quick edits, many files ----

namespace {

// A profile as another device writes it: the device's current content with `change` applied, and
// its revision set to `counter`.
PortableSettingsProfile changedProfile(const Device& device, const QString& by, std::uint64_t counter,
                                       const std::function<void(PortableSettingsProfile&)>& change)
{
    auto profile = PortableSettingsProfile::capture(*device.settings, device.scenes->scenesForSync(), Date::distantPast());
    profile.fieldRevisions.clear();
    profile.itemRevisions.clear();
    change(profile);
    profile.revision = counter;
    profile.deviceID = by;
    return profile;
}

void writeDeviceFile(const QString& folder, const QString& device, const QByteArray& profile)
{
    SyncFolderStore writer(folder, device);
    ASSERT_TRUE(writer.synchronize());
    ASSERT_TRUE(writer.set(profile, kProfileKey));
}

bool holds(const std::vector<QString>& list, const QString& member) { return std::find(list.begin(), list.end(), member) != list.end(); }

} // namespace

// Every device file is read, however many there are; conflict copies are read like the rest and
// removed once this device's own file holds what was merged from them. A copy that cannot be read
// is kept, and the user is told once.
TEST_P(TwoDevices, EveryDeviceFileIsReadAndMergedConflictCopiesGo)
{
    const std::uint64_t earlier = portableRevisions::wallStamp() - 60 * 1000;
    for (int i = 0; i < 70; ++i) {
        const QString by = QStringLiteral("DE71CE00-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        const QString member = QStringLiteral("app.%1").arg(i);
        writeDeviceFile(folderA, by, changedProfile(a, by, earlier, [&](PortableSettingsProfile& p) {
            p.whitelist.push_back(member);
            p.itemRevisions[QStringLiteral("whitelist:") + member] = {earlier + i, by, false};
        }).encoded());
    }
    const QString copyName = SyncFolderStore::deviceFileName(QStringLiteral("DE71CE00-0000-4000-8000-000000000003.sync-conflict-20261201-1"));
    const auto conflict = changedProfile(a, QStringLiteral("COPY"), earlier, [&](PortableSettingsProfile& p) {
        p.whitelist.push_back(QStringLiteral("from.the.copy"));
        p.itemRevisions[QStringLiteral("whitelist:from.the.copy")] = {earlier, QStringLiteral("COPY"), false};
    });
    {
        SyncFolderStore writer(folderA, QStringLiteral("DE71CE00-0000-4000-8000-000000000003.sync-conflict-20261201-1"));
        ASSERT_TRUE(writer.synchronize());
        ASSERT_TRUE(writer.set(conflict.encoded(), kProfileKey));
    }
    const QString damagedCopy = QStringLiteral("orvo-device-DE71CE00-0000-4000-8000-000000000004 (conflicted copy).json");
    {
        QFile file(folderA + QLatin1Char('/') + damagedCopy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"format\": \"orvo-sync-store\", \"version\": 1, \"values\": {");
    }
    std::vector<QString> told;
    a.manager->reportUnreadableFile = [&](const QString& file, const QString&) { told.push_back(file); };

    a.settings->enableCloudSync = true;
    a.manager->start(a.settings, a.scenes.get());
    scheduler.advance(1);
    for (int i = 0; i < 70; ++i)
        EXPECT_TRUE(holds(a.settings->whitelist.get(), QStringLiteral("app.%1").arg(i))) << i;
    EXPECT_TRUE(holds(a.settings->whitelist.get(), QStringLiteral("from.the.copy")));
    EXPECT_FALSE(QFileInfo::exists(folderA + QLatin1Char('/') + copyName)) << "merged, then removed";
    EXPECT_TRUE(QFileInfo::exists(folderA + QLatin1Char('/') + damagedCopy)) << "nothing unreadable is removed";
    EXPECT_EQ(told, std::vector<QString>{damagedCopy});
    a.store().folderChanged();
    scheduler.advance(SyncFolderStore::kChangeSettleSeconds + 1);
    EXPECT_EQ(told.size(), 1u) << "told once";
    EXPECT_TRUE(a.manager->unreadableFiles.get().contains(damagedCopy));
}

// A device file that is not read (written half-way by a slow copier, another format) is reported;
// finished in place, it is read as soon as it is whole. This device's own file damaged in place is
// written again at once, so the other devices need not wait for its next change.
TEST_P(TwoDevices, FilesDamagedOrFinishedInPlaceAreReadAgain)
{
    std::vector<QString> told;
    a.manager->reportUnreadableFile = [&](const QString& file, const QString&) { told.push_back(file); };
    startBoth();
    runTool();
    const auto waitFor = [&](const std::function<bool()>& done) {
        return test::runEventsWithin(30, [&] {
            scheduler.advance(SyncFolderStore::kChangeSettleSeconds + 0.1);
            return done();
        });
    };

    const QString other = QStringLiteral("0DD00000-0000-4000-8000-000000000001");
    const QString name = SyncFolderStore::deviceFileName(other);
    const QString path = folderA + QLatin1Char('/') + name;
    QByteArray whole;
    {
        SyncFolderStore writer(test::dataHome() + QStringLiteral("/scratch"), other);
        QDir().mkpath(writer.folder());
        ASSERT_TRUE(writer.synchronize());
        const std::uint64_t now = portableRevisions::wallStamp();
        ASSERT_TRUE(writer.set(changedProfile(a, other, now, [&](PortableSettingsProfile& p) {
                                   p.whitelist.push_back(QStringLiteral("from.the.slow.copy"));
                                   p.itemRevisions[QStringLiteral("whitelist:from.the.slow.copy")] = {now, other, false};
                               }).encoded(),
                               kProfileKey));
        whole = fileBytes(writer.ownFilePath()).value();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(whole.left(whole.size() / 2));
    file.flush();
    ASSERT_TRUE(waitFor([&] { return a.manager->unreadableFiles.get().contains(name); }));
    EXPECT_EQ(told, std::vector<QString>{name});
    // The copier finishes the same file.
    file.write(whole.mid(whole.size() / 2));
    file.close();
    EXPECT_TRUE(waitFor([&] { return holds(a.settings->whitelist.get(), QStringLiteral("from.the.slow.copy")); }));
    EXPECT_TRUE(a.manager->unreadableFiles.get().empty());

    // Another format version: reported, not taken for all well.
    {
        QFile newer(path);
        ASSERT_TRUE(newer.open(QIODevice::WriteOnly));
        newer.write("{\"format\": \"orvo-sync-store\", \"version\": 2, \"values\": {}}");
    }
    ASSERT_TRUE(waitFor([&] { return a.manager->unreadableFiles.get().contains(name); }));
    EXPECT_TRUE(a.manager->unreadableFiles.get().at(name).contains(QStringLiteral("version 2")));
    EXPECT_EQ(told.size(), 2u);
    QFile::remove(path);

    // A's own file cut in half in place.
    const QString own = a.store().ownFilePath();
    const QByteArray ownBytes = fileBytes(own).value();
    {
        QFile cut(own);
        ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
        ASSERT_TRUE(cut.resize(ownBytes.size() / 2));
    }
    EXPECT_TRUE(waitFor([&] { return fileBytes(own) == ownBytes; })) << "written again from memory";
    EXPECT_FALSE(QDir(folderA).entryList({QFileInfo(own).fileName() + QStringLiteral(".unreadable-*")}, QDir::Files | QDir::Hidden).isEmpty())
        << "the damaged one kept aside";
    EXPECT_EQ(told.size(), 2u) << "its own file is mended, not reported";

    // Cut once A has written it anew and all is quiet, while a reader still holds the file it
    // replaced: the watch went with the new file, not with the one still open.
    const QByteArray beforeWrite = fileBytes(own).value();
    QFile reader(own);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    ASSERT_TRUE(a.store().set(QByteArray("1"), QStringLiteral("test.written.again")));
    const QByteArray written = fileBytes(own).value();
    ASSERT_NE(written, beforeWrite);
    int looks = 0;
    waitFor([&] { return ++looks > 5; });
    {
        QFile cut(own);
        ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
        ASSERT_TRUE(cut.resize(written.size() / 2));
    }
    EXPECT_TRUE(waitFor([&] { return fileBytes(own) == written; })) << "written again from memory";
}

// The later edit wins in real time, whether or not its device had seen the earlier ones: A makes
// five edits that B has not seen yet; B's one edit a few seconds later wins on both. An edit made
// after seeing another wins whatever the clocks say.
TEST_P(TwoDevices, TheLaterEditWinsWhetherOrNotItsDeviceHadSeenTheEarlierOnes)
{
    startBoth();
    runTool();
    for (int i = 1; i <= 5; ++i) {
        a.edit(scheduler, [&](UserSettings& s) { s.quitTimeout = 1000.0 + i; });
        scheduler.advance(1);
    }
    scheduler.advance(5);
    b.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 2222.0; });
    runTool();
    EXPECT_EQ(a.settings->quitTimeout.get(), 2222.0);
    EXPECT_EQ(b.settings->quitTimeout.get(), 2222.0);

    // A's clock is set back by hand: its next edit, made after seeing B's, still wins.
    scheduler.setWallStart(scheduler.wallNow().addingSeconds(-3600 - scheduler.now()));
    a.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 3333.0; });
    runTool();
    EXPECT_EQ(a.settings->quitTimeout.get(), 3333.0);
    EXPECT_EQ(b.settings->quitTimeout.get(), 3333.0);
}

// A stops with a stamp two hours ahead of the clock in its settings (made while the clock ran ahead,
// and the clock set right while A was stopped, or where Orvo could not see it). A's next start dates
// it then: B takes the edit in at once, and an edit B makes seconds later wins on both.
TEST_P(TwoDevices, AnOwnStampPastTheClockAtAStartIsDatedThen)
{
    if (GetParam())
        GTEST_SKIP() << "one device file for both: nothing waits";
    startBoth();
    runTool();
    const std::uint64_t ahead = portableRevisions::wallStamp() + 2 * 3600 * 1000;
    a.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 777.0; });
    a.settings->portableProfileFieldRevisions[QStringLiteral("preferences.quitTimeout")].counter = ahead;
    a.settings->portableProfileRevision = ahead;
    a.settings->save();
    a.quit();
    a.startAgain();
    runTool();
    const auto stamp = a.settings->portableProfileFieldRevisions.at(QStringLiteral("preferences.quitTimeout"));
    EXPECT_LE(stamp.counter, portableRevisions::wallStamp());
    EXPECT_EQ(stamp.deviceID, a.settings->portableProfileDeviceID);
    EXPECT_EQ(b.settings->quitTimeout.get(), 777.0);
    scheduler.advance(9);
    b.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 2222.0; });
    runTool();
    for (auto* device : {&a, &b})
        EXPECT_EQ(device->settings->quitTimeout.get(), 2222.0) << (device == &a ? "A" : "B");
}

// An older copy of the settings file put back while Orvo runs (a file-level restore, a dotfile
// tool) is an edit made then: its revisions never move this device's back, the devices agree on
// it, and the user's next change wins.
TEST_P(TwoDevices, AnOlderSettingsFilePutBackWhileRunningLosesNoLaterEdit)
{
    startBoth();
    a.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 600.0; });
    runTool();
    const QByteArray older = fileBytes(a.defaults->filePath()).value();
    scheduler.advance(10);
    a.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 700.0; });
    runTool();
    ASSERT_EQ(b.settings->quitTimeout.get(), 700.0);

    scheduler.advance(10);
    ASSERT_TRUE(writeFileAtomically(a.defaults->filePath(), older));
    ASSERT_TRUE(a.defaults->synchronize());
    scheduler.advance(1);
    a.manager->syncUpProfile(); // what the settings' save sets off in the application
    runTool();
    EXPECT_EQ(a.settings->quitTimeout.get(), 600.0);
    EXPECT_EQ(b.settings->quitTimeout.get(), 600.0) << "the devices agree";

    scheduler.advance(10);
    a.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 888.0; });
    runTool();
    EXPECT_EQ(a.settings->quitTimeout.get(), 888.0);
    EXPECT_EQ(b.settings->quitTimeout.get(), 888.0);
}

// A device whose settings went back to an older state (a recovered backup, an older file put back
// while it was stopped) and whose folder is away: the user's change made then wins when the folder
// returns, over the later state that device's own file in the folder still holds.
TEST_P(TwoDevices, AnOlderStateAndAnAbsentFolderNeverMakeALaterEditLose)
{
    startBoth();
    a.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 500.0; });
    runTool();
    const QByteArray older = fileBytes(a.defaults->filePath()).value();
    scheduler.advance(10);
    a.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 604.0; });
    runTool();
    a.quit();
    ASSERT_TRUE(writeFileAtomically(a.defaults->filePath(), older));
    const QString away = folderA + QStringLiteral(".away");
    ASSERT_EQ(std::rename(QFile::encodeName(folderA).constData(), QFile::encodeName(away).constData()), 0);

    scheduler.advance(10);
    a.startAgain();
    ASSERT_FALSE(a.manager->isFolderAvailable.get());
    EXPECT_EQ(a.settings->quitTimeout.get(), 500.0);
    a.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 777.0; });
    ASSERT_EQ(std::rename(QFile::encodeName(away).constData(), QFile::encodeName(folderA).constData()), 0);
    scheduler.advance(SyncFolderStore::kRetrySeconds + SyncFolderStore::kChangeSettleSeconds + 2);
    runTool();
    EXPECT_EQ(a.settings->quitTimeout.get(), 777.0);
    EXPECT_EQ(b.settings->quitTimeout.get(), 777.0);
}

namespace {

SceneConfig customScene(const QString& name, const QString& colour)
{
    return SceneConfig::make(QUuid::createUuid(), name, QStringLiteral("moon"), colour, true);
}

std::set<QString> sceneNames(const Device& device)
{
    std::set<QString> names;
    for (const auto& scene : device.scenes->scenes.get())
        names.insert(scene.name);
    return names;
}

// Another program's edit of the file that holds the scenes: the stored list, edited as JSON.
void editStoredScenes(const Device& device, const std::function<void(Json&)>& edit)
{
    UserDefaults editor(device.defaults->filePath());
    const QString key = QString::fromLatin1(SceneConfigManager::scenesKey);
    Json list = parseJson(editor.data(key).value_or(QByteArray("[]")));
    edit(list);
    editor.setData(key, dumpJson(list));
    ASSERT_TRUE(editor.flush());
}

} // namespace

// A's scene store lost while A was stopped (its list gone, not decodable, or its file cut short in
// it): A's scenes are not known, so A takes the folder's, and nothing is deleted anywhere.
TEST_P(TwoDevices, ALostSceneStoreTakesTheFolderScenesAndDeletesNothing)
{
    startBoth();
    for (const auto* name : {"Desk", "Studio", "Night"})
        a.scenes->addCustomScene(QString::fromLatin1(name), QStringLiteral("moon"), QStringLiteral("blue"));
    a.manager->syncUpScenes();
    runTool();
    const auto all = sceneNames(a);
    ASSERT_EQ(sceneNames(b), all);
    const QString key = QString::fromLatin1(SceneConfigManager::scenesKey);
    const std::vector<std::pair<const char*, std::function<void()>>> damages{
        {"list removed", [&] { UserDefaults(a.defaults->filePath()).remove(key); }},
        {"list not decodable", [&] { UserDefaults(a.defaults->filePath()).setData(key, "{\"not\": \"a list\"}"); }},
        {"file cut short in it",
         [&] {
             const QByteArray bytes = fileBytes(a.defaults->filePath()).value();
             const auto at = bytes.indexOf("\"savedScenes\"");
             ASSERT_GT(at, 0);
             QFile file(a.defaults->filePath());
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.resize(at + 40));
         }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        a.quit();
        damage();
        UserDefaults::resetSharedInstances();
        a.startAgain();
        runTool();
        EXPECT_EQ(sceneNames(a), all);
        EXPECT_EQ(sceneNames(b), all);
        for (const auto& [id, stamp] : b.scenes->stamps())
            EXPECT_FALSE(stamp.revision.isDeleted) << id.toStdString();
    }
}

// A scene this version cannot decode (a policy of a newer version, a key it lacks) is carried as
// it came, in the store and in the profile, so it survives on every device and through restarts.
TEST_P(TwoDevices, AnUndecodableSceneTravelsOnUnchanged)
{
    auto& hooks = SettingsSyncHooks::shared();
    hooks.isCloudSyncEnabled = [] { return true; };
    hooks.syncUpScenes = [this] { a.manager->syncUpScenes(); };
    startBoth();
    runTool();
    const QString id = QStringLiteral("C0FFEE00-0000-4000-8000-000000000001");
    Json newer = encodeJson(customScene(QStringLiteral("From a newer Orvo"), QStringLiteral("blue")));
    newer["id"] = id.toStdString();
    newer["strategyOverride"] = "FocusOnly";
    newer["newerKey"] = Json::object({{"kept", true}});
    editStoredScenes(a, [&](Json& list) { list.push_back(newer); });
    ASSERT_TRUE(a.defaults->synchronize());
    scheduler.advance(1);
    runTool();
    const auto carried = [&](const Device& device) {
        for (const auto& scene : device.scenes->scenesForSync())
            if (uuidString(scene.id) == id)
                return scene.isCarried() && *scene.carriedJson == dumpJsonSortedKeys(newer);
        return false;
    };
    EXPECT_TRUE(carried(a));
    EXPECT_TRUE(carried(b));
    EXPECT_FALSE(b.scenes->sceneWithId(*parseCanonicalUuid(id))) << "not shown or applied";

    b.scenes->addCustomScene(QStringLiteral("Later"), QStringLiteral("star"), QStringLiteral("green"));
    b.manager->syncUpScenes();
    b.quit();
    b.startAgain();
    runTool();
    EXPECT_TRUE(carried(a));
    EXPECT_TRUE(carried(b));
}

// Another program adds two scenes to A's store one after the other; a change from B arrives between
// them, before A has uploaded the first. Both scenes are kept, on both devices: each is stamped as
// it is taken in, and A never writes its store over the second one unread.
TEST_P(TwoDevices, AnotherProgramsQuickEditsAreAllTakenIn)
{
    startBoth();
    runTool();
    const SceneConfig first = customScene(QStringLiteral("First"), QStringLiteral("blue"));
    const SceneConfig second = customScene(QStringLiteral("Second"), QStringLiteral("green"));
    editStoredScenes(a, [&](Json& list) { list.push_back(encodeJson(first)); });
    ASSERT_TRUE(a.defaults->synchronize());
    ASSERT_TRUE(a.scenes->sceneWithId(first.id));
    editStoredScenes(a, [&](Json& list) { list.push_back(encodeJson(second)); });
    b.edit(scheduler, [](UserSettings& s) { s.quitTimeout = 4321.0; });
    tool.pass();
    scheduler.advance(SyncFolderStore::kChangeSettleSeconds + 2);
    ASSERT_EQ(a.settings->quitTimeout.get(), 4321.0);
    a.defaults->synchronize();
    scheduler.advance(1);
    a.manager->syncUpScenes();
    runTool();
    for (auto* device : {&a, &b}) {
        SCOPED_TRACE(device == &a ? "A" : "B");
        EXPECT_TRUE(device->scenes->sceneWithId(first.id));
        EXPECT_TRUE(device->scenes->sceneWithId(second.id));
    }
    a.quit();
    a.startAgain();
    runTool();
    EXPECT_TRUE(a.scenes->sceneWithId(second.id)) << "and after a restart";
}

// A stopped device whose older file is put back goes back to that state: the removals it made since
// and never uploaded are lost. Its file from after them, put back while it runs, then changes
// nothing it holds, and the stamps it carries of those removals date nothing: what the other device
// holds comes back, in the settings and in the scenes.
TEST_P(TwoDevices, AFilePutBackWhileRunningBringsNoLostRemovalBack)
{
    startBoth();
    runTool();
    const QByteArray before = fileBytes(a.defaults->filePath()).value();
    const QString kept = QStringLiteral("org.example.kept");
    scheduler.advance(10);
    a.edit(scheduler, [&](UserSettings& s) { s.blacklist = {kept}; });
    const QUuid scene = a.scenes->addCustomScene(QStringLiteral("Kept"), QStringLiteral("moon"), QStringLiteral("blue"));
    a.manager->syncUpScenes();
    runTool();
    ASSERT_TRUE(b.scenes->sceneWithId(scene));

    const QString away = folderA + QStringLiteral(".away");
    ASSERT_EQ(std::rename(QFile::encodeName(folderA).constData(), QFile::encodeName(away).constData()), 0);
    scheduler.advance(10);
    ASSERT_TRUE(writeFileAtomically(a.defaults->filePath(), before));
    ASSERT_TRUE(a.defaults->synchronize());
    scheduler.advance(1);
    ASSERT_TRUE(a.settings->blacklist.get().empty());
    ASSERT_FALSE(a.scenes->sceneWithId(scene));
    const QByteArray removed = fileBytes(a.defaults->filePath()).value();
    a.quit();
    ASSERT_TRUE(writeFileAtomically(a.defaults->filePath(), before));
    a.startAgain();

    scheduler.advance(10);
    ASSERT_TRUE(writeFileAtomically(a.defaults->filePath(), removed));
    ASSERT_TRUE(a.defaults->synchronize());
    scheduler.advance(1);
    ASSERT_EQ(std::rename(QFile::encodeName(away).constData(), QFile::encodeName(folderA).constData()), 0);
    scheduler.advance(SyncFolderStore::kRetrySeconds + SyncFolderStore::kChangeSettleSeconds + 2);
    runTool();
    for (auto* device : {&a, &b}) {
        SCOPED_TRACE(device == &a ? "A" : "B");
        EXPECT_EQ(device->settings->blacklist.get(), std::vector<QString>{kept});
        EXPECT_TRUE(device->scenes->sceneWithId(scene));
    }
}

// Another program writes a scene the store already holds a second time, with other content: that
// entry is the change, wherever it stands in the list. It is held once, stamped as an edit made
// now, and wins over an earlier deletion on the other device.
TEST_P(TwoDevices, ASceneListedTwiceIsHeldOnceAsItsChangedEntry)
{
    startBoth();
    const SceneConfig scene = customScene(QStringLiteral("First"), QStringLiteral("blue"));
    a.scenes->addScene(scene);
    a.manager->syncUpScenes();
    runTool();
    ASSERT_TRUE(b.scenes->sceneWithId(scene.id));
    const auto heldBy = [&](const Device& device) {
        std::vector<QString> names;
        for (const auto& held : device.scenes->scenesForSync())
            if (held.id == scene.id)
                names.push_back(held.name);
        return names;
    };
    const auto listedIn = [&](const Device& device) {
        const auto list = parseJson(UserDefaults(device.defaults->filePath()).data(QString::fromLatin1(SceneConfigManager::scenesKey)).value());
        return std::count_if(list.begin(), list.end(), [&](const Json& e) { return e.value("id", std::string()) == uuidString(scene.id).toStdString(); });
    };

    scheduler.advance(10);
    b.scenes->deleteScene(scene.id);
    b.manager->syncUpScenes();
    scheduler.advance(10);
    SceneConfig second = scene;
    second.name = QStringLiteral("Second");
    editStoredScenes(a, [&](Json& list) { list.push_back(encodeJson(second)); });
    ASSERT_TRUE(a.defaults->synchronize());
    scheduler.advance(1);
    EXPECT_EQ(heldBy(a), std::vector<QString>{QStringLiteral("Second")});
    EXPECT_EQ(listedIn(a), 1);
    a.manager->syncUpScenes();
    runTool();
    EXPECT_EQ(heldBy(b), std::vector<QString>{QStringLiteral("Second")}) << "the later edit wins";

    // Put before the scene while Orvo is stopped, the changed entry stands all the same.
    a.quit();
    SceneConfig third = scene;
    third.name = QStringLiteral("Third");
    editStoredScenes(a, [&](Json& list) { list.insert(list.begin(), encodeJson(third)); });
    a.startAgain();
    EXPECT_EQ(heldBy(a), std::vector<QString>{QStringLiteral("Third")});
    EXPECT_EQ(listedIn(a), 1);
}
