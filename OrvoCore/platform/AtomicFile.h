#pragma once

#include <QByteArray>
#include <QString>

namespace orvo {

// Private files are 0600, private folders 0700.
enum class FilePrivacy { privateToUser, shared };

// Writes bytes to path so that a reader, or a crash at any moment, sees the old content or the new,
// never a mix: a temporary file in the same folder, fsync, rename, fsync of the folder. The file is
// created with its final mode before any byte is written. Missing folders are created (0700 when
// private). The rename replaces a symbolic link at path rather than following it; a folder at path
// is never replaced. Returns false, with errorString set, on any failure; the old file then stays.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, FilePrivacy privacy = FilePrivacy::privateToUser,
                         QString* errorString = nullptr);

// Whether name is that of a temporary file writeFileAtomically makes for a file named targetName:
// ".<targetName>.orvo-tmp-" and six letters or digits. Only we make such names, so one found under
// the writers' lock was left by a writer that died, and may be removed.
bool isTemporaryFileNameFor(const QString& name, const QString& targetName);

// Creates the folder and every missing parent with mode 0700, as applications are to make their
// folders under the XDG base directories. A folder that already exists keeps its mode.
bool makePrivateDirectory(const QString& path);

} // namespace orvo
