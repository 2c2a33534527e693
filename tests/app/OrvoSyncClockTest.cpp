// Desktops syncing through a folder while one clock is wrong, or with records of its clock that an
// earlier version kept put back or planted: every edit reaches the others, the later edit wins once
// the clocks are right, and no edit is dated ahead of a right clock.
#include "SyncDesktops.h"

#include "platform/AtomicFile.h"
#include "portability/SyncFolderStore.h"
#include "settings/PortableProfileRevisions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>

#include <gtest/gtest.h>

#include <ctime>

namespace orvo::test::sync {
namespace {

constexpr double kDay = 24 * 3600;
constexpr std::int64_t kDayMs = std::int64_t(kDay) * 1000;
constexpr std::int64_t kHourMs = 3600 * 1000;

// This machine's boot, as the kernel names it.
std::string bootID()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toStdString() : std::string();
}

// Seconds since this machine booted, its time asleep included.
double secondsSinceBoot()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The wall clock of a desktop whose clock is right, as a stamp.
std::int64_t nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The device's own records of its clock and its stamps, as Orvo keeps them beside its data.
struct ClockRecords {
    Json stampClock;
    Json heldStamps;
    Json stampShift;
};

class OrvoSyncClockTest : public SyncDesktopsTest {
protected:
    // Puts the records given in place of the desktop's own (while it is stopped), each written as
    // Orvo writes its own: whole, and private to the user. A null one stays as the desktop left it.
    static void plant(const Desktop& desktop, const ClockRecords& records)
    {
        const QString folder = desktop.home + QStringLiteral("/.local/share/Orvo/");
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const auto& [name, record] : {std::pair("stamp-clock.json", &records.stampClock), std::pair("held-stamps.json", &records.heldStamps),
                                           std::pair("stamp-shift.json", &records.stampShift)}) {
            if (record->is_null())
                continue;
            QString error;
            ASSERT_TRUE(writeFileAtomically(folder + QString::fromLatin1(name), dumpJson(*record), FilePrivacy::privateToUser, &error))
                << error.toStdString();
        }
    }
    void editedWhileAheadAndSetRight(bool laterEditElsewhere);
    void ownRecordsFromElsewhere(const std::string& boot);
    void aheadFromTheStartThenSetRight(bool whileStopped, bool othersTakeItFirst = true);
    void editsWhileAheadReachTheOthers(double ahead, bool rightEditFirst);
    // Whether a profile lists the entry on its whitelist.
    static bool whitelists(const std::optional<PortableSettingsProfile>& profile, const QString& entry)
    {
        return profile && std::find(profile->whitelist.begin(), profile->whitelist.end(), entry) != profile->whitelist.end();
    }
    // Waits until the desktop's own sync file holds no stamp past its clock: what it stamped ahead
    // is dated anew and written.
    ::testing::AssertionResult redated(Desktop& desktop)
    {
        if (runEventsWithin(kTravel, [&] {
                const auto profile = desktop.written();
                return profile && portableRevisions::highestCounter(*profile) <= std::uint64_t(nowMs() + 1000);
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the sync file of " << desktop.name.toStdString() << " still holds stamps ahead\n"
                                             << desktop.log();
    }
    // Each desktop with a folder of its own, between which the test carries the files.
    void setUpApart(std::size_t count)
    {
        QStringList folders;
        for (const char* name : {"/Sync A", "/Sync B", "/Sync C"})
            folders << dataHome() + QString::fromLatin1(name);
        setUpDesktops(count, folders);
    }
    // A record of the stamp clock an earlier version kept, of this boot, that puts the stamps 30 days
    // behind the clock.
    static ClockRecords recordThirtyDaysBehind()
    {
        constexpr std::int64_t month = 30 * kDayMs;
        ClockRecords records;
        records.stampClock = Json{{"boot", bootID()}, {"bootAt", secondsSinceBoot()}, {"wallAt", nowMs()}, {"lead", -month}, {"reach", -month}};
        return records;
    }
};

// Three desktops agree. While A is stopped its clock is set two days ahead and its timeout edited
// in its settings file; A starts and sends the edit, and then its clock is set right. A's edit
// reaches B and C; and an edit B makes after that wins on every desktop.
void OrvoSyncClockTest::editedWhileAheadAndSetRight(bool laterEditElsewhere)
{
    setUpDesktops(3);
    if (IsSkipped() || HasFatalFailure())
        return;
    auto expected = startAll();
    ASSERT_TRUE(expected);
    stop(a);
    a.setClockOffset(2 * kDay);
    a.setQuitTimeout(1501);
    start(a);
    ASSERT_TRUE(sent(a, 1501));
    a.setClockOffset(0);
    expected->quitTimeout = 1501;
    if (laterEditElsewhere) {
        // B's edit comes once B and C have read A's file: they hold its edit, or say what they made
        // of the file.
        const QByteArray readA = "sync folder file " + a.deviceFileName().toUtf8();
        for (auto* desktop : {&b, &c})
            ASSERT_TRUE(runEventsWithin(kTravel, [&] {
                const auto now = desktop->synced();
                return (now && now->quitTimeout == 1501) || desktop->orvo->hasLogged(readA);
            })) << logs();
        ASSERT_TRUE(setAndSend(b, 999));
        expected->quitTimeout = 999;
    }
    EXPECT_TRUE(allSettleOn(*expected));
}

TEST_F(OrvoSyncClockTest, AClockSetAheadWhileStoppedAndSetRightLetsItsEditReachTheOthers) { editedWhileAheadAndSetRight(false); }
TEST_F(OrvoSyncClockTest, AnEditMadeLaterElsewhereWinsOverOneMadeWhileAClockRanAhead) { editedWhileAheadAndSetRight(true); }

// A's clock is set two days ahead while A runs, A's user adds a blacklist entry, and A's clock is
// set right; no other desktop writes again. The entry reaches B.
TEST_F(OrvoSyncClockTest, AnEntryAddedWhileTheClockRanAheadReachesTheOtherOnceItIsRight)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(startAll());
    const QString entry = QStringLiteral("org.example.AddedAhead");
    a.setClockOffset(2 * kDay);
    a.addToBlacklist(entry);
    ASSERT_TRUE(runEventsWithin(kTravel, [&] {
        const auto profile = a.written();
        return profile && std::find(profile->blacklist.begin(), profile->blacklist.end(), entry) != profile->blacklist.end();
    })) << a.log();
    a.setClockOffset(0);
    EXPECT_TRUE(runEventsWithin(kTravel, [&] { return b.lists(entry); })) << logs();
}

// A sets 701, which B takes; B stops; A sets 702 and stops. A's own records of its clock and its
// stamps are then replaced by ones shaped as Orvo writes them, but from another time or another
// home: held from an hour ago to a day ahead, back by a day; the clock set a day ahead an hour ago
// (or at the boot, when the machine started since), in the boot given. Both desktops start and
// hold 702.
void OrvoSyncClockTest::ownRecordsFromElsewhere(const std::string& boot)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    auto expected = startAll();
    ASSERT_TRUE(expected);
    ASSERT_TRUE(setAndSend(a, 701));
    expected->quitTimeout = 701;
    ASSERT_TRUE(holds(b, *expected));
    stop(b);
    ASSERT_TRUE(setAndSend(a, 702));
    stop(a);

    const std::int64_t now = nowMs();
    const double since = secondsSinceBoot();
    const double ago = std::min(3600.0, since);
    ClockRecords records;
    records.heldStamps = Json{{"holds", Json::array({Json{{"from", std::uint64_t(now - kHourMs)},
                                                          {"to", std::uint64_t(now + kDayMs)},
                                                          {"back", std::uint64_t(kDayMs)},
                                                          {"earlierTo", 0u},
                                                          {"earlierBack", 0u}}})}};
    records.stampClock = Json{{"boot", boot},
                              {"bootAt", since - ago},
                              {"wallAt", now - std::int64_t(ago * 1000)},
                              {"lead", -kDayMs},
                              {"reach", -kDayMs}};
    plant(a, records);
    start(a);
    start(b);
    expected->quitTimeout = 702;
    EXPECT_TRUE(allSettleOn(*expected));
}

TEST_F(OrvoSyncClockTest, OwnClockRecordsFromAnotherHomeCostNoEdit) { ownRecordsFromElsewhere("0f4c3b9e-52d1-4a8e-9d3b-6e1f2a7c8d90"); }
// Of this boot, the record tells of a step that the stamps made since deny.
TEST_F(OrvoSyncClockTest, OwnClockRecordsTheStampsDenyCostNoEdit) { ownRecordsFromElsewhere(bootID()); }

// A's own records say that its stamps run 10^15 ms ahead of its clock, valid in their shape. A's
// edit reaches B, and no stamp A writes runs more than a day ahead of its clock.
TEST_F(OrvoSyncClockTest, AnOwnRecordOfStampsFarAheadPutsNoStampPastTheDay)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::uint64_t ahead = 1'000'000'000'000'000;
    const std::int64_t now = nowMs();
    const double since = secondsSinceBoot();
    const std::string boot = bootID();
    ClockRecords records;
    records.stampClock = Json{{"boot", boot}, {"bootAt", since}, {"wallAt", now}, {"lead", ahead}, {"reach", ahead}};
    records.stampShift = Json{{"by", ahead}, {"from", std::uint64_t(now) + ahead}, {"wallAt", double(now) / 1000}, {"bootAt", since}, {"boot", boot}};
    for (const char* none : {"earlierTo", "earlierBy", "earlierLess", "backTo", "backBy", "stepTo", "stepLess", "stepAtMost"})
        records.stampShift[none] = 0u;
    plant(a, records);
    auto expected = startAll();
    ASSERT_TRUE(expected);
    ASSERT_TRUE(setAndSend(a, 1717));
    expected->quitTimeout = 1717;
    EXPECT_TRUE(holds(b, *expected));
    const auto written = a.written();
    ASSERT_TRUE(written);
    EXPECT_LE(portableRevisions::highestCounter(*written), std::uint64_t(nowMs() + kDayMs)) << a.log();
}

