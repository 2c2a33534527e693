/*
 * Replaces files so that a reader finds either the old content or the new, and can make chosen
 * changes fail on purpose. A write fills and flushes a temporary file beside the target, then
 * renames it into place. Writes and no-replace renames first ask a process-wide counter whether to
 * go ahead, pretend or refuse, so an injected fault touches all callers until it is cleared or
 * replaced.
 */
#include "platform/AtomicFile.h"
#include "platform/Scheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {

namespace {

constexpr const char* kTemporaryInfix = ".orvo-tmp-";

// Returns false in every case, so a caller can report and leave in one statement.
bool fail(QString* errorString, const QString& what)
{
    if (errorString)
        *errorString = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// -1 means no fault is armed; other values are a Fault cast to int.
std::atomic<int> armedFault{-1};
std::atomic<long> landing{0};
std::atomic<long> asked{0};

} // namespace

void fileChanges::injectFault(Fault fault, long landingChanges)
{
    asked = 0;
    landing = landingChanges;
    // Armed last, so an ask that sees the new fault also sees its landing count.
    armedFault = static_cast<int>(fault);
}

void fileChanges::clearFault()
{
    armedFault = -1;
    asked = 0;
}

long fileChanges::counted() { return asked.load(); }

bool fileChanges::stopped() { return armedFault.load() == static_cast<int>(Fault::stop) && asked.load() > landing.load(); }

fileChanges::Verdict fileChanges::ask()
{
    // Counts even with no fault armed, so an undisturbed run shows through counted() how many
    // changes it makes. With landing at 2, changes 1 and 2 go through and the third meets the
    // fault.
    const long n = ++asked;
    const int fault = armedFault.load();
    if (fault < 0 || n <= landing.load())
        return Verdict::make;
    if (fault == static_cast<int>(Fault::stop))
        return Verdict::pretend;
    // No system call has failed here, so errno is set by hand for fail() to read.
    errno = EIO;
    return Verdict::refuse;
}

bool isTemporaryFileNameFor(const QString& name, const QString& targetName)
{
    const QString prefix = QLatin1Char('.') + targetName + QLatin1String(kTemporaryInfix);
    // The 6 matches the X's that mkostemp fills in: for notes.json, .notes.json.orvo-tmp-a1B2c3
    // fits.
    if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return false;
    }
    return true;
}

bool makePrivateDirectory(const QString& path)
{
    const QByteArray full = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // Component by component: mkpath would leave the parents it makes to the umask (0755, usually).
    for (qsizetype end = 1; end <= full.size(); ++end) {
        // Acts only at a slash or the end, so /a/b is handled as /a, then /a/b. Folders that
        // already exist keep their mode.
        if (end < full.size() && full[end] != '/')
            continue;
        const QByteArray prefix = full.left(end);
        struct stat info {};
        if (::stat(prefix.constData(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                continue;
            errno = ENOTDIR;
            return false;
        }
        if (::mkdir(prefix.constData(), 0700) != 0) {
            // Made by someone else a moment ago: theirs, so its mode stays.
            if (errno == EEXIST && ::stat(prefix.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                continue;
            if (errno == EEXIST)
                errno = ENOTDIR;
            return false;
        }
        // A umask can narrow even 0700; only a folder made here is set, and only through a
        // descriptor of that folder itself.
        const int fd = ::open(prefix.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool set = ::fchmod(fd, 0700) == 0;
        // Saved because close may overwrite errno, which callers read after a false return.
        const int error = errno;
        ::close(fd);
        if (!set) {
            errno = error;
            return false;
        }
    }
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, FilePrivacy privacy, QString* errorString, struct stat* written)
{
    // The whole write counts as one change and asks before the folder is made, so a refused or
    // pretended one leaves the disk untouched.
    switch (fileChanges::ask()) {
    case fileChanges::Verdict::make: break;
    case fileChanges::Verdict::pretend:
        // Nothing written: what stands there is what the caller is told of.
        if (written && ::lstat(QFile::encodeName(path).constData(), written) != 0)
            *written = {};
        return true;
    case fileChanges::Verdict::refuse: return fail(errorString, QStringLiteral("cannot write ") + path);
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        const bool made = privacy == FilePrivacy::privateToUser ? makePrivateDirectory(folder) : QDir().mkpath(folder);
        if (!made)
            return fail(errorString, QStringLiteral("cannot create folder ") + folder);
    }

    const mode_t mode = privacy == FilePrivacy::privateToUser ? 0600 : 0644;
    const QString name = QFileInfo(path).fileName();
    // The temporary file sits in the target's folder because rename cannot cross file systems.
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.") + name + QLatin1String(kTemporaryInfix)) + "XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(errorString, QStringLiteral("cannot create temporary file"));
    // mkstemp makes 0600; a shared file is widened before any byte lands in it.
    if (::fchmod(fd, mode) != 0) {
        ::close(fd);
        ::unlink(temp.constData());
        return fail(errorString, QStringLiteral("cannot set mode"));
    }

    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write may take fewer bytes than offered, so each round continues where the last stopped.
    // Empty content skips the loop and produces an empty file.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            ::unlink(temp.constData());
            return fail(errorString, QStringLiteral("cannot write"));
        }
        data += n;
        left -= n;
    }
    if (::fsync(fd) != 0 || (written && ::fstat(fd, written) != 0) || ::close(fd) != 0) {
        ::unlink(temp.constData());
        return fail(errorString, QStringLiteral("cannot flush"));
    }
    // The target is untouched until this step. If it is a symbolic link, the link itself is
    // replaced, not the file it points to.
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        return fail(errorString, QStringLiteral("cannot replace ") + path);
    }
    // Flushes the folder entry so the rename can survive a crash. The content is already in place,
    // so a failure here is not reported.
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// Nothing means go ahead; a number is the result the caller returns at once, 0 for pretended and
// EIO for refused.
std::optional<int> fileChangeVerdict()
{
    switch (fileChanges::ask()) {
    case fileChanges::Verdict::make: return std::nullopt;
    case fileChanges::Verdict::pretend: return 0;
    case fileChanges::Verdict::refuse: return EIO;
    }
    return std::nullopt;
}

int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (const auto verdict = fileChangeVerdict())
        return *verdict;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Other errors, EEXIST among them, are final; only EINVAL leads to the check and plain rename
    // below.
    if (errno != EINVAL)
        return errno;
    // A file system without RENAME_NOREPLACE: the writers' lock keeps the name free meanwhile.
    struct stat info {};
    if (::lstat(to.constData(), &info) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

std::optional<QString> placeAside(const QString& path, const QString& infix, const std::function<int(const QByteArray&)>& place,
                                  QString* error)
{
    const QString base = path + infix
        + Scheduler::main().wallNow().toQDateTime().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // Starts as EEXIST so the loop is entered. place must return 0 or an errno value, as
    // renameNoReplace does; only EEXIST moves on to the next name, from base through base-2 up to
    // base-100.
    int result = EEXIST;
    for (int n = 1; n <= 100 && result == EEXIST; ++n) {
        const QString target = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        result = place(QFile::encodeName(target));
        if (result == 0)
            return target;
    }
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(result));
    return std::nullopt;
}

} // namespace orvo
