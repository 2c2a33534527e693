// orvo-helper: the privileged helper daemon. Runs as root under systemd, which hands it the
// listening socket (/run/orvo/helper.sock); it answers one JSON request per line from the users the
// installation allows. Without a socket from systemd it binds --socket itself.

#include "HelperConfig.h"
#include "HelperLog.h"
#include "HelperServer.h"
#include "HelperService.h"
#include "HelperSocket.h"
#include "MonotonicClock.h"
#include "NetworkSampler.h"
#include "PerformanceCounters.h"
#include "ProcFs.h"
#include "Shared/DistributionIdentity.h"
#include "Shared/HelperInstallation.h"
#include "Shared/PrivilegedHelperBoundary.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace orvo;
using namespace orvo::helper;

// Descriptors handed over by systemd start at 3, right after stdin, stdout and stderr.
constexpr int kSystemdFirstFd = 3;

// The defaults hold until parseOptions overwrites them. procRoot has no command-line option, so it
// stays at /proc.
struct Options {
    std::string config = HelperConfig::kDefaultPath;
    std::string logDirectory = HelperLog::kDefaultDirectory;
    std::string netsample = helperinstallation::kNetsamplePath;
    std::string socket = PrivilegedHelperBoundary::helperSocketPath;
    std::string procRoot = "/proc";
};

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: orvo-helper [--config FILE] [--log-dir DIR] [--netsample PROGRAM] [--socket PATH]\n"
                 "  serves the Orvo helper protocol on the socket systemd passes (LISTEN_FDS), else on PATH\n"
                 "  (default %s); config default %s, log folder default %s\n",
                 PrivilegedHelperBoundary::helperSocketPath, HelperConfig::kDefaultPath, HelperLog::kDefaultDirectory);
}

// Reads strict option and value pairs. An unknown option, a missing value or an empty one returns
// false, which main turns into the usage text and status 2. A repeated option keeps its last
// value.
bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            usage(stdout);
            std::exit(0);
        }
        if (i + 1 >= argc)
            return false;
        // The argument after an option is consumed as its value whatever it looks like, so
        // "--config --help" names a file called "--help" and prints no help.
        const std::string value = argv[++i];
        if (value.empty())
            return false;
        if (argument == "--config")
            options.config = value;
        else if (argument == "--log-dir")
            options.logDirectory = value;
        else if (argument == "--netsample")
            options.netsample = value;
        else if (argument == "--socket")
            options.socket = value;
        else
            return false;
    }
    return true;
}

// The first descriptor systemd passed to this very process, else -1. The variables are removed so
// that no child takes them for its own.
int socketFromSystemd()
{
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    int result = -1;
    // LISTEN_PID must match our own pid, since a process can inherit these variables from a parent
    // they were meant for. With LISTEN_FDS=2 only descriptor 3 is used.
    if (pid && fds && std::strtol(pid, nullptr, 10) == long(::getpid()) && std::strtol(fds, nullptr, 10) >= 1) {
        result = kSystemdFirstFd;
        ::fcntl(result, F_SETFD, FD_CLOEXEC);
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return result;
}

// File scope because a signal handler receives nothing but the signal number. Index 0 is the read
// end given to the server, index 1 the end the handler writes to.
int stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    // write is async-signal-safe, while logging or taking a lock here could deadlock with the
    // interrupted code. The handler therefore only passes a byte on and leaves the shutdown to
    // main.
    const char byte = 1;
    [[maybe_unused]] auto ignored = ::write(stopPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage(stderr);
        return 2;
    }
    // With SIGPIPE ignored, writing to a client that has hung up fails with EPIPE instead of
    // killing the daemon. The umask comes before the log is built and the socket bound, and turns
    // a requested mode of 0666 into 0640.
    std::signal(SIGPIPE, SIG_IGN);
    ::umask(027);

    HelperLog log(options.logDirectory);
    // A socket from systemd wins, and --socket is then not bound at all.
    int listener = socketFromSystemd();
    if (listener < 0)
        listener = bindHelperSocket(options.socket);
    if (listener < 0) {
        log.line("cannot listen on " + options.socket + ": " + std::strerror(errno));
        return 1;
    }
    const HelperConfig config = HelperConfig::load(options.config);
    if (!config.problem.empty())
        log.line("configuration not used (" + config.problem + "); only root and the default group are allowed");

    // The pipe has to exist before the handlers are installed, or an early signal would write to
    // descriptor -1 and be lost.
    if (::pipe2(stopPipe, O_CLOEXEC) != 0)
        return 1;
    // Zero-initialised, so SA_RESTART is not set and a blocking call interrupted by the signal can
    // return EINTR.
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    const PrivilegedHelperBoundary boundary(DistributionIdentity::forChannel(DistributionChannel::direct));
    const SteadyClock clock;
    const ProcFs proc(options.procRoot);
    PerformanceCounters counters;
    NetworkSampler sampler(options.netsample, {"--interval", "0.25"}, clock, &log);
    const HelperService service({boundary, proc, log, sampler, counters, config.subreaperNames});
    HelperServer server(listener, service, config, log, clock);

    log.line("orvo-helper " + std::string(helperprotocol::kHelperVersion) + " serving");
    const int status = server.run(stopPipe[0]);
    // Connection threads may still be answering; the process ends under them without unwinding
    // the objects they use.
    sampler.stop();
    log.line("orvo-helper stopping");
    // _exit skips the stdio flush that a normal exit performs, so buffered output is pushed out by
    // hand first.
    std::fflush(nullptr);
    ::_exit(status);
}
