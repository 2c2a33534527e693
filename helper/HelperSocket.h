#pragma once

#include <string>

namespace orvo::helper {

// The modes the socket unit gives the folder and the socket (DirectoryMode, SocketMode): every
// user reaches the socket, and the peer check decides who is served.
inline constexpr unsigned kSocketFolderMode = 0755;
inline constexpr unsigned kSocketMode = 0666;

// The socket unit's Backlog, and the helper's when it listens itself (the kernel caps it at
// net.core.somaxconn, 4096 by default). A flood of callers the helper refuses would need several
// times the helper's longest rest to fill a queue this long, so a caller it serves, queued behind
// them, is reached by its next pass.
inline constexpr int kListenBacklog = 4096;

// Listens on path when systemd did not hand over a socket (the helper started by hand). The folder
// and the socket get their modes explicitly, whatever the process's umask; a folder that is there
// already gets the folder mode when it is a real folder of this user's (root's), and is left as it
// is otherwise. The listening descriptor, or -1 with errno set.
int bindHelperSocket(const std::string& path);

} // namespace orvo::helper
