/*
 * Tells whether the program runs from a disk image or removable drive, finds a copy installed
 * elsewhere and prepares an environment for it. The volume found by startedFromVolume is what
 * findInstalledCopy avoids and environmentWithoutVolume strips. Paths are compared as cleaned
 * text; only findInstalledCopy resolves links.
 */
#include "appcore/InstalledCopyHandOff.h"

#include <QDir>
#include <QFileInfo>

namespace orvo::installedcopy {

namespace {

bool isInside(const QString& path, const QString& folder)
{
    // An empty folder would become the prefix "/" below and hold every absolute path.
    if (folder.isEmpty())
        return false;
    const QString root = QDir::cleanPath(folder);
    const QString cleaned = QDir::cleanPath(path);
    // The added slash keeps /media/usb2 out of /media/usb. The root already ends in one, and "//"
    // would match nothing.
    return cleaned == root || cleaned.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/'));
}

// Where the desktop mounts removable drives (udisks2 and older automounters).
bool isRemovableMount(const QString& mountPath)
{
    // Only mounts below these places count: /media/usb does, /media itself does not.
    for (const char* place : {"/media", "/run/media"})
        if (isInside(mountPath, QString::fromLatin1(place)) && QDir::cleanPath(mountPath) != QLatin1String(place))
            return true;
    return false;
}

} // namespace

std::optional<QString> startedFromVolume(const QString& executable, const QString& appImage, const QString& appDir,
                                         const std::vector<MountedVolume>& volumes)
{
    // A set appImage always yields a folder, without consulting the volume list: appDir if it
    // holds the program, else the program's own folder.
    if (!appImage.isEmpty()) {
        if (!appDir.isEmpty() && isInside(executable, appDir))
            return QDir::cleanPath(appDir);
        return QFileInfo(executable).absolutePath();
    }
    // The innermost volume that holds the program decides.
    const MountedVolume* holder = nullptr;
    // All matches are prefixes of one path, so the longest is the innermost: for /media/usb/app,
    // "/media/usb" wins over "/".
    for (const MountedVolume& volume : volumes)
        if (isInside(executable, volume.mountPath) && (!holder || volume.mountPath.size() > holder->mountPath.size()))
            holder = &volume;
    if (holder && (holder->isDiskImage || isRemovableMount(holder->mountPath)))
        return QDir::cleanPath(holder->mountPath);
    return std::nullopt;
}

std::optional<QString> findInstalledCopy(const QString& executable, const QString& volume, const QStringList& folders,
                                         const std::function<bool(const QString& path)>& isRunnable)
{
    const QFileInfo self(executable);
    const QString selfCanonical = self.canonicalFilePath();
    for (const QString& folder : folders) {
        // A relative entry would depend on the current directory.
        if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
            continue;
        const QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + self.fileName());
        if (isInside(candidate, volume))
            continue;
        const QFileInfo info(candidate);
        // Empty when the file does not exist.
        const QString canonical = info.canonicalFilePath();
        // A link into the volume, or this copy under another name, is no installed copy.
        if (canonical.isEmpty() || canonical == selfCanonical || isInside(canonical, volume))
            continue;
        // The resolved file is tested, but the path in the folder is returned, link or not.
        if (isRunnable(canonical))
            return candidate;
    }
    return std::nullopt;
}

// The order is the preference: PATH first, then the usual folders it lacks. Duplicates are found
// by exact text.
QStringList searchFolders(const QString& pathVariable, const QString& home)
{
    QStringList folders = pathVariable.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList usual{QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")};
    if (!home.isEmpty())
        usual.prepend(home + QStringLiteral("/.local/bin"));
    for (const QString& folder : usual)
        if (!folders.contains(folder))
            folders.append(folder);
    return folders;
}

QProcessEnvironment environmentWithoutVolume(QProcessEnvironment environment, const QString& volume)
{
    // These describe the running AppImage and would mislead the other copy.
    for (const char* name : {"APPIMAGE", "APPDIR", "ARGV0", "OWD"})
        environment.remove(QString::fromLatin1(name));
    for (const char* name : {"PATH", "LD_LIBRARY_PATH", "QT_PLUGIN_PATH", "QML2_IMPORT_PATH", "QML_IMPORT_PATH", "XDG_DATA_DIRS"}) {
        const QString key = QString::fromLatin1(name);
        if (!environment.contains(key))
            continue;
        QStringList kept;
        // With volume /tmp/m, "/tmp/m/bin:/usr/bin" becomes "/usr/bin". Empty entries go too,
        // since in PATH they mean the current directory.
        for (const QString& entry : environment.value(key).split(QLatin1Char(':')))
            if (!entry.isEmpty() && !isInside(entry, volume))
                kept.append(entry);
        // A list with nothing left is unset, not passed on as an empty value.
        if (kept.isEmpty())
            environment.remove(key);
        else
            environment.insert(key, kept.join(QLatin1Char(':')));
    }
    return environment;
}

} // namespace orvo::installedcopy
