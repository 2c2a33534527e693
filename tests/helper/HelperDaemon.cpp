/*
 * Runs the real helper program as a child process for tests and talks to it over its Unix socket.
 * The constructor of HelperDaemon makes the listening socket itself and hands it over the way
 * systemd socket activation does, so clients can connect as soon as it returns. HelperConnection
 * then exchanges one JSON line per request and reply, and the daemon's destructor ends the child
 * and checks its exit status. Some free functions at the end start other programs and read process
 * facts from /proc.
 */
#include "HelperDaemon.h"

#include "ProcFs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace orvo::test {

namespace hp = helperprotocol;

namespace {

// The structure starts zeroed and at most size minus one bytes are copied, so the path stays
// terminated; a longer one is cut.
sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Decimal digits of a positive number into out (async-signal-safe); returns the end.
char* writeNumber(char* out, long value)
{
    char digits[24];
    int n = 0;
    // The digits come lowest first, 507 giving 7, 0, 5, and are then copied out backwards. The do
    // loop makes 0 come out as one digit.
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
    return out;
}

} // namespace

HelperDaemon::HelperDaemon(const std::string& configText)
{
    // Reachable by the unprivileged peers some tests connect as.
    ::chmod(directory().c_str(), 0755);
    const std::string config = directory() + "/helper.conf";
    // The temporary stream is closed at the end of the statement, so the configuration is complete
    // on disk before the child reads it.
    std::ofstream(config) << configText;
    ::chmod(config.c_str(), 0644);

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(socketPath());
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        // Returning here skips the fork; the destructor and isRunning() take a pid_ of 0 or less
        // to mean that there is no daemon.
        ADD_FAILURE() << "cannot make the listening socket: " << std::strerror(errno);
        return;
    }
    ::chmod(socketPath().c_str(), 0666);
    const int output = ::open((directory() + "/stderr.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);

    std::vector<std::string> arguments = {ORVO_HELPER, "--config", config, "--log-dir", directory() + "/log", "--netsample", ORVO_NETSAMPLE};
    // The pointers lead into arguments, which must not change from here until the fork.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    static char listenFds[] = "LISTEN_FDS=1";
    char listenPid[40] = "LISTEN_PID=";
    std::vector<char*> envp;
    // Inherited LISTEN_ variables are dropped, so that the child sees only the pair set here.
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, "LISTEN_", 7) != 0)
            envp.push_back(*variable);
    envp.push_back(listenFds);
    envp.push_back(listenPid);
    envp.push_back(nullptr);

    // Strings and vectors are prepared before the fork, as the child should make only
    // async-signal-safe calls before exec.
    pid_ = ::fork();
    if (pid_ == 0) {
        // Its own session and process group, as under systemd; it goes when the test goes.
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The variable must name the daemon's own pid, known only after the fork. The number goes
        // behind the 11 characters of "LISTEN_PID=", into a buffer envp already points to.
        // Descriptor 3 is where the protocol expects the socket; its flags are cleared because
        // dup2 onto the same number would leave close-on-exec set.
        writeNumber(listenPid + 11, long(::getpid()));
        ::dup2(listener, 3);
        ::fcntl(3, F_SETFD, 0);
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(listener);
    if (output >= 0)
        ::close(output);
}

// If the child has already ended, isRunning() has collected it and filled status_, so there must
// be no second wait. Either way the exit code has to be 0: a crash or an early failure fails the
// test and prints the daemon's output.
HelperDaemon::~HelperDaemon()
{
    if (pid_ <= 0)
        return;
    if (isRunning()) {
        ::kill(pid_, SIGTERM);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
    }
    EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0)
        << "the daemon ended with status " << status_ << "; its output:\n" << [this] {
               std::ifstream in(directory() + "/stderr.log");
               return std::string(std::istreambuf_iterator<char>(in), {});
           }();
}

// A child can be reaped only once, so exited_ remembers it and later calls no longer wait on a pid
// that may belong to another process.
bool HelperDaemon::isRunning()
{
    if (exited_ || pid_ <= 0)
        return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_)
        exited_ = true;
    return !exited_;
}

std::string HelperDaemon::logText() const
{
    std::ifstream in(directory() + "/log/helper.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The caller owns the returned descriptor. On failure the result is -1 and errno is that of the
// failed call, saved because close() may overwrite it.
int HelperDaemon::connect(int socketFlags) const
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0);
    const sockaddr_un address = addressOf(socketPath());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    errno = error;
    return -1;
}

HelperConnection::HelperConnection(const HelperDaemon& daemon) : fd_(daemon.connect()) {}

HelperConnection::~HelperConnection()
{
    close();
}

// Resetting fd_ makes a second call harmless, so a test may close early and leave the rest to the
// destructor.
void HelperConnection::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// Loops because a stream socket may take only part of the bytes. MSG_NOSIGNAL turns a closed peer
// into a false result instead of a SIGPIPE that would end the test program.
bool HelperConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// Bytes after the newline stay in buffer_: if "a\nb\n" arrives at once, the next call returns "b"
// without touching the socket. The timeout applies to each wait for data, not to the whole line.
std::optional<std::string> HelperConnection::readLine(int timeoutMs)
{
    for (;;) {
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        pollfd fd{fd_, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return std::nullopt;
        char chunk[1 << 16];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, std::size_t(n));
    }
}

// A reply byte, buffered or newly arrived, and a timeout both give false.
bool HelperConnection::closedWithoutReply(int timeoutMs)
{
    if (!buffer_.empty())
        return false;
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0)
        return false;
    char byte;
    // Closed with requests still unread on its side, the daemon's end resets the connection.
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Returns JSON null when sending or reading fails, when the line is not a JSON object, or when its
// id is not the one just sent.
hp::Json HelperConnection::call(hp::Method method, const hp::Json& args)
{
    const std::int64_t id = nextId_++;
    if (!send(hp::encodeRequest(id, method, args)))
        return nullptr;
    const auto line = readLine();
    if (!line)
        return nullptr;
    hp::Json reply = hp::Json::parse(*line, nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || reply.value("id", hp::Json()) != id)
        return nullptr;
    return reply;
}

// arguments must include argv[0], since path is not added to it. A successful child is the
// caller's to wait for.
pid_t spawnProgram(const std::string& path, const std::vector<std::string>& arguments)
{
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(path.c_str(), argv.data());
        const char failed = 1;
        [[maybe_unused]] auto ignored = ::write(status[1], &failed, 1);
        ::_exit(127);
    }
    ::close(status[1]);
    char byte;
    ssize_t n;
    // The pipe closes on a successful exec; a byte means it failed.
    while ((n = ::read(status[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    // The parent has closed its write end, so the read ends either with the failure byte or at end
    // of file. After a failed exec the child is collected here; a failed fork returns its -1
    // below.
    if (pid > 0 && n > 0) {
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// 0 stands for a process whose start time cannot be read.
std::uint64_t startTimeOf(pid_t pid)
{
    return helper::ProcFs().startTime(pid).value_or(0);
}

pid_t pidMax()
{
    std::ifstream in("/proc/sys/kernel/pid_max");
    // Kept as the answer if the file cannot be opened.
    long value = 4194304;
    in >> value;
    return pid_t(value);
}

} // namespace orvo::test
