/*
 * Lets one process at a time own the family folder, through an flock on a file that also names its
 * owner. The acquire call checks the owner, the folder and the file in turn, then tries the lock.
 * The winner replaces the old record with its own and gets a lease that keeps the descriptor open.
 * The loser reads the record to report who holds the lock. A lock held elsewhere is an ordinary
 * result, while failures on the way to the lock leave as FamilyLockError.
 */
#include "appcore/POSIXFamilyLock.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/PrivateFolder.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {

QString rawValue(UnknownFamilyLockOwnerReason reason)
{
    switch (reason) {
    case UnknownFamilyLockOwnerReason::missingRecord:
        return QStringLiteral("missingRecord");
    case UnknownFamilyLockOwnerReason::corruptRecord:
        return QStringLiteral("corruptRecord");
    case UnknownFamilyLockOwnerReason::nonCanonicalRecord:
        return QStringLiteral("nonCanonicalRecord");
    case UnknownFamilyLockOwnerReason::unreadableRecord:
        return QStringLiteral("unreadableRecord");
    }
    return {};
}

QString FamilyLockFailureReason::description() const
{
    // Indexed by the enumerator's number, so the names must stand in the order of Kind, and a new
    // kind needs its name at the same position.
    static const char* const names[] = {"lockDirectoryUnavailable", "lockFileUnavailable", "closeOnExecUnavailable",
                                        "lockOperationFailed",      "recordWriteFailed",   "recordReadFailed",
                                        "lockTargetNotRegularFile", "nonCanonicalOwner",   "unspecified"};
    QString text = QLatin1String(names[int(kind)]);
    if (carriesErrno())
        text += QStringLiteral("(%1)").arg(errorNumber);
    return text;
}

FamilyLockError::FamilyLockError(FamilyLockFailureReason r)
    : std::runtime_error(r.description().toStdString()), reason(r)
{
}

namespace {
using Kind = FamilyLockFailureReason::Kind;

[[noreturn]] void fail(Kind kind, int error = 0)
{
    throw FamilyLockError(FamilyLockFailureReason{kind, error});
}

// When a seek or read fails, ok stays false and bytes may hold the part read so far. A file over
// the cap still counts as ok, with tooLarge set.
struct ReadResult {
    bool ok = false;
    bool tooLarge = false;
    QByteArray bytes;
};

// The whole file from its start, at most `cap` bytes (one more says it was larger).
ReadResult readFromStart(int fd, qint64 cap)
{
    ReadResult result;
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return result;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return result;
        }
        if (n == 0)
            break;
        result.bytes.append(buffer, qsizetype(n));
        // Tested after a whole buffer is added, so bytes can exceed the cap by up to one buffer.
        // With a cap of 1048576 and full reads of 65536, the sixteenth read just reaches the cap
        // and the seventeenth sets tooLarge.
        if (result.bytes.size() > cap) {
            result.tooLarge = true;
            break;
        }
    }
    result.ok = true;
    return result;
}

void writeRecord(int fd, const FamilyLockOwnerRecord& owner)
{
    QByteArray bytes;
    try {
        // Encoded before the file is cut, so an owner that cannot be encoded leaves the old
        // content in place.
        bytes = owner.encoded();
    } catch (const std::exception&) {
        fail(Kind::recordWriteFailed, EINVAL);
    }
    // Cutting the file does not move the offset, which reading the stale record left at its end.
    // Without the seek, the new record would start after a gap of zero bytes.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0)
        fail(Kind::recordWriteFailed, errno);
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from the offset reached.
        const ssize_t n = ::write(fd, bytes.constData() + offset, size_t(bytes.size() - offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(Kind::recordWriteFailed, errno);
        }
        if (n == 0)
            fail(Kind::recordWriteFailed, EIO);
        offset += n;
    }
    if (::fsync(fd) != 0)
        fail(Kind::recordWriteFailed, errno);
}

// What a lock file left behind by an instance that ended says; logged, then overwritten.
void noteStaleContent(int fd, const QString& path)
{
    const ReadResult old = readFromStart(fd, POSIXFamilyLock::kMaxRecordBytes);
    if (!old.ok || old.bytes.isEmpty())
        return;
    try {
        if (old.tooLarge)
            throw DecodingError("too large");
        const auto record = FamilyLockOwnerRecord::decode(old.bytes);
        qCInfo(log::appState, "replacing the stale owner record of pid %d (%s) in %s", int(record.processIdentifier),
               qUtf8Printable(record.bundleIdentifier), qUtf8Printable(path));
    } catch (const std::exception&) {
        qCWarning(log::appState, "the lock file %s held no owner record (%lld bytes); it is overwritten", qUtf8Printable(path),
                  qint64(old.bytes.size()));
    }
}
} // namespace

