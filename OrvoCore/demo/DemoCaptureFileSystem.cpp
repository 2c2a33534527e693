/*
 * Does the file work of demo captures below one allowed root. A path is first resolved and checked
 * against the root, then split into names, and the folders are opened one by one from "/" without
 * following links. The final step works on a name relative to the opened parent folder, so it acts
 * on the folder that was reached even if its path is renamed meanwhile. Links and paths outside
 * the root are thrown as containment violations, most other system failures as DemoPOSIXError with
 * the error number.
 */
#include "demo/DemoCaptureFileSystem.h"

#include "demo/DemoBatchCaptureRequest.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#ifndef RENAME_NOREPLACE
// For C library headers that don't define the flag; the value is the one the Linux kernel uses.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace orvo {

namespace {

// O_NOFOLLOW guards only the last part of a path. Each open below passes a single name, so it
// covers every folder on the way. O_CLOEXEC keeps the descriptors out of programs started
// meanwhile.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QByteArray encoded(const QString& name) { return QFile::encodeName(name); }

QString joined(const QString& parent, const QString& name)
{
    // The root already ends in a slash: "/" and "a" give "/a", while "/a" and "b" give "/a/b".
    return parent == QLatin1String("/") ? QLatin1Char('/') + name : parent + QLatin1Char('/') + name;
}

} // namespace

