// The lease socket under load: "lease.list" round trips over the real Unix socket with 1 and 50
// concurrent clients (throughput and p99 latency), and the memory of 1000 idle sessions. The
// service runs as in the application, on one thread's event loop; every client is a thread of its
// own with a blocking socket, one request in flight at a time (as redis-benchmark without -P).
// bench/lease_vs_redis.sh runs this next to redis-benchmark.

#include "BenchMain.h"

#include "lease/AIAppLeaseBridge.h"
#include "lease/AIAppLeaseManager.h"
#include "lease/AIAppLeaseTransportController.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QThread>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;

namespace {

using Clock = std::chrono::steady_clock;

// The lease service on a thread of its own, with a few leases so that "lease.list" lists something.
class ServiceThread {
public:
    ServiceThread()
    {
        path_ = dir_.path() + QStringLiteral("/Orvo/ipc/ai-protection.sock");
        thread_.start();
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
        });
        thread_.quit();
        thread_.wait();
    }
    const QString& path() const { return path_; }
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
    std::unique_ptr<AIAppLeaseManager> manager_;
    std::unique_ptr<AIAppLeaseBridge> bridge_;
    std::unique_ptr<AIAppLeaseTransportController> controller_;
};

class Client {
public:
    explicit Client(const QString& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            std::abort();
    }
    ~Client() { ::close(fd_); }
    void hello(const std::string& holder)
    {
        holder_ = holder;
        exchange(R"({"action":"session.hello","protocolVersion":1,"holderId":")" + holder + R"(","clientName":"bench","pid":1})" "\n");
    }
    // One request line out, one reply line back.
    void exchange(const std::string& line)
    {
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
            std::abort();
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                buffer_.erase(0, end + 1);
                return;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
            if (n <= 0)
                std::abort();
            buffer_.append(chunk, std::size_t(n));
        }
    }
    std::string listLine() const
    {
        return R"({"action":"lease.list","requestId":"bench","holderId":")" + holder_ + R"(","appKey":""})" "\n";
    }

private:
    int fd_ = -1;
    std::string holder_;
    std::string buffer_;
};

constexpr int kRequestsPerRun = 200000;

void BM_LeaseListRoundTrips(benchmark::State& state)
{
    const int clients = int(state.range(0));
    ServiceThread service;
    std::vector<double> latencies;
    for (auto _ : state) {
        std::vector<std::vector<double>> perClient(static_cast<std::size_t>(clients));
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                Client client(service.path());
                client.hello("agent-" + std::to_string(c));
                const std::string line = client.listLine();
                auto& mine = perClient[std::size_t(c)];
                const int count = kRequestsPerRun / clients;
                mine.reserve(std::size_t(count));
                ++ready;
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; i < count; ++i) {
                    const auto start = Clock::now();
                    client.exchange(line);
                    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
            });
        while (ready < clients)
            std::this_thread::yield();
        const auto start = Clock::now();
        go = true;
        for (auto& t : threads)
            t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        for (auto& list : perClient)
            latencies.insert(latencies.end(), list.begin(), list.end());
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, std::size_t(q * double(latencies.size())))]; };
    state.SetItemsProcessed(std::int64_t(latencies.size()));
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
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
// 1000 clients said hello (the clients' own side is a descriptor each).
void BM_IdleSessionMemory(benchmark::State& state)
{
    constexpr int kSessions = 1000;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ServiceThread service;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Client>> clients;
        clients.reserve(kSessions);
        ::malloc_trim(0);
        const long before = residentBytes();
        for (int i = 0; i < kSessions; ++i) {
            clients.push_back(std::make_unique<Client>(service.path()));
            clients.back()->hello("idle-" + std::to_string(i));
        }
        if (service.connections() != kSessions)
            std::abort();
        const long after = residentBytes();
        state.counters["bytes_per_session"] = double(after - before) / kSessions;
        state.counters["sessions"] = kSessions;
    }
}
BENCHMARK(BM_IdleSessionMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return orvo::bench::runBenchmarks(argc, argv); }
