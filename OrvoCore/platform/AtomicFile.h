#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <sys/stat.h>

namespace orvo {

// Private files are 0600, private folders 0700.
enum class FilePrivacy { privateToUser, shared };

// Writes bytes to path so that a reader, or a crash at any moment, sees the old content or the new,
// never a mix: a temporary file in the same folder, fsync, rename, fsync of the folder. The file is
// created with its final mode before any byte is written. Missing folders are created (0700 when
// private). The rename replaces a symbolic link at path rather than following it; a folder at path
// is never replaced. Returns false, with errorString set, on any failure; the old file then stays.
// `written` receives the status of the file as written, taken before it was renamed into place: what
// stands at path may already be another program's by the time the call returns.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, FilePrivacy privacy = FilePrivacy::privateToUser,
                         QString* errorString = nullptr, struct stat* written = nullptr);

// The file-change seam's answer as the result of a change: none when the change is to be made, 0
// when it is to be pretended, EIO when it is refused.
std::optional<int> fileChangeVerdict();

// Renames without replacing what is at `to`: 0, EEXIST when something is there, or an errno.
int renameNoReplace(const QByteArray& from, const QByteArray& to);

// Finds a free sibling name "<path><infix><UTC time>" ("-2", "-3"... after it when taken) and has
// place() put something there; the name, or none with error set. place() answers 0, EEXIST when
// the name is taken, or an errno.
std::optional<QString> placeAside(const QString& path, const QString& infix, const std::function<int(const QByteArray&)>& place,
                                  QString* error);

// Whether name is that of a temporary file writeFileAtomically makes for a file named targetName:
// ".<targetName>.orvo-tmp-" and six letters or digits. Only we make such names, so one found under
// the writers' lock was left by a writer that died, and may be removed.
bool isTemporaryFileNameFor(const QString& name, const QString& targetName);

// Creates the folder and every missing parent with mode 0700, as applications are to make their
// folders under the XDG base directories. A folder that already exists keeps its mode.
bool makePrivateDirectory(const QString& path);

// A seam for tests: the process's changes to its files fail, or stop landing, from a chosen one on,
// leaving the files as a full disk, or a crash at that moment, would. Every write, rename and
// removal of a file in Orvo's folders asks it first; unarmed, every change is made.
namespace fileChanges {
enum class Fault { fail, stop };
// The next `landing` changes are made; every later one fails (fail) or is not made although it
// reports success, as if the process had died after the last change that landed (stop).
void injectFault(Fault fault, long landing);
void clearFault();
// The changes asked for since the fault was injected or cleared.
long counted();
// Whether a stop has been reached: nothing lands any more.
bool stopped();
enum class Verdict { make, pretend, refuse };
// What the caller does with the change it is about to make: make it, report it made without
// making it, or fail it (errno is EIO then).
Verdict ask();
} // namespace fileChanges

} // namespace orvo
