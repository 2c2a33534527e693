// The single-instance lock on a real file: a second holder is simulated by a second open file
// description in this process, which flock treats like another process.
#include "appcore/EditionConflictPreflight.h"
#include "appcore/POSIXFamilyLock.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {
namespace {

using Block = EditionConflictBlockReason;
using Kind = FamilyLockFailureReason::Kind;

// The two editions that exclude each other. Tests run as kDirect unless they say otherwise, so a
// record of kStore stands for the other edition.
const auto kDirect = DistributionIdentity::forChannel(DistributionChannel::direct);
const auto kStore = DistributionIdentity::forChannel(DistributionChannel::zevare);

// Both editions are tested against this one folder and lock file; sharing it is what lets one see
// the other.
QString folder() { return test::dataHome() + QStringLiteral("/Orvo"); }
QString lockPath() { return folder() + QStringLiteral("/instance.lock"); }

// A file that is missing or cannot be opened reads as empty, so a test that must tell these apart
// checks for existence itself.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because the ASSERT macros need it; a failed assertion leaves only this function,
// not the calling test. Missing parent folders are created, so the lock code then meets an
// existing folder.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Another instance: the file with `content`, locked through its own descriptor.
class OtherHolder {
public:
    // The content is written first, then the file is opened again and locked. LOCK_NB turns a lock
    // that is already held into a failed expectation instead of a hanging test.
    explicit OtherHolder(const QByteArray& content)
    {
        writeFile(lockPath(), content);
        fd_ = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    ~OtherHolder() { end(); }
    // Closing the only descriptor drops the lock, but the file and its record stay behind.
    // Resetting fd_ keeps the destructor from closing the number a second time.
    void end()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Each call makes its own POSIXFamilyLock, so two preflights within one test compete as two
// programs would. The fixed pid and start time make the written record predictable.
EditionConflictPreflight preflightFor(const DistributionIdentity& identity = kDirect, std::int32_t pid = 4242)
{
    return EditionConflictPreflight(identity, std::make_shared<POSIXFamilyLock>(folder()), pid, 1765580000.5);
}

// The bytes that a process of the given edition would leave in the lock file.
QByteArray recordOf(const DistributionIdentity& identity, int pid)
{
    return FamilyLockOwnerRecord{identity.channel, QString::fromStdString(identity.appBundleIdentifier), pid, 1765000000.25}.encoded();
}

TEST(FamilyLockTest, AFirstStartCreatesTheFolderAndWritesItsRecord)
{
    ASSERT_FALSE(QFileInfo::exists(folder()));
    auto preflight = preflightFor();
    const auto decision = preflight.run();
    ASSERT_TRUE(decision.isReady());
    EXPECT_EQ(std::get<FamilyLockOwnerRecord>(decision.value), preflight.ownerRecord());
    EXPECT_TRUE(preflight.holdsFamilyLock());
    // Compared byte for byte: keys in alphabetical order, no spaces, and the fraction of the start
    // time kept.
    EXPECT_EQ(readAll(lockPath()),
              R"({"bundleIdentifier":"com.brumix.Orvo","channel":"direct","processIdentifier":4242,"processStartedAt":1765580000.5})");
    EXPECT_EQ(QFileInfo(folder()).permissions() & QFile::ReadOther, 0) << "the family folder is private";
}

// Left open to everyone (by hand, or by another program): the folder is private again and the lock
// file only readable by others, as they are made; a link in the folder's place is refused.
TEST(FamilyLockTest, AFolderOrLockFoundOpenToEveryoneIsNarrowedAndALinkedFolderRefused)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    QFile lock(lockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    // The modes are set with chmod because the umask would strip bits from those asked for at
    // creation.
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(lockPath()).constData(), 0666), 0);
    {
        // The scope ends the preflight, and with it the lock, before the folder is removed below.
        auto preflight = preflightFor();
        ASSERT_TRUE(preflight.run().isReady());
        EXPECT_EQ(test::modeOf(folder()), 0700u);
        EXPECT_EQ(test::modeOf(lockPath()), 0644u);
    }

    QTemporaryDir outside;
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    // The link leads to an existing, usable directory, so nothing but the refusal of links can
    // stop the lock from being taken there.
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(folder()).constData()), 0);
    try {
        // Calls acquire directly to see the exception; a preflight would turn it into a block
        // reason.
        POSIXFamilyLock(folder()).acquire(preflightFor().ownerRecord());
        ADD_FAILURE() << "a linked family folder was taken";
    } catch (const FamilyLockError& error) {
        EXPECT_EQ(error.reason, FamilyLockFailureReason::withErrno(Kind::lockDirectoryUnavailable, ELOOP));
    }
    // The filters include hidden and system entries, so a dotfile or a dangling link left in the
    // target would show up too.
    EXPECT_TRUE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST(FamilyLockTest, AStaleFileIsTakenOverWithALogLine)
{
    // A null logged text means that the log is not checked: an empty file holds nothing to report.
    struct Case {
        const char* name;
        QByteArray content;
        const char* logged;
    };
    const Case cases[] = {
        {"record", recordOf(kStore, 77), "stale owner record of pid 77"},
        {"garbage", "\x01\x02 not json at all", "held no owner record"},
        {"foreign", R"({"owner":"someone else"})", "held no owner record"},
        {"empty", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the record of the previous case, whose preflight released the lock at the end
        // of its loop pass.
        writeFile(lockPath(), c.content);
        test::LogCapture log;
        auto preflight = preflightFor();
        ASSERT_TRUE(preflight.run().isReady());
        // The old content must be gone entirely. The stale store record is six bytes longer than
        // the new one, so writing over it without truncating would leave a tail.
        EXPECT_EQ(readAll(lockPath()), preflight.ownerRecord().encoded());
        if (c.logged) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << log.messages().join(QLatin1Char('\n')).toStdString();
        }
    }
}