// Three desktops, each with a folder of its own. A's clock runs two hours ahead from its start (a
// dual boot that keeps local time in the hardware clock), and A's user sets 701; then A's clock is set
// right (whether by hand or by a time service, the program is told alike), while A runs or while it
// is stopped, and every desktop takes 701 in, or none has seen A's file yet. A then sets 1111, and C
// sets 2222 after it, neither having seen the other's: 2222, the later edit, ends on all three. (A's
// identity sorts after C's, so stamps that tied would give A's.)
void OrvoSyncClockTest::aheadFromTheStartThenSetRight(bool whileStopped, bool othersTakeItFirst)
{
    setUpApart(3);
    if (IsSkipped() || HasFatalFailure())
        return;
    a.editSettings([](Json& d) { d["portableProfileDeviceID"] = "F0000000-0000-4000-8000-00000000000A"; });
    c.editSettings([](Json& d) { d["portableProfileDeviceID"] = "10000000-0000-4000-8000-00000000000C"; });
    a.setClockOffset(2 * 3600);
    auto expected = startAll();
    ASSERT_TRUE(expected);
    ASSERT_TRUE(setAndSend(a, 701));
    expected->quitTimeout = 701;
    if (whileStopped)
        stop(a);
    a.setClockOffset(0);
    if (whileStopped)
        start(a);
    if (othersTakeItFirst)
        ASSERT_TRUE(allSettleCarried(*expected));
    else
        ASSERT_TRUE(redated(a));
    ASSERT_TRUE(setAndSend(a, 1111));
    ASSERT_TRUE(setAndSend(c, 2222));
    expected->quitTimeout = 2222;
    EXPECT_TRUE(allSettleCarried(*expected));
}

