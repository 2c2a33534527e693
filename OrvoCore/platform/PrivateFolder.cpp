/*
 * Opens, creates or inspects a chain of private folders below a base that belongs to the user.
 * split() decides which part of a path is the user's and which names are Orvo's own.
 * openPrivateFolder() then walks those names one at a time, each opened relative to the descriptor
 * of the folder before it, while privateFolderProblem() walks the same names with lstat and
 * changes nothing. Failures of the opening walk leave through refuse(), which sets the message and
 * errno together.
 */
#include "platform/PrivateFolder.h"

#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

int refuse(QString* error, int code, const QString& text)
{
    // The text is stored first and errno set last, so nothing done for the message can overwrite
    // the code the caller reads.
    if (error)
        *error = text;
    errno = code;
    return -1;
}

QString systemError(const QString& path, int code) { return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code)); }

// One of Orvo's folders below parent: opened without following a link, made when missing, checked
// to be this user's and set to 0700.
int openOwnStep(int parent, const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    int fd = ::openat(parent, name.constData(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        // EEXIST means another process made the entry after the first open; the second open and
        // the checks below then judge it like one found there.
        if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST)
            return refuse(error, errno, systemError(path, errno));
        fd = ::openat(parent, name.constData(), kFolderFlags | O_NOFOLLOW);
    }
    if (fd < 0) {
        const int code = errno;
        // The errno of the failed open need not tell a link from a plain file, so the entry itself
        // is looked at; the open's code was saved because fstatat may change errno.
        struct stat entry {};
        if (::fstatat(parent, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))
            return refuse(error, ELOOP, path + QStringLiteral(" is a symbolic link; Orvo does not follow links in its own folders"));
        if (code == ENOTDIR)
            return refuse(error, code, path + QStringLiteral(" is not a folder"));
        return refuse(error, code, systemError(path, code));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return refuse(error, code, systemError(path, code));
    }
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        return refuse(error, EPERM, path + QStringLiteral(" belongs to another user"));
    }
    // The mask takes in the setuid, setgid and sticky bits, so 0755 and 02700 are both reset to
    // 0700, while a folder already at 0700 is left untouched.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        const int code = errno;
        ::close(fd);
        return refuse(error, code, systemError(path, code));
    }
    return fd;
}

// Where the user's part of path ends, and the names of Orvo's own folders below it.
struct Split {
    QString start;
    QStringList own;
};

Split split(const QString& path, const QString& userBase)
{
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString base = userBase.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(userBase).absoluteFilePath());
    // The added slash keeps a sibling from matching: with base /home/u/data, /home/u/data2 is not
    // below it. A path equal to the base is not below it either, so its last folder counts as own.
    const bool below = !base.isEmpty() && base != target && target.startsWith(base == QLatin1String("/") ? base : base + QLatin1Char('/'));
    const QString start = below ? base : QFileInfo(target).path();
    // With base /home/u/data, the target /home/u/data/orvo/backups gives start /home/u/data and
    // own {orvo, backups}. A target of / leaves own empty.
    return {start, target.mid(start.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)};
}

QString joined(const QString& parent, const QString& name)
{
    return parent == QLatin1String("/") ? QLatin1Char('/') + name : parent + QLatin1Char('/') + name;
}

} // namespace

std::optional<QString> privateFolderProblem(const QString& path, const QString& userBase)
{
    const auto [start, own] = split(path, userBase);
    QString reached = start;
    for (const QString& name : own) {
        reached = joined(reached, name);
        struct stat info {};
        // A missing folder ends the walk without a problem, since nothing can exist below it yet.
        if (::lstat(QFile::encodeName(reached).constData(), &info) != 0)
            return errno == ENOENT ? std::nullopt : std::optional<QString>(systemError(reached, errno));
        if (S_ISLNK(info.st_mode))
            return reached + QStringLiteral(" is a symbolic link; Orvo does not follow links in its own folders");
        if (!S_ISDIR(info.st_mode))
            return reached + QStringLiteral(" is not a folder");
        if (info.st_uid != ::geteuid())
            return reached + QStringLiteral(" belongs to another user");
    }
    return std::nullopt;
}

int openPrivateFolder(const QString& path, const QString& userBase, QString* error)
{
    const auto [start, own] = split(path, userBase);
    // Reached when the path cleans to /, which has no last name to treat as own.
    if (own.isEmpty())
        return refuse(error, EINVAL, path + QStringLiteral(" names no folder of Orvo's own"));

    if (!QFileInfo(start).isDir() && !makePrivateDirectory(start))
        return refuse(error, errno ? errno : EIO, systemError(start, errno ? errno : EIO));
    int current = ::open(QFile::encodeName(start).constData(), kFolderFlags);
    if (current < 0)
        return refuse(error, errno, systemError(start, errno));
    QString reached = start;
    for (const QString& name : own) {
        reached = joined(reached, name);
        const int next = openOwnStep(current, reached, error);
        // Saved before the parent is closed, because close may change errno and the caller is
        // promised the step's code.
        const int code = errno;
        ::close(current);
        if (next < 0) {
            errno = code;
            return -1;
        }
        current = next;
    }
    return current;
}

bool ensurePrivateFolder(const QString& path, const QString& userBase, QString* error)
{
    const int fd = openPrivateFolder(path, userBase, error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace orvo
