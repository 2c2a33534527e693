/*
 * Tells whether a video device is held open by walking a /proc tree in two nested loops: the outer
 * one goes through the numeric process folders of one user, the inner one through the descriptor
 * links of each. Nothing is remembered between calls, and the first matching link ends the walk.
 * Folders and links that cannot be read are skipped, so false means only that no such link was
 * seen.
 */
#include "platform/proc/ProcCameraMonitor.h"

#include "platform/Logging.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace orvo {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool isNumber(const char* name)
{
    if (!*name)
        return false;
    for (; *name; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name)))
            return false;
    }
    return true;
}

// The descriptor folder of one process, opened relative to the /proc folder so that a process
// that ends meanwhile simply fails to open.
Dir openDescriptors(int procFd, const char* pid)
{
    const QByteArray path = QByteArray(pid) + "/fd";
    const int fd = ::openat(procFd, path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // On success the DIR owns fd and closedir closes it; on failure fd is still ours to close.
    DIR* dir = ::fdopendir(fd);
    if (!dir)
        ::close(fd);
    return Dir(dir);
}

} // namespace

ProcCameraMonitor::ProcCameraMonitor(QString procRoot, uid_t uid) : procRoot_(QFile::encodeName(procRoot)), uid_(uid) {}

bool ProcCameraMonitor::isVideoDevice(const QByteArray& target)
{
    static constexpr char kPrefix[] = "/dev/video";
    constexpr qsizetype kPrefixLength = sizeof(kPrefix) - 1;
    // The bare prefix is refused here because the digit loop would accept an empty number:
    // /dev/video0 passes, /dev/video and /dev/video0x do not.
    if (!target.startsWith(kPrefix) || target.size() == kPrefixLength)
        return false;
    for (qsizetype i = kPrefixLength; i < target.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(target[i])))
            return false;
    }
    return true;
}

bool ProcCameraMonitor::isCameraInUse()
{
    Dir proc(::opendir(procRoot_.constData()));
    if (!proc)
        return false;
    const int procFd = ::dirfd(proc.get());
    while (const dirent* process = ::readdir(proc.get())) {
        if (!isNumber(process->d_name))
            continue;
        struct stat owner {};
        // A process that ended since readdir returned its name fails this call and is skipped like
        // a foreign one.
        if (::fstatat(procFd, process->d_name, &owner, 0) != 0 || owner.st_uid != uid_)
            continue;
        Dir descriptors = openDescriptors(procFd, process->d_name);
        if (!descriptors)
            continue;
        const int descriptorsFd = ::dirfd(descriptors.get());
        while (const dirent* descriptor = ::readdir(descriptors.get())) {
            if (!isNumber(descriptor->d_name))
                continue;
            char target[64];
            // readlinkat adds no terminator and cuts a long target silently, so a completely
            // filled buffer may hold a partial path; at most 63 bytes are accepted.
            const ssize_t length = ::readlinkat(descriptorsFd, descriptor->d_name, target, sizeof target);
            // A longer target is no device node of ours.
            if (length <= 0 || length == ssize_t(sizeof target))
                continue;
            const QByteArray link(target, length);
            if (isVideoDevice(link)) {
                qCDebug(log::cameraMonitor(), "active camera found: %s (pid %s)", link.constData(), process->d_name);
                return true;
            }
        }
    }
    return false;
}

} // namespace orvo
