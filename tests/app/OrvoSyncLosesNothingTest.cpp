// Two desktops syncing through a folder lose nothing the user made when a store is damaged, a
// file is put back, a process stops half-way, another program edits quickly, or a sync tool is slow
// or copies in place; and the edit made later wins.
#include "SyncDesktops.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::test::sync {
namespace {

const char* const kFocusScene = "5C000001-0000-4000-8000-000000000001";
const char* const kLateScene = "5C000002-0000-4000-8000-000000000002";
const QByteArray kTookInSettings = "took in the settings another program stored";

QString sceneId(const char* id) { return QString::fromLatin1(id); }

// The lock another writer of a defaults file takes while it writes, held until the object goes.
class StoreLock {
public:
    explicit StoreLock(const QString& file)
        : fd_(::open(QFile::encodeName(file + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
    }
    ~StoreLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool held() const { return held_; }
    // Whether the process waits for this lock now, as the system's table of locks tells.
    bool awaitedBy(qint64 pid) const
    {
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0)
            return false;
        QFile table(QStringLiteral("/proc/locks"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        // "1: -> FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF" for a waiter.
        const QByteArray inode = ':' + QByteArray::number(qulonglong(info.st_ino)) + ' ';
        for (const QByteArray& line : table.readAll().split('\n')) {
            const auto words = line.simplified().split(' ');
            if (words.size() > 6 && words[1] == "->" && words[5] == QByteArray::number(pid) && (words[6] + ' ').endsWith(inode))
                return true;
        }
        return false;
    }

private:
    int fd_;
    bool held_ = false;
};

// Adds the scene to the desktop's scene store as a text editor does: the file read, changed and
// put back, without the store's lock.
bool addSceneAsAnEditorDoes(const Desktop& desktop, const SceneConfig& scene)
{
    auto document = tryParseJson(bytesOf(desktop.scenesFile()));
    if (!document || !document->is_object())
        return false;
    auto& stored = (*document)[SceneConfigManager::scenesKey];
    if (!stored.is_object() || stored.size() != 1 || !stored.begin()->is_string())
        return false;
    auto& data = *stored.begin();
    auto list = tryParseJson(QByteArray::fromBase64(QByteArray::fromStdString(data.get<std::string>())));
    if (!list || !list->is_array())
        return false;
    list->push_back(encodeJson(scene));
    data = dumpJson(*list).toBase64().toStdString();
    return putInPlace(desktop.scenesFile(), dumpJson(*document));
}

// The scene of that identifier as the desktop's scene store holds it now.
std::optional<Json> storedScene(Desktop& desktop, const char* id)
{
    const auto list = desktop.sceneList();
    if (!list || !list->is_array())
        return std::nullopt;
    for (const auto& scene : *list)
        if (scene.is_object() && scene.value("id", std::string()) == id)
            return scene;
    return std::nullopt;
}

class OrvoSyncLosesNothingTest : public SyncDesktopsTest {
protected:
    // How often the desktop's orvo has logged the text so far.
    static qsizetype logged(Desktop& desktop, const QByteArray& text)
    {
        desktop.orvo->hasLogged(text);
        return desktop.orvo->err().count(text);
    }
    // Both desktops started, and two scenes that A's user made reached both; what they agree on.
    std::optional<Synced> startWithTwoScenes()
    {
        if (!startAll())
            return std::nullopt;
        a.editScenes([](std::vector<SceneConfig>& scenes) {
            scenes.push_back(customScene(kFocusScene, QStringLiteral("Focus"), QStringLiteral("teal")));
            scenes.push_back(customScene(kLateScene, QStringLiteral("Late reading"), QStringLiteral("indigo")));
        });
        auto both = agreed();
        EXPECT_TRUE(both && both->scenes.contains(sceneId(kFocusScene)) && both->scenes.contains(sceneId(kLateScene)))
            << (both ? text(*both) : std::string()) << a.log() << b.log();
        return both;
    }
    // Both desktops started, each with a folder of its own that only the test copies between.
    void startApart()
    {
        setUpDesktops(2, {dataHome() + QStringLiteral("/Sync A"), dataHome() + QStringLiteral("/Sync B")});
        if (IsSkipped() || HasFatalFailure())
            return;
        start(a);
        start(b);
    }
    void clockSetBack(bool restarted);
    void sceneRevisionsDamaged(bool cut);
    // Copies the desktop's own sync file into the other desktop's folder, as a slow file-sync tool
    // finally does.
    static void copyAcross(const Desktop& from, const Desktop& to)
    {
        const QByteArray bytes = bytesOf(from.deviceFile());
        ASSERT_FALSE(bytes.isEmpty()) << from.deviceFile().toStdString();
        ASSERT_TRUE(putInPlace(to.folder + QLatin1Char('/') + from.deviceFileName(), bytes));
    }
};

// A's scene store is cut short while A is stopped: A takes the scenes from the folder when it
// starts, and both desktops keep every scene.
TEST_F(OrvoSyncLosesNothingTest, ACutShortSceneStoreCostsNoSceneOnEitherDesktop)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto before = startWithTwoScenes();
    ASSERT_TRUE(before);
    stop(a);

    QFile store(a.scenesFile());
    ASSERT_TRUE(store.resize(store.size() / 2));
    start(a);
    EXPECT_TRUE(allSettleOn(*before));
}

// One scene in A's store was written by a newer version (a policy this one does not know): it
// stays, as written, on both desktops.
TEST_F(OrvoSyncLosesNothingTest, ASceneFromANewerVersionSurvivesOnBothDesktops)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto before = startWithTwoScenes();
    ASSERT_TRUE(before);
    stop(a);

    Json newer;
    a.editSceneList([&](Json& list) {
        for (auto& scene : list)
            if (scene.value("id", std::string()) == kFocusScene) {
                scene["strategyOverride"] = "AskFirst";
                newer = scene;
            }
    });
    ASSERT_TRUE(newer.is_object());
    start(a);
    EXPECT_TRUE(allSettleOn(*before));
    for (auto* desktop : {&a, &b}) {
        std::optional<Json> kept;
        EXPECT_TRUE(runEventsWithin(kTravel, [&] {
            kept = storedScene(*desktop, kFocusScene);
            return kept && dumpJsonSortedKeys(*kept) == dumpJsonSortedKeys(newer);
        })) << (desktop == &a ? "A" : "B") << " holds " << (kept ? kept->dump() : std::string("no such scene")) << " in place of "
            << newer.dump() << "\n"
            << desktop->log();
    }
}

// A's scene store holds a scene that has never been synced (written there while A was stopped)
// when A first syncs with B, which has an edit of its own: both desktops end with the scene and
// B's edit.
TEST_F(OrvoSyncLosesNothingTest, ASceneNeverSyncedBeforeSurvivesTheOtherDesktopsEdits)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    a.editScenes([](std::vector<SceneConfig>& scenes) { scenes.push_back(customScene(kFocusScene, QStringLiteral("Focus"), QStringLiteral("pink"))); });
    b.setQuitTimeout(700);
    const auto both = startAll();
    ASSERT_TRUE(both);
    EXPECT_EQ(both->quitTimeout, 700) << text(*both);
    EXPECT_TRUE(both->scenes.contains(sceneId(kFocusScene))) << text(*both) << "\n" << a.log() << "\n" << b.log();
}

// A stops after writing the settings that take in B's recolour, before writing its scene store
// (the state is built from A's files): at the next start both desktops show B's recolour.
TEST_F(OrvoSyncLosesNothingTest, AStopBetweenTakingInARecolourAndStoringItKeepsTheRecolour)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    // The lists are in name order on both desktops from the start, and the scene is put first,
    // where its identifier sorts, so the two versions of its settings and scenes that A holds at
    // the stop differ in the scene's colour alone.
    for (auto* desktop : {&a, &b})
        desktop->editSettings([](Json& d) {
            for (const char* list : {"whitelist", "blacklist", "instantTaskApps"})
                std::sort(d[list].begin(), d[list].end());
        });
    auto expected = startAll();
    ASSERT_TRUE(expected);
    const auto scene = customScene(kFocusScene, QStringLiteral("Focus"), QStringLiteral("pink"));
    a.editScenes([&](std::vector<SceneConfig>& scenes) { scenes.insert(scenes.begin(), scene); });
    expected->scenes[uuidString(scene.id)] = {scene.name, scene.colorName};
    ASSERT_TRUE(holds(b, *expected));
    ASSERT_TRUE(holds(a, *expected));
    const QByteArray settingsBefore = bytesOf(a.settingsFile());
    const QByteArray scenesBefore = bytesOf(a.scenesFile());
    const QByteArray syncFileBefore = bytesOf(a.deviceFile());