int demoRenameNoReplace(int fromDirectory, const char* fromName, int toDirectory, const char* toName)
{
    // Fails with EEXIST when the target name is taken, so nothing is overwritten. The result
    // follows renameat: 0, or -1 with errno set.
    if (::syscall(SYS_renameat2, fromDirectory, fromName, toDirectory, toName, RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL can mean that the file system lacks the flag, ENOSYS that the kernel lacks the call.
    // Other errors, EEXIST among them, are final.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // No exclusive rename here: a hard link fails on an existing name just the same.
    if (::linkat(fromDirectory, fromName, toDirectory, toName, 0) != 0)
        return -1;
    // Between link and unlink the file has both names. If the old one can't be removed, the new
    // one is taken back, so the move appears not to have happened.
    if (::unlinkat(fromDirectory, fromName, 0) != 0) {
        // The unlink that cleans up may overwrite errno, and the caller needs the first failure.
        const int saved = errno;
        ::unlinkat(toDirectory, toName, 0);
        errno = saved;
        return -1;
    }
    return 0;
}

// Owns one file descriptor and closes it on destruction. Declaring the moves rules out copies, so
// two objects can't close the same number; -1 means empty.
class DemoCaptureSecureFileSystem::Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        // The source is emptied before reset() runs, so moving an object onto itself keeps its
        // descriptor open.
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Descriptor() { reset(); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

bool demoCapturePathEntryExists(const QString& path)
{
    struct stat status {};
    // lstat looks at the entry itself, so a dangling link counts as existing. Any failure, not
    // just a missing entry, counts as absent.
    return ::lstat(encoded(path).constData(), &status) == 0;
}

DemoCapturePathContainment DemoCapturePathContainment::forRoot(const QString& canonicalRoot)
{
    // The root is tidied but its links are not resolved here. The caller must pass a resolved one,
    // because openRoot refuses links along it.
    return {QDir::cleanPath(canonicalRoot), resolveExistingPathSymlinks, demoCapturePathEntryExists, {}};
}

QString DemoCapturePathContainment::validatedPath(const QString& path, const QString& operation) const
{
    const QString requested = QDir::cleanPath(path);
    QString probe = requested;
    QStringList missing;
    // Only existing entries can be resolved, so this climbs to the nearest one and remembers the
    // names left behind. With just /r existing, /r/a/b.png ends with probe /r and missing a,
    // b.png.
    while (probe != QLatin1String("/") && !pathEntryExists(probe)) {
        const auto slash = probe.lastIndexOf(QLatin1Char('/'));
        missing.prepend(probe.mid(slash + 1));
        // A top-level name such as /a has its slash at 0, where left(0) would be empty; "/" ends
        // the loop instead.
        probe = slash <= 0 ? QStringLiteral("/") : probe.left(slash);
    }
    QString result = QDir::cleanPath(resolveSymlinks(probe));
    // The missing names go back onto the resolved folder. If /r/a is a link to /x and b.png is
    // missing, the result is /x/b.png, which the check below refuses for root /r.
    for (const QString& name : missing)
        result = joined(result, name);
    if (!demoPathIsInside(result, canonicalAllowedRoot))
        throw DemoBatchCaptureError::containment(result, canonicalAllowedRoot, operation);
    // The hook runs once the check has passed and before a caller opens any folder; it gets the
    // cleaned request, not the resolved path.
    if (afterValidation)
        afterValidation(requested, operation);
    return result;
}

QStringList DemoCapturePathContainment::relativeComponents(const QString& path, const QString& operation) const
{
    const QString result = validatedPath(path, operation);
    // An empty list stands for the root itself: createDirectory accepts that, openParent refuses
    // it.
    if (result == canonicalAllowedRoot)
        return {};
    // The closing slash keeps siblings apart: for root /r/out, the path /r/out2 doesn't start with
    // "/r/out/".
    const QString prefix = canonicalAllowedRoot == QLatin1String("/") ? QStringLiteral("/") : canonicalAllowedRoot + QLatin1Char('/');
    if (!result.startsWith(prefix))
        throw DemoBatchCaptureError::containment(result, canonicalAllowedRoot, operation);
    const QStringList pieces = result.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // openat would climb out of the opened folder on "..", so the names are checked once more
    // before use.
    for (const QString& piece : pieces)
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String(".."))
            throw DemoBatchCaptureError::containment(result, canonicalAllowedRoot, operation);
    return pieces;
}

namespace {

// One step down: open the folder `name` below `parent`, creating it (0700) when asked. -1 and
// errno on failure.
int openDirectoryStep(int parent, const QByteArray& name, bool createMissing)
{
    int fd = ::openat(parent, name.constData(), kDirectoryFlags);
    if (fd < 0 && errno == ENOENT && createMissing) {
        // EEXIST is accepted because something else may have made the entry since the first open.
        // The second open then decides whether it is a real folder.
        if (::mkdirat(parent, name.constData(), S_IRWXU) != 0 && errno != EEXIST)
            return -1;
        fd = ::openat(parent, name.constData(), kDirectoryFlags);
    }
    return fd;
}

// Opening a link with these flags fails with ELOOP or ENOTDIR. A plain file in a folder's place
// also gives ENOTDIR and is therefore reported as a containment violation too.
bool isLinkRefusal(int code) { return code == ELOOP || code == ENOTDIR; }

} // namespace

DemoCaptureSecureFileSystem::Descriptor DemoCaptureSecureFileSystem::openRoot(bool createMissing, const QString& operation) const
{
    const QString& root = containment_.canonicalAllowedRoot;
    // The walk starts at "/" so that the folders of the root path get the same link check as those
    // below it.
    Descriptor current(::open("/", kDirectoryFlags));
    if (current.get() < 0)
        throw DemoPOSIXError::fromErrno(QStringLiteral("/"), operation);
    for (const QString& name : root.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const int next = openDirectoryStep(current.get(), encoded(name), createMissing);
        if (next < 0) {
            // Saved at once, since building the error strings may change errno.
            const int code = errno;
            if (isLinkRefusal(code))
                throw DemoBatchCaptureError::containment(root, root, operation);
            throw DemoPOSIXError::fromCode(code, root, operation);
        }
        // Closes the parent; the child descriptor stays valid without it.
        current = Descriptor(next);
    }
    return current;
}

DemoCaptureSecureFileSystem::Descriptor DemoCaptureSecureFileSystem::openChain(const QStringList& components, bool createMissing,
                                                                               const QString& operation) const
{
    // The components must be single names as relativeComponents returns them, because a name
    // containing a slash would get past the check on each step.
    Descriptor current = openRoot(createMissing, operation);
    for (const QString& name : components) {
        const int next = openDirectoryStep(current.get(), encoded(name), createMissing);
        if (next < 0) {
            const int code = errno;
            if (isLinkRefusal(code))
                throw DemoBatchCaptureError::containment(name, containment_.canonicalAllowedRoot, operation);
            throw DemoPOSIXError::fromCode(code, name, operation);
        }
        current = Descriptor(next);
    }
    return current;
}

std::pair<DemoCaptureSecureFileSystem::Descriptor, QString> DemoCaptureSecureFileSystem::openParent(const QString& path,
                                                                                                   const QString& operation) const
{
    QStringList components = containment_.relativeComponents(path, operation);
    // The root has no name inside itself, so it can't be removed, written, moved or replaced
    // through this class.
    if (components.isEmpty())
        throw DemoBatchCaptureError::containment(QDir::cleanPath(path), containment_.canonicalAllowedRoot, operation);
    const QString name = components.takeLast();
    // For /r/out/en/a.png under root /r/out this opens en and returns it with "a.png". Missing
    // folders are not created here, so a missing parent throws with ENOENT.
    return {openChain(components, false, operation), name};
}

namespace {

// The entry's status without following a link; refusals and errors as the operations want them.
struct stat entryStatus(int parent, const QString& name, const QString& path, const QString& root, const QString& operation)
{
    struct stat status {};
    if (::fstatat(parent, encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return status;
    const int code = errno;
    if (code == ENOENT)
        throw DemoPOSIXError::missingPath(path);
    if (isLinkRefusal(code))
        throw DemoBatchCaptureError::containment(path, root, operation);
    throw DemoPOSIXError::fromCode(code, path, operation);
}

bool isLink(const struct stat& status) { return (status.st_mode & S_IFMT) == S_IFLNK; }

} // namespace

void DemoCaptureSecureFileSystem::createDirectory(const QString& path) const
{
    const QString operation = QStringLiteral("create directory");
    // Opening the chain creates what is missing, and the returned descriptor is closed at once. An
    // existing folder is no error.
    openChain(containment_.relativeComponents(path, operation), true, operation);
}

bool DemoCaptureSecureFileSystem::fileExists(const QString& path) const
{
    const QString operation = QStringLiteral("inspect path");
    std::pair<Descriptor, QString> parent;
    try {
        parent = openParent(path, operation);
    } catch (const DemoPOSIXError& e) {
        // Without its parent folder the file can't exist either, so the answer is false.
        // Containment violations have another type and pass this handler.
        if (e.code == ENOENT)
            return false;
        throw;
    }
    struct stat status {};
    if (::fstatat(parent.first.get(), encoded(parent.second).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        // A link is neither present nor absent: it throws, even when its target exists.
        if (isLink(status))
            throw DemoBatchCaptureError::containment(path, containment_.canonicalAllowedRoot, operation);
        return true;
    }
    const int code = errno;
    if (code == ENOENT)
        return false;
    if (isLinkRefusal(code))
        throw DemoBatchCaptureError::containment(path, containment_.canonicalAllowedRoot, operation);
    throw DemoPOSIXError::fromCode(code, path, operation);
}

void DemoCaptureSecureFileSystem::removeItem(const QString& path) const
{
    const QString operation = QStringLiteral("remove item");
    const auto [parent, name] = openParent(path, operation);
    struct stat status {};
    if (::fstatat(parent.get(), encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        const int code = errno;
        // An entry that is already gone counts as removed. A missing parent folder still throws,
        // from openParent.
        if (code == ENOENT)
            return;
        if (isLinkRefusal(code))
            throw DemoBatchCaptureError::containment(path, containment_.canonicalAllowedRoot, operation);
        throw DemoPOSIXError::fromCode(code, path, operation);
    }
    if (isLink(status))
        throw DemoBatchCaptureError::containment(path, containment_.canonicalAllowedRoot, operation);
    // With flags 0 this removes files but not folders; a folder fails and is thrown as a POSIX
    // error.
    if (::unlinkat(parent.get(), encoded(name).constData(), 0) != 0)
        throw DemoPOSIXError::fromErrno(path, operation);
}

void DemoCaptureSecureFileSystem::write(const QByteArray& data, const QString& path) const
{
    const QString operation = QStringLiteral("write file");
    const auto [parent, name] = openParent(path, operation);
    // O_EXCL makes an existing name fail with EEXIST, so write() only creates new files, readable
    // and writable by the owner alone. Changing an existing file takes a new one plus replaceItem.
    Descriptor file(::openat(parent.get(), encoded(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             S_IRUSR | S_IWUSR));
    if (file.get() < 0) {
        if (errno == ELOOP)
            throw DemoBatchCaptureError::containment(path, containment_.canonicalAllowedRoot, operation);
        throw DemoPOSIXError::fromErrno(path, operation);
    }
    qsizetype written = 0;
    while (written < data.size()) {
        // One call may take fewer bytes than asked: if 6 of 10 are written, the next round sends
        // the remaining 4 from offset 6.
        const ssize_t n = ::write(file.get(), data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero result sets no errno, so EIO is put in to keep an old value out of the
            // message.
            if (n == 0)
                errno = EIO;
            throw DemoPOSIXError::fromErrno(path, operation);
        }
        written += n;
    }
    // Returns only after the data has been flushed, so a late disk error is thrown here instead of
    // being lost.
    if (::fsync(file.get()) != 0)
        throw DemoPOSIXError::fromErrno(path, QStringLiteral("flush file"));
}

void DemoCaptureSecureFileSystem::moveItem(const QString& source, const QString& destination) const
{
    const QString& root = containment_.canonicalAllowedRoot;
    // Both parents are opened before any check, so the checks and the rename work on the same two
    // folders.
    const auto [from, fromName] = openParent(source, QStringLiteral("move source"));
    const auto [to, toName] = openParent(destination, QStringLiteral("move destination"));
    if (isLink(entryStatus(from.get(), fromName, source, root, QStringLiteral("move source"))))
        throw DemoBatchCaptureError::containment(source, root, QStringLiteral("move source"));
    struct stat status {};
    if (::fstatat(to.get(), encoded(toName).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (isLink(status))
            throw DemoBatchCaptureError::containment(destination, root, QStringLiteral("move destination"));
        // Gives a clear error for a name already taken. One that appears after this check is still
        // caught by the exclusive rename below.
        throw DemoPOSIXError::destinationExists(destination);
    }
    const int code = errno;
    if (isLinkRefusal(code))
        throw DemoBatchCaptureError::containment(destination, root, QStringLiteral("move destination"));
    // ENOENT is the wanted answer here: the destination name is free.
    if (code != ENOENT)
        throw DemoPOSIXError::fromCode(code, destination, QStringLiteral("move destination"));
    if (demoRenameNoReplace(from.get(), encoded(fromName).constData(), to.get(), encoded(toName).constData()) != 0)
        throw DemoPOSIXError::fromErrno(destination, QStringLiteral("move item"));
}

void DemoCaptureSecureFileSystem::replaceItem(const QString& replaced, const QString& replacement) const
{
    const QString& root = containment_.canonicalAllowedRoot;
    const auto [from, fromName] = openParent(replacement, QStringLiteral("replace source"));
    const auto [to, toName] = openParent(replaced, QStringLiteral("replace destination"));
    if (isLink(entryStatus(from.get(), fromName, replacement, root, QStringLiteral("replace source"))))
        throw DemoBatchCaptureError::containment(replacement, root, QStringLiteral("replace source"));
    // entryStatus throws for a missing entry, so both files must exist; moveItem is the one for a
    // new name.
    if (isLink(entryStatus(to.get(), toName, replaced, root, QStringLiteral("replace destination"))))
        throw DemoBatchCaptureError::containment(replaced, root, QStringLiteral("replace destination"));
    // renameat swaps the file in one step: a reader sees the old content or the new, and the
    // replacement's own name is gone afterwards.
    if (::renameat(from.get(), encoded(fromName).constData(), to.get(), encoded(toName).constData()) != 0)
        throw DemoPOSIXError::fromErrno(replaced, QStringLiteral("replace item"));
}

} // namespace orvo
