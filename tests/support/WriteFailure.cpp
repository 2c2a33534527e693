/*
 * Makes file writes really fail, either by filling a tiny tmpfs or by lowering the process's file
 * size limit. make() prepares a folder under configHome(), so XDG_CONFIG_HOME must be set by then,
 * and leaves writes working. fail() and mend() then switch the failure on and off, with failing_
 * making repeated calls harmless. The destructor mends before it unmounts, so neither the limit
 * nor the mount outlives the object.
 */
#include "support/WriteFailure.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace orvo::test {

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Gives the calling thread a mount namespace of its own, private all the way down, once per
// process: a mount made in it never reaches the machine's. False, with the reason, when the
// process may not.
bool ownMountNamespace(QString* whyNot)
{
    // Cached because unshare acts on the calling thread for good; a refusal keeps its reason, so
    // later callers get the same explanation.
    static int state = -1; // -1: not tried, 0: refused, 1: done
    static QString reason;
    if (state < 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            reason = QStringLiteral("no mount namespace of our own (unshare: %1)").arg(errnoText());
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            reason = QStringLiteral("the mounts cannot be made private (%1)").arg(errnoText());
        state = reason.isEmpty() ? 1 : 0;
    }
    if (state == 0 && whyNot)
        *whyNot = reason;
    return state == 1;
}

} // namespace

const char* WriteFailure::name(Kind kind)
{
    switch (kind) {
    case Kind::diskFull: return "DiskFull";
    case Kind::fileSizeLimit: return "FileSizeLimit";
    }
    return "?";
}

std::vector<WriteFailure::Kind> WriteFailure::allKinds() { return {Kind::diskFull, Kind::fileSizeLimit}; }

std::unique_ptr<WriteFailure> WriteFailure::make(Kind kind, QString* whyNot)
{
    std::unique_ptr<WriteFailure> failure(new WriteFailure(kind));
    if (kind != Kind::diskFull) {
        failure->folder_ = configHome() + QStringLiteral("/Orvo");
        QDir().mkpath(failure->folder_);
        return failure;
    }
    if (!ownMountNamespace(whyNot))
        return nullptr;
    failure->folder_ = configHome() + QStringLiteral("/small-disk");
    QDir().mkpath(failure->folder_);
    // The size is kept to 256 KiB so that fail() fills it quickly, 64 pages of 4096 bytes at most.
    if (::mount("tmpfs", QFile::encodeName(failure->folder_).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0) {
        if (whyNot)
            *whyNot = QStringLiteral("cannot mount a tmpfs (%1)").arg(errnoText());
        return nullptr;
    }
    // Set only after the mount succeeded, so a failed make() unmounts nothing when its object
    // goes.
    failure->mounted_ = true;
    return failure;
}

std::unique_ptr<WriteFailure> WriteFailure::makeAny()
{
    for (const Kind kind : allKinds())
        if (auto failure = make(kind, nullptr))
            return failure;
    return nullptr;
}

WriteFailure::~WriteFailure()
{
    // The filler is unlinked while its tmpfs is still mounted. MNT_DETACH then lets the unmount
    // succeed even if a file in it is still open.
    mend();
    if (mounted_)
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
}

void WriteFailure::fail()
{
    // A second pass would save the lowered limit of 1 and the ignored signal as the values to
    // restore.
    if (std::exchange(failing_, true))
        return;
    switch (kind_) {
    case Kind::diskFull: {
        filler_ = folder_ + QStringLiteral("/filler");
        const int fd = ::open(QFile::encodeName(filler_).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const QByteArray chunk(4096, 'x');
        while (fd >= 0 && ::write(fd, chunk.constData(), std::size_t(chunk.size())) > 0) {
        }
        // Down to the last byte: a partial page is filled too.
        while (fd >= 0 && ::write(fd, "x", 1) > 0) {
        }
        if (fd >= 0)
            ::close(fd);
        break;
    }
    case Kind::fileSizeLimit: {
        rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        savedLimit_ = limit.rlim_cur;
        // Ignored before the limit drops: by default SIGXFSZ ends the process instead of letting
        // write() return EFBIG.
        savedSignalHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit changes; the hard one stays, so mend() can raise it again without
        // privileges.
        limit.rlim_cur = 1;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        break;
    }
    }
}

void WriteFailure::mend()
{
    if (!std::exchange(failing_, false))
        return;
    switch (kind_) {
    case Kind::diskFull:
        ::unlink(QFile::encodeName(filler_).constData());
        break;
    case Kind::fileSizeLimit: {
        rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // The limit goes back first, so no write meets the low limit with the old signal handling.
        limit.rlim_cur = rlim_t(savedLimit_);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, savedSignalHandler_);
        break;
    }
    }
}

} // namespace orvo::test
