#include "HelperSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvo::helper {

namespace {

// mkdir takes its mode through the umask (027 in the helper: 0750, and every user is refused), so
// the mode is set again on the folder itself, opened without following a link. Only a folder of
// the helper's own user is taken: in one that another user may write, the socket's name could be
// made a link between the bind and the mode, and a root helper would open that link's target to
// every user. A descriptor of the folder, or -1 with errno set.
int prepareFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), kSocketFolderMode) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        error = EPERM;
    else if ((info.st_mode & 07777) != kSocketFolderMode && ::fchmod(fd, kSocketFolderMode) != 0)
        error = errno;
    if (error == 0)
        return fd;
    ::close(fd);
    errno = error;
    return -1;
}

} // namespace

int bindHelperSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The root folder and the working folder are taken as they are; any other is prepared.
    const int folderFD = slash != std::string::npos && slash > 0 ? prepareFolder(folder) : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFD < 0)
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        ::close(folderFD);
        errno = error;
        return -1;
    }
    ::unlinkat(folderFD, name.c_str(), 0);
    // The mode is set through the checked folder, on the socket itself and never through a link.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::fchmodat(folderFD, name.c_str(), kSocketMode, AT_SYMLINK_NOFOLLOW) != 0 || ::listen(fd, kListenBacklog) != 0) {
        const int error = errno;
        ::close(fd);
        ::close(folderFD);
        errno = error;
        return -1;
    }
    ::close(folderFD);
    return fd;
}

} // namespace orvo::helper
