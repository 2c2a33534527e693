#include "platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {

namespace {

bool fail(QString* errorString, const QString& what)
{
    if (errorString)
        *errorString = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace

bool makePrivateDirectory(const QString& path)
{
    QFileInfo info(path);
    if (info.isDir())
        return true;
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, FilePrivacy privacy, QString* errorString)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        const bool made = privacy == FilePrivacy::privateToUser ? makePrivateDirectory(folder) : QDir().mkpath(folder);
        if (!made)
            return fail(errorString, QStringLiteral("cannot create folder ") + folder);
    }

    const mode_t mode = privacy == FilePrivacy::privateToUser ? 0600 : 0644;
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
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
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temp.constData());
        return fail(errorString, QStringLiteral("cannot flush"));
    }
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        return fail(errorString, QStringLiteral("cannot replace ") + path);
    }
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace orvo