    b.editScenes([](std::vector<SceneConfig>& scenes) {
        for (auto& scene : scenes)
            if (scene.id == QUuid(sceneId(kFocusScene)))
                scene.colorName = QStringLiteral("blue");
    });
    expected->scenes[sceneId(kFocusScene)].second = QStringLiteral("blue");
    ASSERT_TRUE(holds(a, *expected));
    stop(a);

    // The settings record as A wrote it when it took the recolour in; the rest of its settings
    // file, its scene store and its sync file as they were before.
    const QString recordKey = QString::fromLatin1(UserSettings::kUserDefaultsKey);
    Json settings = parseJson(settingsBefore);
    settings[recordKey.toStdString()] = parseJson(bytesOf(a.settingsFile()))[recordKey.toStdString()];
    ASSERT_TRUE(putInPlace(a.settingsFile(), dumpJson(settings)));
    ASSERT_TRUE(putInPlace(a.scenesFile(), scenesBefore));
    ASSERT_TRUE(putInPlace(a.deviceFile(), syncFileBefore));
    start(a);
    EXPECT_TRUE(allSettleOn(*expected));
}

// A's settings record is damaged while A is stopped and recovered from an older backup; with the
// folder away (an unmounted share) the user sets 777; once the folder is back, both desktops hold
// 777, not A's own older edits.
TEST_F(OrvoSyncLosesNothingTest, AnEditAfterARecoveredBackupWinsOverTheDevicesOwnOlderEdits)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(startAll());
    for (const double seconds : {601.0, 602.0, 603.0, 604.0})
        ASSERT_TRUE(setAndSend(a, seconds));
    auto expected = agreed();
    ASSERT_TRUE(expected && expected->quitTimeout == 604) << (expected ? text(*expected) : std::string());
    stop(a);

    QStringList backups;
    for (QDirIterator it(a.home, {QStringLiteral("UserSettings_Backup_*.json")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        backups << it.next();
    ASSERT_FALSE(backups.isEmpty()) << "A has made a backup to recover from";
    {
        UserDefaults defaults(a.settingsFile());
        defaults.setData(QString::fromLatin1(UserSettings::kUserDefaultsKey), QByteArray("{\"quitTimeout\": 6"));
        ASSERT_TRUE(defaults.flush());
    }
    const QString away = shared + QStringLiteral(" (unmounted)");
    ASSERT_TRUE(QDir().rename(shared, away));
    start(a);

    const auto tookIn = logged(a, kTookInSettings);
    a.setQuitTimeout(777);
    ASSERT_TRUE(a.orvo->waitForLog(kTookInSettings, tookIn + 1)) << a.log();
    ASSERT_TRUE(QDir().rename(away, shared));
    expected->quitTimeout = 777;
    EXPECT_TRUE(allSettleOn(*expected));
}

// An older copy of A's settings file is put back while A runs (a dotfile tool, a file restore);
// the user then sets 888, and both desktops hold 888.
TEST_F(OrvoSyncLosesNothingTest, AnEditAfterAnOlderSettingsFileIsPutBackWinsOnBoth)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(startAll());
    const QByteArray olderCopy = bytesOf(a.settingsFile());
    for (const double seconds : {801.0, 802.0, 803.0, 804.0, 805.0})
        ASSERT_TRUE(setAndSend(a, seconds));
    auto expected = agreed();
    ASSERT_TRUE(expected && expected->quitTimeout == 805) << (expected ? text(*expected) : std::string());

    const auto tookIn = logged(a, kTookInSettings);
    ASSERT_TRUE(putInPlace(a.settingsFile(), olderCopy));
    ASSERT_TRUE(a.orvo->waitForLog(kTookInSettings, tookIn + 1)) << a.log();
    a.setQuitTimeout(888);
    expected->quitTimeout = 888;
    EXPECT_TRUE(allSettleOn(*expected));
}

// Another program adds two scenes to B's store in quick succession while a change from A
// arrives: both desktops end with A's change and both scenes. The store's lock is held meanwhile
// (as another writer of the shared store holds it), so the second scene lands while B, taking the
// first scene and A's change in, waits to write the store.
TEST_F(OrvoSyncLosesNothingTest, TwoQuickScenesFromAnotherProgramAndAChangeFromTheOtherDesktopAllArrive)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    // Each installation's identity in its settings is fixed, A's sorting after B's, so the run does
    // not depend on which of two random ones sorts first.
    a.editSettings([](Json& d) { d["portableProfileDeviceID"] = "F0000000-0000-4000-8000-00000000000A"; });
    b.editSettings([](Json& d) { d["portableProfileDeviceID"] = "10000000-0000-4000-8000-00000000000B"; });
    auto expected = startAll();
    ASSERT_TRUE(expected);
    const auto first = customScene(kFocusScene, QStringLiteral("Focus"), QStringLiteral("teal"));
    const auto second = customScene(kLateScene, QStringLiteral("Late reading"), QStringLiteral("teal"));
    for (const auto& scene : {first, second})
        expected->scenes[uuidString(scene.id)] = {scene.name, scene.colorName};
    expected->quitTimeout = 666;
    {
        StoreLock lock(b.scenesFile());
        ASSERT_TRUE(lock.held());
        ASSERT_TRUE(setAndSend(a, 666));
        ASSERT_TRUE(addSceneAsAnEditorDoes(b, first));
        ASSERT_TRUE(runEventsWithin(kTravel, [&] { return lock.awaitedBy(b.orvo->pid()); })) << b.log();
        ASSERT_TRUE(addSceneAsAnEditorDoes(b, second));
    }
    EXPECT_TRUE(allSettleOn(*expected));
}