TEST(FamilyLockTest, AHeldLockSaysWhoHoldsIt)
{
    // The padding goes in right after the opening brace as one more key, so the record stays valid
    // JSON and the extra key must be ignored.
    QByteArray large = recordOf(kDirect, 9);
    large.insert(1, "\"padding\":\"" + QByteArray(200'000, 'x') + "\",");
    QByteArray huge = recordOf(kDirect, 9);
    // This padding is 2 << 20 = 2,097,152 bytes. The JSON is as valid as the large one, so only
    // its size can make it count as corrupt.
    huge.insert(1, "\"padding\":\"" + QByteArray(2 << 20, 'x') + "\",");
    struct Case {
        const char* name;
        QByteArray content;
        Block expected;
    };
    // Takes the expected owner through encode and decode, the same way the record read from the
    // file goes.
    const auto record = [](const DistributionIdentity& id, int pid) { return FamilyLockOwnerRecord::decode(recordOf(id, pid)); };
    // Text that cannot be parsed is corrupt. Text that parses but pairs a channel with a bundle
    // identifier not belonging to it is non-canonical, even if each value is known on its own.
    const Case cases[] = {
        {"same edition", recordOf(kDirect, 11), {Block::SameEditionHoldsFamilyLock{record(kDirect, 11)}}},
        {"other edition", recordOf(kStore, 12), {Block::OtherEditionHoldsFamilyLock{record(kStore, 12)}}},
        {"empty", "", {Block::UnknownFamilyLockOwner{UnknownFamilyLockOwnerReason::missingRecord}}},
        {"garbage", "{{{{", {Block::UnknownFamilyLockOwner{UnknownFamilyLockOwnerReason::corruptRecord}}},
        {"unknown bundle",
         R"({"bundleIdentifier":"org.example.Other","channel":"direct","processIdentifier":3,"processStartedAt":1})",
         {Block::UnknownFamilyLockOwner{UnknownFamilyLockOwnerReason::nonCanonicalRecord}}},
        {"channel of the other edition",
         R"({"bundleIdentifier":"com.brumix.Orvo","channel":"zevare","processIdentifier":3,"processStartedAt":1})",
         {Block::UnknownFamilyLockOwner{UnknownFamilyLockOwnerReason::nonCanonicalRecord}}},
        {"larger than one read", large, {Block::SameEditionHoldsFamilyLock{record(kDirect, 9)}}},
        {"larger than any record", huge, {Block::UnknownFamilyLockOwner{UnknownFamilyLockOwnerReason::corruptRecord}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one loop pass, so its lock is held during the preflight and gone before the
        // next case rewrites the file.
        OtherHolder holder(c.content);
        auto preflight = preflightFor();
        const auto decision = preflight.run();
        // Has to be an assertion, since the block reason is dereferenced next.
        ASSERT_TRUE(decision.blockReason());
        EXPECT_EQ(*decision.blockReason(), c.expected) << decision.blockReason()->description().toStdString();
        EXPECT_FALSE(preflight.holdsFamilyLock());
        EXPECT_EQ(readAll(lockPath()), c.content) << "the holder's record is left alone";
    }
}

TEST(FamilyLockTest, AnythingButARegularFileAtTheLockPathIsRefusedWithoutFollowingIt)
{
    const QString outside = test::dataHome() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    QDir().mkpath(folder());
    const Block notRegular{Block::FamilyLockUnavailable{FamilyLockFailureReason::of(Kind::lockTargetNotRegularFile)}};

    // An open that creates missing files and follows links would make the target here, which the
    // check for its absence would catch.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/target"), lockPath()));
    EXPECT_EQ(*preflightFor().run().blockReason(), notRegular) << "dangling link";
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/target")));
    QFile::remove(lockPath());

    writeFile(outside + QStringLiteral("/existing"), "theirs");
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/existing"), lockPath()));
    EXPECT_EQ(*preflightFor().run().blockReason(), notRegular) << "link to a file";
    EXPECT_EQ(readAll(outside + QStringLiteral("/existing")), "theirs");
    // Removes the link itself; the file it points to is left in place.
    QFile::remove(lockPath());

    ASSERT_TRUE(QDir().mkpath(lockPath()));
    EXPECT_EQ(*preflightFor().run().blockReason(), notRegular) << "directory";
    QDir(lockPath()).removeRecursively();

    // Opening a FIFO in one direction can wait until the other end is opened, so the refusal must
    // come without such a wait or the test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(lockPath()).constData(), 0600), 0);
    EXPECT_EQ(*preflightFor().run().blockReason(), notRegular) << "fifo";
}

TEST(FamilyLockTest, AnUnusableFolderOrOwnRecordIsAFailureWithItsErrno)
{
    // The channel is known, but the bundle identifier is not the one that belongs to it, so the
    // record is refused before the folder is created.
    const auto record = FamilyLockOwnerRecord{DistributionChannel::direct, QStringLiteral("org.example.NotUs"), 1, 0};
    // The inner catch checks the reason and throws again, so the outer macro still fails if
    // acquire throws nothing at all.
    EXPECT_THROW(
        {
            try {
                POSIXFamilyLock(folder()).acquire(record);
            } catch (const FamilyLockError& error) {
                EXPECT_EQ(error.reason, FamilyLockFailureReason::of(Kind::nonCanonicalOwner));
                throw;
            }
        },
        FamilyLockError);
    EXPECT_FALSE(QFileInfo::exists(folder())) << "nothing is touched for a record that is not ours";

    // A regular file in the middle of the path makes creating the folder below it fail with
    // ENOTDIR, even for a user with full rights.
    writeFile(test::dataHome() + QStringLiteral("/file"), "x");
    auto preflight = EditionConflictPreflight(kDirect, std::make_shared<POSIXFamilyLock>(test::dataHome() + QStringLiteral("/file/Orvo")), 1, 0);
    EXPECT_EQ(*preflight.run().blockReason(),
              (Block{Block::FamilyLockUnavailable{FamilyLockFailureReason::withErrno(Kind::lockDirectoryUnavailable, ENOTDIR)}}));
}

TEST(FamilyLockTest, TheFirstDecisionStandsAndReleasingFreesTheLock)
{
    // Held by pointer so that the lock can be dropped in the middle of the test.
    auto holder = std::make_unique<OtherHolder>(recordOf(kStore, 5));
    auto blocked = preflightFor();
    const auto first = blocked.run();
    holder.reset();
    // The lock is free by now, so an equal result shows that run() returns its first decision
    // instead of trying again.
    EXPECT_EQ(blocked.run(), first) << "the lock is not tried again";

    FamilyLockAcquisition acquired = POSIXFamilyLock(folder()).acquire(preflightFor().ownerRecord());
    // The acquisition and this lease both live to the end of the test, so it is release() that
    // frees the lock and not a destructor.
    auto lease = std::get<FamilyLockAcquisition::Acquired>(acquired.value).lease;
    EXPECT_FALSE(preflightFor().run().isReady());
    lease->release();
    // Releasing twice must be harmless.
    lease->release();
    // The temporary preflight ends with this statement, so its success does not keep the lock from
    // the next one.
    EXPECT_TRUE(preflightFor().run().isReady()) << "a released lock is free";

    {
        // Here nothing is released by hand; leaving the scope is enough.
        auto owner = preflightFor();
        ASSERT_TRUE(owner.run().isReady());
        EXPECT_FALSE(preflightFor().run().isReady());
    }
    EXPECT_TRUE(preflightFor().run().isReady()) << "dropping the preflight drops the lock";
}

TEST(FamilyLockTest, TheRecordReadsAnyKeyOrderAndRefusesWrongValues)
{
    // The unknown key is ignored, and a negative pid and a whole-number start time are accepted.
    // Being canonical concerns the channel and its bundle identifier, so the pid of -3 does not
    // matter.
    const auto read = FamilyLockOwnerRecord::decode(
        R"({"processStartedAt":12,"extra":[1],"processIdentifier":-3,"channel":"zevare","bundleIdentifier":"com.brumix.Orvo-zevare"})");
    EXPECT_EQ(read, (FamilyLockOwnerRecord{DistributionChannel::zevare, QStringLiteral("com.brumix.Orvo-zevare"), -3, 12}));
    EXPECT_TRUE(read.isCanonical());
    // In turn: a missing key, an unknown channel, a pid of 2147483648, which is one more than 32
    // signed bits hold, a pid given as text, a bundle identifier given as a number, and an array
    // in place of an object.
    for (const char* bad : {
             R"({"bundleIdentifier":"a","channel":"direct","processIdentifier":1})",
             R"({"bundleIdentifier":"a","channel":"beta","processIdentifier":1,"processStartedAt":1})",
             R"({"bundleIdentifier":"a","channel":"direct","processIdentifier":2147483648,"processStartedAt":1})",
             R"({"bundleIdentifier":"a","channel":"direct","processIdentifier":"1","processStartedAt":1})",
             R"({"bundleIdentifier":1,"channel":"direct","processIdentifier":1,"processStartedAt":1})",
             R"([1,2])",
         }) {
        SCOPED_TRACE(bad);
        // Accepts any exception type, so the test fixes the refusal but not how it is reported.
        EXPECT_ANY_THROW(FamilyLockOwnerRecord::decode(bad));
    }
}

} // namespace
} // namespace orvo
