#pragma once

#include "Shared/HelperProtocol.h"

#include <QTemporaryDir>

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::test {

// The real orvo-helper, started the way systemd starts it: this process makes the listening socket
// and the daemon inherits it as descriptor 3 with LISTEN_FDS=1 and LISTEN_PID set to its own pid.
// It logs into its own folder and reads its configuration from a file written here.
class HelperDaemon {
public:
    explicit HelperDaemon(const std::string& configText = "subreaper=orvo-reaper\nsubreaper=systemd\n");
    // Stops the daemon with SIGTERM; a daemon that crashed or failed to stop cleanly fails the test.
    ~HelperDaemon();
    HelperDaemon(const HelperDaemon&) = delete;
    HelperDaemon& operator=(const HelperDaemon&) = delete;

    pid_t pid() const { return pid_; }
    std::string directory() const { return dir_.path().toStdString(); }
    std::string socketPath() const { return directory() + "/helper.sock"; }
    std::string logText() const;
    // Whether the daemon still runs (it has not exited or crashed).
    bool isRunning();
    // A new connection (SOCK_NONBLOCK among the flags: never waiting for the backlog); -1 with
    // errno when it cannot be made.
    int connect(int socketFlags = 0) const;

private:
    QTemporaryDir dir_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// One connection to the daemon.
class HelperConnection {
public:
    explicit HelperConnection(const HelperDaemon& daemon);
    ~HelperConnection();
    HelperConnection(const HelperConnection&) = delete;
    HelperConnection& operator=(const HelperConnection&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool send(std::string_view bytes);
    // The next reply line without its line feed; nothing at the end of the stream or after
    // timeoutMs without one.
    std::optional<std::string> readLine(int timeoutMs = 20000);
    // Whether the daemon closed (or reset) the connection without sending anything more.
    bool closedWithoutReply(int timeoutMs = 20000);
    // Sends one request and returns its parsed reply (a null Json when none came).
    helperprotocol::Json call(helperprotocol::Method method, const helperprotocol::Json& args = helperprotocol::Json::object());
    void close();

private:
    int fd_ = -1;
    std::string buffer_;
    std::int64_t nextId_ = 1;
};

// A child running the program with the arguments, returned once exec succeeded; -1 otherwise.
pid_t spawnProgram(const std::string& path, const std::vector<std::string>& arguments);
// /proc/<pid>/stat field 22, or 0.
std::uint64_t startTimeOf(pid_t pid);
// The highest pid the kernel hands out; pids above it name no process.
pid_t pidMax();

} // namespace orvo::test