// While B is stopped, A sets 1001 to 1005 and stops; the user then edits B's file to 2222, and B
// starts before A: 2222 is the later edit, and both desktops hold it.
TEST_F(OrvoSyncLosesNothingTest, AnEditMadeWhileStoppedWinsOverEarlierEditsItHadNotSeen)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    auto expected = startAll();
    ASSERT_TRUE(expected);
    stop(b);
    for (const double seconds : {1001.0, 1002.0, 1003.0, 1004.0, 1005.0})
        ASSERT_TRUE(setAndSend(a, seconds));
    stop(a);
    b.setQuitTimeout(2222);
    start(b);
    start(a);
    expected->quitTimeout = 2222;
    EXPECT_TRUE(allSettleOn(*expected));
}

// Three desktops. A's clock is set two days back by hand after A's edit reached the others, while A
// runs or while it is stopped: B's later edit still reaches A (both other desktops' files say A's
// clock is behind), A's next edit is ordered after it and holds on all, and A says its own clock
// looks wrong rather than that B's file waits.
void OrvoSyncLosesNothingTest::clockSetBack(bool restarted)
{
    setUpDesktops(3);
    if (IsSkipped() || HasFatalFailure())
        return;
    auto expected = startAll();
    ASSERT_TRUE(expected);
    // C's file tells the time too.
    c.addToBlacklist(QStringLiteral("org.example.FromC"));
    ASSERT_TRUE(runEventsWithin(kTravel, [&] { return a.lists(QStringLiteral("org.example.FromC")); })) << logs();
    expected = agreed();
    ASSERT_TRUE(expected);
    ASSERT_TRUE(setAndSend(a, 601));
    expected->quitTimeout = 601;
    ASSERT_TRUE(allSettleOn(*expected));

    if (restarted)
        stop(a);
    a.setClockOffset(-2 * 24 * 3600);
    if (restarted)
        start(a);
    ASSERT_TRUE(setAndSend(b, 602));
    expected->quitTimeout = 602;
    EXPECT_TRUE(holds(a, *expected)) << "B's edit reaches A";
    ASSERT_TRUE(setAndSend(a, 603));
    expected->quitTimeout = 603;
    EXPECT_TRUE(allSettleOn(*expected));
    EXPECT_TRUE(a.orvo->hasLogged("its clock looks wrong")) << a.log();
    EXPECT_FALSE(a.orvo->hasLogged("are left out")) << a.log();
}