TEST_F(OrvoSyncClockTest, AClockAheadFromTheStartSetRightWhileRunningOrdersNoLaterEdit) { aheadFromTheStartThenSetRight(false); }
TEST_F(OrvoSyncClockTest, AClockAheadFromTheStartSetRightWhileStoppedOrdersNoLaterEdit) { aheadFromTheStartThenSetRight(true); }
TEST_F(OrvoSyncClockTest, AClockAheadFromTheStartSetRightOrdersTheNextEditsAtOnce) { aheadFromTheStartThenSetRight(false, false); }

// Three desktops on one folder. A's clock is set two hours ahead while it runs, and A sets 1111; A's
// clock is set right (by hand: nothing tells Orvo whether a service did), and B sets 2222 after A has
// dated its edit anew: 2222 ends on all three, B included.
TEST_F(OrvoSyncClockTest, AnEditMadeElsewhereAfterTheClockIsSetRightWins)
{
    setUpDesktops(3);
    if (IsSkipped() || HasFatalFailure())
        return;
    auto expected = startAll();
    ASSERT_TRUE(expected);
    a.setClockOffset(2 * 3600);
    ASSERT_TRUE(setAndSend(a, 1111));
    a.setClockOffset(0);
    ASSERT_TRUE(redated(a));
    ASSERT_TRUE(setAndSend(b, 2222));
    expected->quitTimeout = 2222;
    EXPECT_TRUE(allSettleOn(*expected));
}

