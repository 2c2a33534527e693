/*
 * Opens and reads files while refusing whatever is not a regular file. openChecked does the open
 * and the type check for both public functions; a refusal travels as an Opened with fd -1, a
 * status and a text. openPrivateFile passes on the descriptor and the text, while readPrivateFile
 * also keeps the status and adds the size cap and the narrowing of permissions.
 */
#include "platform/PrivateFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {

namespace {

using Status = PrivateFileRead::Status;

struct Opened {
    int fd = -1;
    Status status = Status::failed;
    QString error;
};

Opened refused(Status status, const QString& error) { return {-1, status, error}; }

Opened refusedType(const QString& path, mode_t mode)
{
    if (S_ISLNK(mode))
        return refused(Status::symlink, path + QStringLiteral(" is a symbolic link"));
    if (S_ISDIR(mode))
        return refused(Status::directory, path + QStringLiteral(" is a directory"));
    const QString what = S_ISFIFO(mode) ? QStringLiteral("a FIFO")
                         : S_ISSOCK(mode) ? QStringLiteral("a socket")
                         : (S_ISCHR(mode) || S_ISBLK(mode)) ? QStringLiteral("a device")
                                                             : QStringLiteral("not a regular file");
    return refused(Status::notRegular, path + QStringLiteral(" is ") + what);
}

Opened failure(const QString& path, int error)
{
    return refused(error == ENOENT ? Status::missing : Status::failed,
                   path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

Opened openChecked(const QString& path, int flags, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) {
        // Saved first because lstat may overwrite errno. A link fails to open with ELOOP, and
        // lstat then turns that into Status::symlink; for a missing path lstat fails too, and the
        // saved ENOENT gives Status::missing.
        const int error = errno;
        // ELOOP, EISDIR or ENXIO say little; what stands there says what was refused.
        struct stat info {};
        if (::lstat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode))
            return refusedType(path, info.st_mode);
        return failure(path, error);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(path, error);
    }
    // A successful open is not enough: a directory opens with O_RDONLY, and a FIFO does under
    // O_NONBLOCK. Checking the descriptor rather than the path means the file checked is the one
    // used.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return refusedType(path, info.st_mode);
    }
    return {fd, Status::ok, {}};
}

} // namespace

// The caller owns the returned descriptor and must close it. *error is left alone on success.
int openPrivateFile(const QString& path, int flags, mode_t mode, QString* error)
{
    Opened opened = openChecked(path, flags, mode);
    if (opened.fd < 0 && error)
        *error = opened.error;
    return opened.fd;
}

PrivateFileRead readPrivateFile(const QString& path, qint64 maxBytes, mode_t narrowTo)
{
    PrivateFileRead result;
    const Opened opened = openChecked(path, O_RDONLY, 0);
    if (opened.fd < 0) {
        result.status = opened.status;
        result.error = opened.error;
        return result;
    }
    const auto tooLarge = [&] {
        result.status = Status::tooLarge;
        result.error = path + QStringLiteral(" is larger than ") + QString::number(maxBytes) + QStringLiteral(" bytes");
    };
    struct stat info {};
    const bool known = ::fstat(opened.fd, &info) == 0;
    // This only takes bits away: 0666 with narrowTo 0600 has 0066 too many and becomes 0600, while
    // 0400 has none and stays. Another user's file is left as it is, and a failed fchmod does not
    // stop the read.
    if (known && narrowTo != 0 && info.st_uid == ::geteuid() && (info.st_mode & 07777 & ~narrowTo) != 0)
        ::fchmod(opened.fd, info.st_mode & 07777 & narrowTo);
    if (known && info.st_size > maxBytes) {
        ::close(opened.fd);
        tooLarge();
        return result;
    }
    // The size is only a hint: the file may grow while it is read, so the cap is checked on the bytes.
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size) + 1);
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(opened.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(opened.fd);
            result.error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
            return result;
        }
        if (n == 0)
            break;
        // Checked before appending, so bytes never outgrows the cap; with maxBytes 100, a file of
        // 100 bytes passes and one of 101 is refused.
        if (bytes.size() + n > maxBytes) {
            ::close(opened.fd);
            tooLarge();
            return result;
        }
        bytes.append(chunk, qsizetype(n));
    }
    ::close(opened.fd);
    result.status = Status::ok;
    result.bytes = std::move(bytes);
    return result;
}

} // namespace orvo