TEST_F(OrvoSyncLosesNothingTest, AClockSetDaysBackWhileRunningKeepsOrderingItsEditsAfterTheOthers) { clockSetBack(false); }
TEST_F(OrvoSyncLosesNothingTest, AClockSetDaysBackAcrossARestartKeepsOrderingItsEditsAfterTheOthers) { clockSetBack(true); }

// A's clock is set two days ahead by hand while it runs, and A's user sets 701: B leaves A's file,
// dated in its future, out. Once A's clock is set right, 701 reaches B; and an edit B makes after
// that wins on both.
TEST_F(OrvoSyncLosesNothingTest, AClockSetAheadWhileRunningSendsItsEditOnceSetRight)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    auto expected = startAll();
    ASSERT_TRUE(expected);
    ASSERT_TRUE(setAndSend(b, 700));
    expected->quitTimeout = 700;
    ASSERT_TRUE(allSettleOn(*expected));
    a.setClockOffset(2 * 24 * 3600);
    ASSERT_TRUE(setAndSend(a, 701));
    const QByteArray waits = "sync folder file " + a.deviceFileName().toUtf8() + " are left out";
    ASSERT_TRUE(b.orvo->waitForLog(waits, 1)) << b.log();
    a.setClockOffset(0);
    expected->quitTimeout = 701;
    EXPECT_TRUE(allSettleOn(*expected));
    ASSERT_TRUE(setAndSend(b, 702));
    expected->quitTimeout = 702;
    EXPECT_TRUE(allSettleOn(*expected));
}

