// The lease socket under load: "lease.list" round trips over the real Unix socket with 1 and 50
// concurrent clients (throughput and p99 latency), the memory of idle sessions up to the
// connection limit, and the service's CPU and wake-ups while another process holds its places
// (silent, or 2,000 clients that open new connections as soon as they are refused) and this process
// may open 1,024 descriptors, beside the service with one session alone. The service runs as in the application, on one thread's
// event loop (its timers on that loop too); every client is a thread of its own with a blocking
// socket, one request in flight at a time (as redis-benchmark without -P).
// bench/lease_vs_redis.sh runs this next to redis-benchmark; for the comparison itself it serves
// the socket alone (--serve) and one load client (lease_load) drives both servers.

#include "BenchMain.h"
#include "LeaseLoad.h"

#include "lease/AIAppLeaseBridge.h"
#include "lease/AIAppLeaseManager.h"
#include "lease/AIAppLeaseTransportController.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;
using namespace orvo::bench;

namespace {

using Clock = std::chrono::steady_clock;

// Time for a service that runs on a thread of its own: its timers fire on that thread's loop.
class ThreadScheduler final : public Scheduler {
public:
    explicit ThreadScheduler(QObject* context) : context_(context) { clock_.start(); }
    double now() const override { return double(clock_.nsecsElapsed()) / 1e9; }
    Date wallNow() const override { return Date::fromQDateTime(QDateTime::currentDateTimeUtc()); }
    void post(std::function<void()> fn) override { QTimer::singleShot(0, context_, std::move(fn)); }
    ScheduledWork after(double delaySeconds, std::function<void()> fn, double) override
    {
        auto cancelled = std::make_shared<bool>(false);
        QTimer::singleShot(int(delaySeconds * 1000), context_, [cancelled, fn = std::move(fn)] {
            if (!*cancelled) {
                *cancelled = true;
                fn();
            }
        });
        return ScheduledWork(cancelled);
    }
    ScheduledWork every(double intervalSeconds, std::function<void()> fn, double) override
    {
        auto cancelled = std::make_shared<bool>(false);
        auto* timer = new QTimer(context_);
        timer->setInterval(int(intervalSeconds * 1000));
        QObject::connect(timer, &QTimer::timeout, timer, [timer, cancelled, fn = std::move(fn)] {
            if (*cancelled)
                return timer->deleteLater();
            fn();
        });
        timer->start();
        return ScheduledWork(cancelled);
    }

private:
    QObject* context_;
    QElapsedTimer clock_;
};

// The lease service on a thread of its own, with a few leases so that "lease.list" lists something.
class ServiceThread {
public:
    ServiceThread()
    {
        path_ = dir_.path() + QStringLiteral("/Orvo/ipc/ai-protection.sock");
        thread_.start();
        timerContext_.moveToThread(&thread_);
        Scheduler::setMain(&scheduler_);
        run([this] {
            manager_ = std::make_unique<AIAppLeaseManager>([] { return Date::fromQDateTime(QDateTime::currentDateTimeUtc()); });
            bridge_ = std::make_unique<AIAppLeaseBridge>(*manager_, [](const QString&) { return true; });
            for (const char* app : {"com.example.Editor", "com.example.Mail", "com.example.Browser"})
                manager_->beginLease(QString::fromLatin1(app), QStringLiteral("bench-agent"), 1800);
            controller_ = std::make_unique<AIAppLeaseTransportController>(*bridge_, path_);
            if (controller_->start())
                std::abort();
        });
    }
    ~ServiceThread()
    {
        run([this] {
            controller_.reset();
            bridge_.reset();
            manager_.reset();
            for (auto* timer : timerContext_.findChildren<QTimer*>())
                delete timer;
            timerContext_.moveToThread(QCoreApplication::instance()->thread());
        });
        thread_.quit();
        thread_.wait();
        Scheduler::setMain(nullptr);
    }
    // CPU seconds the service's thread has used.
    double cpuSeconds()
    {
        double seconds = 0;
        run([&] {
            timespec used{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
            seconds = double(used.tv_sec) + double(used.tv_nsec) / 1e9;
        });
        return seconds;
    }
    std::uint64_t acceptPasses()
    {
        std::uint64_t n = 0;
        run([&] { n = controller_->server().acceptPassCount(); });
        return n;
    }
    std::uint64_t refused()
    {
        std::uint64_t n = 0;
        run([&] { n = controller_->server().refusedForLimitCount(); });
        return n;
    }
    const QString& path() const { return path_; }
    std::string socketPath() const { return QFile::encodeName(path_).toStdString(); }
    qsizetype connections()
    {
        qsizetype n = 0;
        run([&] { n = controller_->server().connectionCount(); });
        return n;
    }
    template <typename F>
    void run(F fn)
    {
        QObject context;
        context.moveToThread(&thread_);
        QMetaObject::invokeMethod(&context, fn, Qt::BlockingQueuedConnection);
    }

private:
    QTemporaryDir dir_;
    QString path_;
    QThread thread_;
    QObject timerContext_;
    ThreadScheduler scheduler_{&timerContext_};
    std::unique_ptr<AIAppLeaseManager> manager_;
    std::unique_ptr<AIAppLeaseBridge> bridge_;
    std::unique_ptr<AIAppLeaseTransportController> controller_;
};

constexpr int kRequestsPerRun = 200000;

void BM_LeaseListRoundTrips(benchmark::State& state)
{
    const int clients = int(state.range(0));
    ServiceThread service;
    std::vector<double> latencies;
    for (auto _ : state) {
        const RoundTrips trips = timeRoundTrips(service.socketPath(), clients, kRequestsPerRun, [](LineClient& client, int index) {
            const std::string holder = "agent-" + std::to_string(index);
            client.exchange(leaseHelloLine(holder));
            return leaseListLine(holder);
        });
        state.SetIterationTime(trips.seconds);
        latencies.insert(latencies.end(), trips.latenciesUs.begin(), trips.latenciesUs.end());
    }
    std::sort(latencies.begin(), latencies.end());
    const RoundTrips all{latencies, 0};
    state.SetItemsProcessed(std::int64_t(latencies.size()));
    state.counters["p50_us"] = all.quantile(0.50);
    state.counters["p99_us"] = all.quantile(0.99);
    state.counters["clients"] = clients;
}
BENCHMARK(BM_LeaseListRoundTrips)->Arg(1)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Memory the service holds for each idle session: the process's resident size before and after
// as many clients as it serves at once said hello (the clients' own side is a descriptor each).
void BM_IdleSessionMemory(benchmark::State& state)
{
    constexpr int kSessions = int(AIAppLeaseSocketServer::maximumConnections);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ServiceThread service;
    for (auto _ : state) {
        std::vector<std::unique_ptr<LineClient>> clients;
        clients.reserve(kSessions);
        ::malloc_trim(0);
        const long before = residentBytes();
        for (int i = 0; i < kSessions; ++i) {
            clients.push_back(std::make_unique<LineClient>(service.socketPath()));
            clients.back()->exchange(leaseHelloLine("idle-" + std::to_string(i)));
        }
        if (service.connections() != kSessions)
            std::abort();
        const long after = residentBytes();
        state.counters["bytes_per_session"] = double(after - before) / kSessions;
        state.counters["sessions"] = kSessions;
    }
}
BENCHMARK(BM_IdleSessionMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the service's thread has used so far: CPU, and the times it went to sleep (its voluntary
// context switches), each ended by a wake-up.
struct ThreadCost {
    double cpuSeconds = 0;
    std::uint64_t sleeps = 0;
};

ThreadCost threadCost(ServiceThread& service)
{
    ThreadCost cost;
    cost.cpuSeconds = service.cpuSeconds();
    service.run([&] {
        std::ifstream status("/proc/thread-self/status");
        std::string key;
        std::uint64_t value = 0;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:" && status >> value)
                cost.sleeps = value;
        }
    });
    return cost;
}

// What holds the service's connections meanwhile, the argument of the benchmark below.
enum class Holders {
    // The anchor: nobody but the one session that was there before.
    none = 0,
    // Clients of another process that hold every place left and never write.
    silent = 1,
    // 2,000 clients of another process that each hold a connection, never writing, and open a new
    // one as soon as theirs is refused.
    comingBack = 2,
};

// Another process holds the service's places (Holders above) while this process may open 1,024
// descriptors. Measured once the service is full (and refusing): the service thread's CPU over two
// seconds (busy_cpu_percent) and its wake-ups (wakeups_per_minute), its accept passes and the peers
// it refused meanwhile (refused_per_second), and the round trip of a session that was there before.
// Holders::none is the anchor: the same service with that one session alone.
void BM_HeldConnectionsUnderTheDescriptorLimit(benchmark::State& state)
{
    const auto holders = Holders(state.range(0));
    constexpr int kHeld = 2000;
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limited);
    {
        ServiceThread service;
        LineClient established(service.socketPath());
        established.exchange(leaseHelloLine("established"));
        for (auto _ : state) {
            int ready[2];
            int release[2];
            if (::pipe(ready) != 0 || ::pipe(release) != 0)
                std::abort();
            const QByteArray socketPath = QFile::encodeName(service.path());
            const pid_t holder = holders == Holders::none ? 0 : ::fork();
            if (holder == 0 && holders != Holders::none) {
                ::close(ready[0]);
                ::close(release[1]);
                rlimit room = saved;
                room.rlim_cur = room.rlim_max;
                ::setrlimit(RLIMIT_NOFILE, &room);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
                if (holders == Holders::silent) {
                    // As many as the service has places left, each connecting until it is queued.
                    std::vector<int> held;
                    while (held.size() < std::size_t(AIAppLeaseSocketServer::maximumConnections - 1)) {
                        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
                            held.push_back(fd);
                            continue;
                        }
                        if (fd >= 0)
                            ::close(fd);
                        ::poll(nullptr, 0, 1);
                    }
                    char byte = 1;
                    [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
                    [[maybe_unused]] auto read = ::read(release[0], &byte, 1);
                    ::_exit(0);
                }
                // Slot 0 watches for the release; the others are the connections, -1 while the
                // service's backlog turns a new one away.
                std::vector<pollfd> fds(kHeld + 1, pollfd{-1, POLLIN, 0});
                fds[0].fd = release[0];
                const auto reconnect = [&](pollfd& slot) {
                    if (slot.fd >= 0)
                        ::close(slot.fd);
                    slot.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                    if (slot.fd >= 0 && ::connect(slot.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
                        ::close(slot.fd);
                        slot.fd = -1;
                    }
                };
                bool told = false;
                for (;;) {
                    for (std::size_t i = 1; i < fds.size(); ++i)
                        if (fds[i].fd < 0)
                            reconnect(fds[i]);
                    if (::poll(fds.data(), fds.size(), 10) < 0)
                        continue;
                    if (fds[0].revents)
                        ::_exit(0);
                    // Refused (the too_many_connections line, then the end): back at once.
                    for (std::size_t i = 1; i < fds.size(); ++i) {
                        if (fds[i].fd < 0 || !fds[i].revents)
                            continue;
                        reconnect(fds[i]);
                        if (!told) {
                            char byte = 1;
                            [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
                            told = true;
                        }
                    }
                }
            }
            ::close(ready[1]);
            ::close(release[0]);
            if (holders != Holders::none) {
                char byte = 0;
                if (::read(ready[0], &byte, 1) != 1)
                    std::abort();
            }
            // The workload: the service full of silent connections (silent), or full and refusing
            // holders as they come back (comingBack); the session alone (none).
            const qsizetype full = AIAppLeaseSocketServer::maximumConnections;
            const auto settled = Clock::now() + std::chrono::seconds(5);
            if (holders == Holders::silent)
                while (Clock::now() < settled && service.connections() != full)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const ThreadCost before = threadCost(service);
            const std::uint64_t passesBefore = service.acceptPasses();
            const std::uint64_t refusedBefore = service.refused();
            const auto start = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(stretchMs(2000)));
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            const ThreadCost after = threadCost(service);
            const std::uint64_t passes = service.acceptPasses() - passesBefore;
            const std::uint64_t refused = service.refused() - refusedBefore;
            const qsizetype connections = service.connections();
            const auto roundTrip = Clock::now();
            established.exchange(leaseListLine("established"));
            state.counters["round_trip_us"] = std::chrono::duration<double, std::micro>(Clock::now() - roundTrip).count();
            state.counters["busy_cpu_percent"] = 100.0 * (after.cpuSeconds - before.cpuSeconds) / wall;
            state.counters["wakeups_per_minute"] = 60.0 * double(after.sleeps - before.sleeps) / wall;
            state.counters["accept_passes"] = double(passes);
            state.counters["refused_per_second"] = double(refused) / wall;
            state.counters["held"] = holders == Holders::none ? 0 : holders == Holders::silent ? double(full - 1) : kHeld;
            state.counters["connections"] = double(connections);
            ::close(release[1]);
            ::close(ready[0]);
            if (holders != Holders::none)
                ::waitpid(holder, nullptr, 0);
            if (holders == Holders::none ? connections != 1 : connections != full)
                state.SkipWithError("the service did not hold the connections the workload needs");
            else if (holders == Holders::comingBack && refused == 0)
                state.SkipWithError("no holder came back to be refused");
            else if (holders == Holders::silent && passes != 0)
                state.SkipWithError("the service kept accepting while its holders were silent");
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}
BENCHMARK(BM_HeldConnectionsUnderTheDescriptorLimit)
    ->ArgName("holders")
    ->Arg(int(Holders::none))
    ->Arg(int(Holders::silent))
    ->Arg(int(Holders::comingBack))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// bench_lease --serve SOCKET: the service alone on the main thread's event loop, as in the
// application, with the same three leases, for bench/lease_vs_redis.sh to drive with the load
// client it drives redis with. Prints "ready" once it listens; ends with SIGTERM.
int serveLeases(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    AIAppLeaseManager manager([] { return Date::fromQDateTime(QDateTime::currentDateTimeUtc()); });
    AIAppLeaseBridge bridge(manager, [](const QString&) { return true; });
    for (const char* appKey : {"com.example.Editor", "com.example.Mail", "com.example.Browser"})
        manager.beginLease(QString::fromLatin1(appKey), QStringLiteral("bench-agent"), 1800);
    AIAppLeaseTransportController controller(bridge, QFile::decodeName(argv[2]));
    if (controller.start()) {
        std::fputs("bench_lease: the lease socket did not open\n", stderr);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0)
        return serveLeases(argc, argv);
    return orvo::bench::runBenchmarks(argc, argv);
}
