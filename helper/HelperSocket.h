#pragma once

#include <string>

namespace orvo::helper {

// The modes the socket unit gives the folder and the socket (DirectoryMode, SocketMode): every
// user reaches the socket, and the peer check decides who is served.
inline constexpr unsigned kSocketFolderMode = 0755;
inline constexpr unsigned kSocketMode = 0666;

// The socket unit's Backlog, and the helper's when it listens itself: long enough that a burst of
// callers the helper refuses does not fill it while the helper rests between two passes, short
// enough that a caller queued behind a full queue of them is answered well within its time-out.
inline constexpr int kListenBacklog = 512;

// Listens on path when systemd did not hand over a socket (the helper started by hand). The folder
// and the socket get their modes explicitly, whatever the process's umask; a folder that is there
// already gets the folder mode when it is a real folder of this user's (root's), and is refused
// (EPERM) when it is another user's or no folder; a link in its place is never followed. The
// listening descriptor, or -1 with errno set.
int bindHelperSocket(const std::string& path);

} // namespace orvo::helper
