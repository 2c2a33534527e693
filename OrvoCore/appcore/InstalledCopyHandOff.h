#pragma once

#include "platform/VolumeMounts.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace orvo {

// A copy started from an AppImage or from a removable volume, while Orvo is also installed, starts
// the installed copy and ends: settings, lock and helper belong to the installed one, and the
// volume can go (it is never unmounted here: it may be the user's own drive, and an AppImage
// unmounts itself once its program ends).
namespace installedcopy {

// The folder this copy runs from when that is an AppImage's mount (`appDir`, or the program's folder
// when the AppImage set `appImage` only) or a volume that is removable or a disk image; none for
// an installed copy.
std::optional<QString> startedFromVolume(const QString& executable, const QString& appImage, const QString& appDir,
                                         const std::vector<MountedVolume>& volumes);

// The first program named like this one in the folders that is not this copy (nor any file under
// the volume) and can be run; none when Orvo is not installed.
std::optional<QString> findInstalledCopy(const QString& executable, const QString& volume, const QStringList& folders,
                                         const std::function<bool(const QString& path)>& isRunnable);

// Where an installed copy is looked for: the search path, then the usual install folders.
QStringList searchFolders(const QString& pathVariable, const QString& home);

// The environment handed to the installed copy: without the AppImage's variables, and without
// any search path entry inside the volume (its libraries and plugins are not the installed copy's).
QProcessEnvironment environmentWithoutVolume(QProcessEnvironment environment, const QString& volume);

} // namespace installedcopy
} // namespace orvo
