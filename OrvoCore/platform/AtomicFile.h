#pragma once

#include <QByteArray>
#include <QString>

namespace orvo {

// Private files are 0600, private folders 0700.
enum class FilePrivacy { privateToUser, shared };

// Writes bytes to path so that a reader, or a crash at any moment, sees the old content or the new,
// never a mix: a temporary file in the same folder, fsync, rename, fsync of the folder. The file is
// created with its final mode before any byte is written. Missing folders are created (0700 when
// private). Returns false, with errorString set, on any failure; the old file then stays.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, FilePrivacy privacy = FilePrivacy::privateToUser,
                         QString* errorString = nullptr);

// Creates the folder and its missing parents; the last component gets mode 0700.
bool makePrivateDirectory(const QString& path);

} // namespace orvo