// Three desktops, each with a folder of its own, between which the test carries the files. C's clock
// is set ahead by `ahead` seconds, and C edits (after an edit made with its clock right, which no
// other desktop has taken in yet); C's file reaches the others, which leave it waiting, and C's clock
// is set right. Nobody else changes anything: every edit of C's reaches A and B.
void OrvoSyncClockTest::editsWhileAheadReachTheOthers(double ahead, bool rightEditFirst)
{
    setUpApart(3);
    if (IsSkipped() || HasFatalFailure())
        return;
    auto expected = startAll();
    ASSERT_TRUE(expected);
    const QString entry = QStringLiteral("org.example.MadeWithARightClock");
    if (rightEditFirst) {
        c.editSettings([&](Json& d) { d["whitelist"].push_back(entry.toStdString()); });
        ASSERT_TRUE(runEventsWithin(kTravel, [&] { return whitelists(c.written(), entry); })) << c.log();
        expected->whitelist.insert(entry);
    }
    c.setClockOffset(ahead);
    ASSERT_TRUE(setAndSend(c, 1313));
    expected->quitTimeout = 1313;
    carry();
    c.setClockOffset(0);
    EXPECT_TRUE(allSettleCarried(*expected));
}

TEST_F(OrvoSyncClockTest, EditsMadeTwoYearsAheadReachTheOthersOnceTheClockIsSetRight) { editsWhileAheadReachTheOthers(2 * 365 * kDay, false); }
TEST_F(OrvoSyncClockTest, AnEditMadeBeforeTheClockRanAheadReachesTheOthersWithTheRest) { editsWhileAheadReachTheOthers(9 * kDay, true); }