void POSIXFamilyLockLease::release()
{
    // A released lease holds -1, so the destructor's call after an explicit release does nothing
    // and cannot close a descriptor number that has been reused since.
    if (descriptor_ < 0)
        return;
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
    descriptor_ = -1;
}

// The lock path is the first member declared, so it is built before the parameter is moved into
// the second. Swapping the members in the class would build it from a moved-from string.
POSIXFamilyLock::POSIXFamilyLock(QString directoryPath)
    : lockPath_(directoryPath + QLatin1Char('/') + QLatin1String(lockFileName)), directoryPath_(std::move(directoryPath))
{
}

QString POSIXFamilyLock::familyDirectoryPath()
{
    const QString dataHome = paths::dataHome();
    if (dataHome.isEmpty())
        fail(Kind::lockDirectoryUnavailable, ENOENT);
    return dataHome + QLatin1Char('/') + QLatin1String(DistributionIdentity::familyDirectoryName);
}

FamilyLockAcquisition POSIXFamilyLock::acquire(const FamilyLockOwnerRecord& owner)
{
    if (!owner.isCanonical())
        fail(Kind::nonCanonicalOwner);
    // Cleared so that an errno left by an earlier call is not taken for the cause. A refusal that
    // sets none is reported as EIO.
    errno = 0;
    // The family folder is Orvo's own: a link in its place is refused, and a folder found wider
    // than 0700 is narrowed.
    QString refusal;
    if (!ensurePrivateFolder(directoryPath_, paths::dataHome(), &refusal)) {
        const int error = errno ? errno : EIO;
        qCWarning(log::appState, "the family folder is refused: %s", qUtf8Printable(refusal));
        fail(Kind::lockDirectoryUnavailable, error);
    }

    const QByteArray path = QFile::encodeName(lockPath_);
    // Never follows a link, never waits on a FIFO, never passes the descriptor to a child.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        // With these open flags a link gives ELOOP and a folder gives EISDIR.
        if (errno == ELOOP || errno == EISDIR)
            fail(Kind::lockTargetNotRegularFile);
        fail(Kind::lockFileUnavailable, errno);
    }
    // The errno passed in is read before close runs, so close cannot overwrite it.
    const auto closeAndFail = [fd](Kind kind, int error = 0) {
        ::close(fd);
        fail(kind, error);
    };
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        closeAndFail(Kind::closeOnExecUnavailable, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        closeAndFail(Kind::lockOperationFailed, errno);
    // A FIFO or a device can pass the open above, so the type is checked on the descriptor, which
    // cannot be swapped for another file as the path could.
    if ((info.st_mode & S_IFMT) != S_IFREG)
        closeAndFail(Kind::lockTargetNotRegularFile);
    // Others may read the owner record, never change it.
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777 & ~mode_t(0644)) != 0)
        ::fchmod(fd, 0644);

    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The old record is read under the lock and before writeRecord empties the file.
        noteStaleContent(fd, lockPath_);
        try {
            writeRecord(fd, owner);
        } catch (...) {
            ::flock(fd, LOCK_UN);
            ::close(fd);
            throw;
        }
        // The lock now lasts as long as the shared lease, until it is released or its last holder
        // drops it.
        return {FamilyLockAcquisition::Acquired{std::make_shared<POSIXFamilyLockLease>(fd)}};
    }
    const int error = errno;
    if (error != EWOULDBLOCK)
        closeAndFail(Kind::lockOperationFailed, error);

    // This read happens without the lock, so it can meet a holder that has emptied the file and
    // not finished writing: no bytes yet gives missingRecord, and a part that does not decode
    // gives corruptRecord. Closing the descriptor afterwards leaves the holder's lock alone, as an
    // flock belongs to the holder's own open of the file.
    const ReadResult held = readFromStart(fd, kMaxRecordBytes);
    ::close(fd);
    if (!held.ok)
        return {FamilyLockAcquisition::HeldByUnknown{UnknownFamilyLockOwnerReason::unreadableRecord}};
    if (held.bytes.isEmpty())
        return {FamilyLockAcquisition::HeldByUnknown{UnknownFamilyLockOwnerReason::missingRecord}};
    if (held.tooLarge)
        return {FamilyLockAcquisition::HeldByUnknown{UnknownFamilyLockOwnerReason::corruptRecord}};
    try {
        return {FamilyLockAcquisition::HeldBy{FamilyLockOwnerRecord::decode(held.bytes)}};
    } catch (const std::exception&) {
        return {FamilyLockAcquisition::HeldByUnknown{UnknownFamilyLockOwnerReason::corruptRecord}};
    }
}

} // namespace orvo