// While B is stopped, A recolours a scene red; B's scene store is then damaged inside the scenes'
// revisions alone (cut there, or a NUL written there), its list still readable. B takes A's red:
// revisions that cannot be read date nothing, and B's older colour is no change of B's.
void OrvoSyncLosesNothingTest::sceneRevisionsDamaged(bool cut)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    auto expected = startWithTwoScenes();
    ASSERT_TRUE(expected);
    stop(b);
    a.editScenes([](std::vector<SceneConfig>& scenes) {
        for (auto& scene : scenes)
            if (scene.id == QUuid(QString::fromLatin1(kFocusScene)))
                scene.colorName = QStringLiteral("red");
    });
    expected->scenes[sceneId(kFocusScene)].second = QStringLiteral("red");
    ASSERT_TRUE(holds(a, *expected));
    ASSERT_TRUE(runEventsWithin(kTravel, [&] {
        const auto written = a.written();
        return written && std::any_of(written->scenes.begin(), written->scenes.end(), [](const SceneConfig& s) { return s.colorName == "red"; });
    })) << a.log();

    QByteArray store = bytesOf(b.scenesFile());
    const QByteArray key = "\"savedScenesRevisions\":{";
    const qsizetype at = store.indexOf(key);
    ASSERT_GT(at, 0) << store.toStdString();
    const qsizetype inside = at + key.size() + 10;
    ASSERT_TRUE(putInPlace(b.scenesFile(), cut ? store.left(inside) : store.insert(inside, '\0')));
    start(b);
    EXPECT_TRUE(allSettleOn(*expected));
}

TEST_F(OrvoSyncLosesNothingTest, SceneRevisionsCutShortLetTheFoldersLaterEditWin) { sceneRevisionsDamaged(true); }
TEST_F(OrvoSyncLosesNothingTest, ANulInTheSceneRevisionsLetsTheFoldersLaterEditWin) { sceneRevisionsDamaged(false); }

// Each desktop has its own folder and a slow copier between them: A makes five edits and then
// sets 1111, B sets 2222 after that, and only then does the copier run. Both hold 2222.
TEST_F(OrvoSyncLosesNothingTest, TheLaterEditWinsWhenACopierBringsEarlierOnesLate)
{
    startApart();
    if (IsSkipped() || HasFatalFailure())
        return;
    for (const double seconds : {1101.0, 1102.0, 1103.0, 1104.0, 1105.0, 1111.0})
        ASSERT_TRUE(setAndSend(a, seconds));
    ASSERT_TRUE(setAndSend(b, 2222));
    auto expected = b.synced();
    ASSERT_TRUE(expected);

    copyAcross(a, b);
    copyAcross(b, a);
    EXPECT_TRUE(allSettleOn(*expected));
}

// A's own sync file is cut in half in the folder while A runs and B is stopped: B still gets A's
// last edit when it starts, both staying quiet.
TEST_F(OrvoSyncLosesNothingTest, AnOwnSyncFileCutInHalfStillBringsItsEditsToTheOther)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    auto expected = startAll();
    ASSERT_TRUE(expected);
    stop(b);
    ASSERT_TRUE(setAndSend(a, 1234));

    QFile own(a.deviceFile());
    ASSERT_TRUE(own.resize(own.size() / 2));
    start(b);
    expected->quitTimeout = 1234;
    EXPECT_TRUE(allSettleOn(*expected));
}

// A's sync file reaches B's folder half-written and is finished in place, as a slow copier writes
// it: B reads it once it is whole and takes A's edit.
TEST_F(OrvoSyncLosesNothingTest, ASyncFileFinishedInPlaceIsReadOnceWhole)
{
    startApart();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(setAndSend(a, 1212));
    auto expected = b.synced();
    ASSERT_TRUE(expected);
    expected->quitTimeout = 1212;

    const QByteArray whole = bytesOf(a.deviceFile());
    QFile arriving(b.folder + QLatin1Char('/') + a.deviceFileName());
    ASSERT_TRUE(arriving.open(QIODevice::WriteOnly));
    const qsizetype half = whole.size() / 2;
    ASSERT_EQ(arriving.write(whole.left(half)), half);
    ASSERT_TRUE(arriving.flush());
    ASSERT_TRUE(b.orvo->waitForLog(a.deviceFileName().toUtf8() + " refused")) << b.log();
    ASSERT_EQ(arriving.write(whole.mid(half)), whole.size() - half);
    arriving.close();
    EXPECT_TRUE(holds(b, *expected));
}

} // namespace
} // namespace orvo::test::sync