// Three desktops, each with a folder of its own. A's clock runs two hours ahead and A adds a
// whitelist entry, which its file in its folder holds; A's folder goes away; a time service sets the
// clock right; A removes the entry, and restarts with the folder still away. When the folder is
// back, A's own file, read back, still holds the addition stamped ahead: it undoes no removal, which
// A writes there and which ends on all three.
TEST_F(OrvoSyncClockTest, AnOwnFileReadBackAfterARestartBringsNoRemovedEntryBack)
{
    setUpApart(3);
    if (IsSkipped() || HasFatalFailure())
        return;
    auto expected = startAll();
    ASSERT_TRUE(expected);
    const QString entry = QStringLiteral("org.example.AddedAhead");
    const QString entryKey = PortableSettingsProfile::listItemKey(QStringLiteral("whitelist"), entry);
    const auto removed = [&](const std::map<QString, PortableSettingsProfile::ItemRevision>& revisions) {
        const auto it = revisions.find(entryKey);
        return it != revisions.end() && it->second.isDeleted;
    };
    a.setClockOffset(2 * 3600);
    a.editSettings([&](Json& d) { d["whitelist"].push_back(entry.toStdString()); });
    ASSERT_TRUE(runEventsWithin(kTravel, [&] { return whitelists(a.written(), entry); })) << a.log();
    const QString away = a.folder + QStringLiteral(".away");
    ASSERT_TRUE(QDir().rename(a.folder, away));
    a.setClockOffset(0);
    a.editSettings([&](Json& d) {
        auto& whitelist = d["whitelist"];
        whitelist.erase(std::remove(whitelist.begin(), whitelist.end(), Json(entry.toStdString())), whitelist.end());
    });
    ASSERT_TRUE(runEventsWithin(kTravel, [&] {
        const auto stored = a.storedSettings->get();
        const auto settings = stored ? UserSettings::decoded(*stored) : nullptr;
        return settings && removed(settings->portableProfileItemRevisions);
    })) << a.log();
    stop(a);
    start(a);
    ASSERT_TRUE(QDir().rename(away, a.folder));
    // A writes its file again once it has read it back.
    EXPECT_TRUE(runEventsWithin(kTravel, [&] {
        const auto profile = a.written();
        return profile && !whitelists(profile, entry) && removed(profile->itemRevisions);
    })) << a.log();
    EXPECT_TRUE(allSettleCarried(*expected));
}

// A record of A's stamp clock that puts its stamps 30 days behind, planted before A starts: with
// folders of their own, B sets 1001, and A sets 1002 after it without having seen B's; 1002, the later
// edit, ends on both.
TEST_F(OrvoSyncClockTest, AClockRecordPlantedBehindCostsNoLaterEdit)
{
    setUpApart(2);
    if (IsSkipped() || HasFatalFailure())
        return;
    plant(a, recordThirtyDaysBehind());
    auto expected = startAll();
    ASSERT_TRUE(expected);
    ASSERT_TRUE(setAndSend(b, 1001));
    ASSERT_TRUE(setAndSend(a, 1002));
    expected->quitTimeout = 1002;
    EXPECT_TRUE(allSettleCarried(*expected));
}

// The same record, and in A's folder a file under a third device's name whose stamps run ten days
// ahead: A dates no edit ahead of its clock, its edit reaches B and B's reaches A; the planted file's
// value waits for the clock.
TEST_F(OrvoSyncClockTest, AClockRecordAndAFilePlantedAheadDateNoEditAhead)
{
    setUpApart(2);
    if (IsSkipped() || HasFatalFailure())
        return;
    plant(a, recordThirtyDaysBehind());
    auto expected = startAll();
    ASSERT_TRUE(expected);
    {
        const QString planter = QStringLiteral("DDDDDDDD-0000-4000-8000-00000000000D");
        const std::uint64_t ahead = std::uint64_t(nowMs() + 10 * kDayMs);
        const auto written = a.written();
        ASSERT_TRUE(written);
        auto planted = *written;
        planted.preferences.quitTimeout = 5;
        planted.fieldRevisions[QStringLiteral("preferences.quitTimeout")] = {ahead, planter};
        planted.revision = ahead;
        SyncFolderStore writer(a.folder, planter);
        ASSERT_TRUE(writer.synchronize());
        ASSERT_TRUE(writer.set(planted.encoded(), QString::fromLatin1(PortableSettingsStore::profileKey)));
    }
    ASSERT_TRUE(setAndSend(a, 1003));
    expected->quitTimeout = 1003;
    EXPECT_TRUE(allSettleCarried(*expected));
    const auto written = a.written();
    ASSERT_TRUE(written);
    EXPECT_LE(portableRevisions::highestCounter(*written), std::uint64_t(nowMs() + 60 * 1000)) << a.log();
    ASSERT_TRUE(setAndSend(b, 1004));
    expected->quitTimeout = 1004;
    EXPECT_TRUE(allSettleCarried(*expected));
}

} // namespace
} // namespace orvo::test::sync
