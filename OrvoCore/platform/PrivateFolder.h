#pragma once

#include <QString>

#include <optional>

namespace orvo {

// Orvo's own folders (its data folder, the socket folder, the backups) below a folder of the user's
// (the data home, the configuration home). That base and the folders above it are the user's: they
// may be links (a home on another disk) and are made 0700 when missing. The folders below the base
// are Orvo's own: a link there is refused, never followed, as is a folder of another user or
// anything that is no folder; each is made when missing and set to 0700 through its own descriptor,
// also when it was found wider. A path that is not below the base has only its last folder as Orvo's.

// A descriptor (O_RDONLY | O_DIRECTORY | O_CLOEXEC) of the folder at path, or -1 with errno set and
// *error saying what was refused.
int openPrivateFolder(const QString& path, const QString& userBase, QString* error = nullptr);

// The same, for callers that only need the folder to be there and private.
bool ensurePrivateFolder(const QString& path, const QString& userBase, QString* error = nullptr);

// Why the folder at path cannot be read as Orvo's own (a link, another user's, no folder), found
// without making or changing anything; nothing when it can, or when it is not there yet.
std::optional<QString> privateFolderProblem(const QString& path, const QString& userBase);

} // namespace orvo
