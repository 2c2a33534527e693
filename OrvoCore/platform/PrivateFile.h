#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace orvo {

// Opening a file in one of Orvo's own folders. Whatever stands at the path, the open never follows
// a symbolic link there, never blocks (a FIFO would wait for a writer), never acquires a
// controlling terminal, and hands back only a regular file.

// Opens with the given flags (O_RDONLY, O_RDWR | O_CREAT, ...) plus O_NOFOLLOW, O_CLOEXEC,
// O_NONBLOCK and O_NOCTTY. Returns the descriptor, or -1 with *error saying why.
int openPrivateFile(const QString& path, int flags, mode_t mode = 0600, QString* error = nullptr);

struct PrivateFileRead {
    enum class Status {
        ok,
        missing,      // nothing at the path
        symlink,      // a symbolic link, not followed
        directory,
        notRegular,   // a FIFO, socket or device
        tooLarge,     // more than the caller's cap
        failed,       // could not be opened or read (permissions, I/O, no descriptors)
    };
    Status status = Status::failed;
    QByteArray bytes;  // when ok
    QString error;     // when not ok: what was wrong, for a log line
    bool ok() const { return status == Status::ok; }
};

// The whole content of a regular file of at most maxBytes bytes. With narrowTo, a file of this
// user's found with permissions beyond those bits (another program's 0666, say) is narrowed to them
// through the descriptor it is read from.
PrivateFileRead readPrivateFile(const QString& path, qint64 maxBytes, mode_t narrowTo = 0);

} // namespace orvo
