// The privileged helper through its socket: one getVersion round trip, and one full process scan
// with at least 1000 more processes on the machine (sleeping children started here), next to
// `ps -eo pid,ppid,pgid,stat,comm` listing the same table. The helper runs unprivileged here; it
// is started the way systemd starts it, on a listening socket passed as descriptor 3.

#include "BenchMain.h"
#include "Shared/HelperProtocol.h"
#include "Shared/ProcessCount.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace hp = orvo::helperprotocol;

constexpr int kSleepers = 1000;

class Fixture {
public:
    Fixture()
    {
        char pattern[] = "/tmp/orvo-bench-helper-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        for (int i = 0; i < kSleepers; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::execl("/bin/sleep", "sleep", "600", nullptr);
                ::_exit(127);
            }
            sleepers_.push_back(pid);
        }
        const std::string path = directory_ + "/helper.sock";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 16);
        std::vector<std::string> arguments = {ORVO_HELPER, "--config", directory_ + "/none.conf", "--log-dir", directory_ + "/log",
                                              "--netsample", ORVO_NETSAMPLE};
        daemon_ = ::fork();
        if (daemon_ == 0) {
            ::dup2(listener, 3);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::setenv("LISTEN_FDS", "1", 1);
            ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
            std::vector<char*> argv;
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(listener);
        address_ = address;
        connect();
    }

    ~Fixture()
    {
        ::close(fd_);
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
        for (const pid_t pid : sleepers_)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : sleepers_)
            ::waitpid(pid, nullptr, 0);
        std::system(("rm -rf '" + directory_ + "'").c_str());
    }

    // One request and its whole reply line; the reply's length. The helper closes a connection
    // after its request limit, so a closed one is opened again, as a client does.
    std::size_t call(hp::Method method)
    {
        if (const std::size_t length = callOnce(method))
            return length;
        connect();
        return callOnce(method);
    }

private:
    void connect()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0)
            std::fprintf(stderr, "bench_helper: cannot connect to the helper\n");
    }

    std::size_t callOnce(hp::Method method)
    {
        const std::string request = hp::encodeRequest(++id_, method);
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return 0;
        std::size_t length = 0;
        char chunk[1 << 16];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return 0;
            length += std::size_t(n);
            if (chunk[n - 1] == '\n')
                return length;
        }
    }

    sockaddr_un address_{};
    std::string directory_;
    std::vector<pid_t> sleepers_;
    pid_t daemon_ = -1;
    int fd_ = -1;
    std::int64_t id_ = 0;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_HelperGetVersionRoundTrip(benchmark::State& state)
{
    auto& helper = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(helper.call(hp::Method::getVersion));
}
BENCHMARK(BM_HelperGetVersionRoundTrip)->UseRealTime();

void BM_HelperScanSystemProcesses(benchmark::State& state)
{
    auto& helper = fixture();
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = helper.call(hp::Method::scanSystemProcesses);
    state.counters["reply_bytes"] = double(bytes);
    state.counters["processes"] = double(orvo::procProcessCount());
}
BENCHMARK(BM_HelperScanSystemProcesses)->UseRealTime()->Unit(benchmark::kMillisecond);

// ps started, run to its end and reaped, its output thrown away: what a scan by ps costs a caller.
void BM_PsProcessTable(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::execlp("ps", "ps", "-eo", "pid,ppid,pgid,stat,comm", nullptr);
            ::_exit(127);
        }
        ::waitpid(pid, nullptr, 0);
    }
    state.counters["processes"] = double(orvo::procProcessCount());
}
BENCHMARK(BM_PsProcessTable)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return orvo::bench::runBenchmarks(argc, argv);
}
