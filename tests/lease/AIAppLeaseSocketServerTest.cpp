// The lease socket over a real Unix socket in the case's own data folder: handshake, framing,
// limits, take-over, peer checks, stop, and clients that misbehave.

#include "lease/AIAppLeaseSocketConnection.h"
#include "lease/AIAppLeaseTransportController.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"
#include "LeaseSocketClient.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

using namespace orvo;
using namespace orvo::test;

namespace {

class AIAppLeaseSocketServerTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    AIAppLeaseManager manager{[this] { return scheduler.wallNow(); }};
    AIAppLeaseBridge bridge{manager, [](const QString& key) { return key.startsWith(QStringLiteral("com.example.")); }};
    QString path = dataHome() + QStringLiteral("/Orvo/ipc/ai-protection.sock");
    // What the credential check answers; the real one by default.
    std::function<std::optional<uid_t>(int)> peerUID = AIAppLeaseSocketServer::defaultPeerUID;
    AIAppLeaseTransportController controller{bridge, path, [this](int fd) { return peerUID(fd); }};

    void SetUp() override { ASSERT_FALSE(controller.start()); }
    void TearDown() override { controller.stop(); }

    AIAppLeaseSocketServer& server() { return controller.server(); }
    std::unique_ptr<LeaseSocketClient> connect()
    {
        auto client = std::make_unique<LeaseSocketClient>(path);
        EXPECT_TRUE(client->isConnected());
        return client;
    }
    std::unique_ptr<LeaseSocketClient> session(const std::string& holder)
    {
        auto client = connect();
        EXPECT_TRUE(client->write(helloLine(holder)));
        EXPECT_EQ(client->readLine(), kReadyLine);
        return client;
    }
    // Runs the loop until done, letting virtual time through the pauses that refusals cause.
    bool untilAcceptedThroughPauses(const std::function<bool()>& done)
    {
        return runLoopUntil([&] {
            if (server().isAcceptPaused())
                scheduler.advance(AIAppLeaseSocketServer::longestRefusalPauseSeconds);
            return done();
        });
    }
    std::shared_ptr<AIAppLeaseSocketConnection> onlyConnection()
    {
        EXPECT_EQ(server().connectionCount(), 1);
        return server().connections().isEmpty() ? nullptr : *server().connections().cbegin();
    }
};

TEST_F(AIAppLeaseSocketServerTest, TheSocketIsPrivateAndAStaleFileIsReplaced)
{
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    controller.stop();
    EXPECT_FALSE(QFileInfo::exists(path));
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    ASSERT_FALSE(controller.start());
    EXPECT_FALSE(controller.start()) << "a second start does nothing";
    session("agent");
}

// The socket's folder and Orvo's data folder above it are Orvo's own: a link planted in their
// place fails the start, and the folder it points to keeps its mode and gets no socket; folders
// found open to everyone are made private again.
TEST_F(AIAppLeaseSocketServerTest, ALinkInPlaceOfOrvosFoldersIsRefusedAndItsTargetLeftAsItWas)
{
    controller.stop();
    const QString ipc = QFileInfo(path).absolutePath();
    const QString orvo = QFileInfo(ipc).absolutePath();
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(outside.path()).constData(), 0755), 0);
    const auto plant = [&](const QString& at) {
        ASSERT_TRUE(QDir(at).removeRecursively());
        ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(at).constData()), 0);
    };
    for (const QString& at : {ipc, orvo}) {
        plant(at);
        const auto error = controller.start();
        ASSERT_TRUE(error) << at.toStdString();
        EXPECT_EQ(error->code, ELOOP);
        EXPECT_FALSE(controller.isStarted());
        EXPECT_EQ(modeOf(outside.path()), 0755u);
        EXPECT_TRUE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty());
        ASSERT_TRUE(QFile::remove(at));
    }

    ASSERT_TRUE(QDir().mkpath(ipc));
    for (const QString& folder : {orvo, ipc})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    ASSERT_FALSE(controller.start());
    EXPECT_EQ(modeOf(orvo), 0700u);
    EXPECT_EQ(modeOf(ipc), 0700u);
    session("agent");
}

TEST_F(AIAppLeaseSocketServerTest, PathsUpToTheLimitBindAndLongerOnesFailLeavingNothing)
{
    AIAppLeaseTransportRouter router(bridge);
    const QString folder = dataHome() + QStringLiteral("/p/");
    const auto pathOf = [&](qsizetype bytes) { return folder + QString(bytes - folder.toUtf8().size(), QLatin1Char('s')); };
    AIAppLeaseSocketServer fits(pathOf(103), router);
    EXPECT_FALSE(fits.start());
    EXPECT_TRUE(QFileInfo::exists(fits.socketPath()));
    fits.stop();
    EXPECT_FALSE(QFileInfo::exists(fits.socketPath()));

    AIAppLeaseSocketServer tooLong(pathOf(104), router);
    const auto error = tooLong.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ENAMETOOLONG);
    EXPECT_FALSE(tooLong.isListening());
    EXPECT_FALSE(QFileInfo::exists(tooLong.socketPath()));

    // A folder that cannot be made fails start and leaves the controller stopped.
    QFile blocker(dataHome() + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    AIAppLeaseTransportController blocked(bridge, blocker.fileName() + QStringLiteral("/ipc/s.sock"));
    EXPECT_TRUE(blocked.start());
    EXPECT_FALSE(blocked.isStarted());
    EXPECT_FALSE(blocked.routeCloseCheck({QStringLiteral("x"), QStringLiteral("a"), QStringLiteral("h"), 3}));
}

TEST_F(AIAppLeaseSocketServerTest, AHelloAndARequestInOneChunkAreAnsweredInOrder)
{
    auto client = connect();
    ASSERT_TRUE(client->write(helloLine("agent") + listLine("agent", "first")));
    EXPECT_EQ(client->readLine(), kReadyLine);
    EXPECT_EQ(client->readLine(), R"({"requestId":"first","code":"accepted","responseCode":"accepted","leases":{}})");
    // A carriage return before the line feed is part of the line, and JSON white space.
    ASSERT_TRUE(client->write(
        R"({"action":"lease.begin","requestId":"b","holderId":"agent","appKey":"com.example.Editor","leaseSeconds":61})" "\r\n"));
    EXPECT_EQ(client->readLine(), R"({"requestId":"b","code":"accepted","effectiveLeaseSeconds":61})");
    // Two line feeds make an empty line, answered like any other.
    ASSERT_TRUE(client->write("\n"));
    EXPECT_EQ(client->readLine(), R"({"requestId":"","code":"invalid_payload"})");
}

TEST_F(AIAppLeaseSocketServerTest, AHelloSplitOverChunksIsAnsweredOnceComplete)
{
    auto client = connect();
    const std::string hello = helloLine("agent");
    ASSERT_TRUE(runLoopUntil([&] { return server().connectionCount() == 1; }));
    const auto connection = onlyConnection();
    ASSERT_TRUE(client->write(hello.substr(0, 20)));
    ASSERT_TRUE(runLoopUntil([&] { return connection->bufferedBytes() == 20; }));
    ASSERT_TRUE(client->write(hello.substr(20, hello.size() - 21)));
    ASSERT_TRUE(runLoopUntil([&] { return connection->bufferedBytes() == qsizetype(hello.size() - 1); }));
    EXPECT_EQ(client->pending(), "") << "nothing is answered before the line feed";
    ASSERT_TRUE(client->write("\r\n"));
    EXPECT_EQ(client->readLine(), kReadyLine);
}

TEST_F(AIAppLeaseSocketServerTest, SessionErrorsAreExactAndCloseOnlyDuringTheHandshake)
{
    struct Case {
        std::string hello;
        std::string reply;
    };
    const std::string invalid = R"({"action":"session.error","code":"invalid_handshake","message":"invalid session.hello payload"})";
    const std::vector<Case> handshakes{
        {"\n", invalid},
        {"{}\n", invalid},
        {R"({"action":"session.ready","protocolVersion":1,"holderId":"a","clientName":"c","pid":1})" "\n", invalid},
        {R"({"action":"session.hello","protocolVersion":1,"holderId":"a","clientName":"c","pid":"1"})" "\n", invalid},
        {R"({"action":"session.hello","protocolVersion":1,"holderId":"a","clientName":"c","pid":4294967296})" "\n", invalid},
        {R"({"action":"session.hello","protocolVersion":"1","holderId":"a","clientName":"c","pid":1})" "\n", invalid},
        {R"({"action":"session.hello","protocolVersion":2,"holderId":"a","clientName":"c","pid":1})" "\n",
         R"({"action":"session.error","code":"unsupported_protocol_version","message":"protocolVersion must be 1"})"},
    };
    for (const Case& c : handshakes) {
        auto client = connect();
        // What follows the refused hello is dropped unanswered.
        ASSERT_TRUE(client->write(c.hello + listLine("a")));
        EXPECT_EQ(client->readLine(), c.reply) << c.hello;
        EXPECT_TRUE(client->waitForClose()) << c.hello;
        EXPECT_EQ(client->pending(), "") << c.hello;
    }
    ASSERT_TRUE(runLoopUntil([&] { return server().connectionCount() == 0; }));

    auto client = session("agent");
    ASSERT_TRUE(client->write(listLine("other")));
    EXPECT_EQ(client->readLine(), R"({"action":"session.error","code":"holder_id_mismatch","message":"holderId must match session"})");
    ASSERT_TRUE(client->write(listLine("agent")));
    EXPECT_EQ(client->readLine(), R"({"requestId":"l","code":"accepted","responseCode":"accepted","leases":{}})") << "still open";
}

TEST_F(AIAppLeaseSocketServerTest, BadInputIsAnsweredAndTheSessionGoesOn)
{
    auto client = session("agent");
    const std::vector<std::string> lines{
        "{\"action\":",
        std::string(5000, '[') + std::string(5000, ']'),
        std::string(60000, '{'),
        R"({"action":"lease.begin","requestId":"r","holderId":"agent","appKey":"com.example.A","leaseSeconds":1e999})",
        R"({"action":"lease.begin","requestId":"r","holderId":"agent","appKey":"com.example.A","leaseSeconds":123456789012345678901234567890})",
        "{\"action\":\"lease.list\",\"requestId\":\"\xc3\x28\",\"holderId\":\"agent\",\"appKey\":\"\"}",
        std::string("\x00\x01\x02", 3),
    };
    for (const std::string& line : lines) {
        ASSERT_TRUE(client->write(line + "\n"));
        EXPECT_EQ(client->readLine(), R"({"requestId":"","code":"invalid_payload"})") << line.substr(0, 60);
    }
    ASSERT_TRUE(client->write(
        R"({"action":"lease.begin","requestId":"big","holderId":"agent","appKey":"com.example.A","leaseSeconds":9223372036854775807})" "\n"));
    EXPECT_EQ(client->readLine(), R"({"requestId":"big","code":"accepted","effectiveLeaseSeconds":1800})");
}

TEST_F(AIAppLeaseSocketServerTest, UnconsumedInputUpToTheLimitIsKeptAndOneByteMoreCloses)
{
    auto client = session("agent");
    const auto connection = onlyConnection();
    ASSERT_TRUE(client->write(std::string(AIAppLeaseSocketConnection::maximumBufferedBytes, 'x')));
    ASSERT_TRUE(runLoopUntil([&] { return connection->bufferedBytes() == AIAppLeaseSocketConnection::maximumBufferedBytes; }));
    EXPECT_FALSE(connection->isClosed());
    ASSERT_TRUE(client->write("x"));
    EXPECT_TRUE(client->waitForClose());
    EXPECT_EQ(client->pending(), "") << "closed without a reply";
    EXPECT_EQ(server().connectionCount(), 0);
}

TEST_F(AIAppLeaseSocketServerTest, ABurstPastTheLimitClosesBeforeAnyOfItsLinesIsHandled)
{
    auto client = session("agent");
    std::string burst;
    while (burst.size() <= 70000)
        burst += listLine("agent");
    // Written while the service is not reading, so it arrives as one chunk.
    ASSERT_EQ(client->writeSome(burst), burst.size());
    EXPECT_TRUE(client->waitForClose());
    EXPECT_EQ(client->pending(), "");
}

TEST_F(AIAppLeaseSocketServerTest, ASecondConnectionOfAHolderTakesItOverAndGetsItsCloseChecks)
{
    auto first = session("agent");
    auto second = connect();
    ASSERT_TRUE(second->write(helloLine("agent")));
    EXPECT_TRUE(first->waitForClose());
    EXPECT_EQ(second->readLine(), kReadyLine);
    EXPECT_EQ(server().connectionCount(), 1);

    EXPECT_TRUE(controller.routeCloseCheck({QStringLiteral("REQ"), QStringLiteral("com.example.Editor"), QStringLiteral("agent"), 3}));
    EXPECT_EQ(second->readLine(),
              R"({"action":"lease.can_close.request","requestId":"REQ","holderId":"agent","appKey":"com.example.Editor","timeoutSeconds":3})");
    second.reset();
    ASSERT_TRUE(runLoopUntil([&] { return server().connectionCount() == 0; }));
    EXPECT_FALSE(controller.router().connectionOf(QStringLiteral("agent")));
    EXPECT_FALSE(controller.routeCloseCheck({QStringLiteral("REQ"), QStringLiteral("com.example.Editor"), QStringLiteral("agent"), 3}));
}

TEST_F(AIAppLeaseSocketServerTest, PeersOfAnotherUserOrWithoutCredentialsAreRefusedWithoutAByte)
{
    int asked = 0;
    peerUID = [&](int fd) -> std::optional<uid_t> {
        ++asked;
        if (asked == 1)
            return ::getuid() + 1;
        if (asked == 2)
            return std::nullopt;
        return AIAppLeaseSocketServer::defaultPeerUID(fd);
    };
    auto stranger = connect();
    auto unknown = connect();
    auto own = connect();
    EXPECT_TRUE(stranger->waitForClose());
    EXPECT_TRUE(unknown->waitForClose());
    EXPECT_EQ(stranger->pending(), "");
    EXPECT_EQ(unknown->pending(), "");
    ASSERT_TRUE(untilAcceptedThroughPauses([&] { return server().connectionCount() == 1; }));
    ASSERT_TRUE(own->write(helloLine("agent")));
    EXPECT_EQ(own->readLine(), kReadyLine);
    EXPECT_EQ(asked, 3);
}

TEST_F(AIAppLeaseSocketServerTest, StopClosesEveryConnectionAndRemovesTheFile)
{
    auto a = session("a");
    auto b = session("b");
    auto silent = connect();
    ASSERT_TRUE(runLoopUntil([&] { return server().connectionCount() == 3; }));
    controller.stop();
    EXPECT_FALSE(controller.isStarted());
    EXPECT_EQ(server().connectionCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(path));
    for (auto* client : {a.get(), b.get(), silent.get()})
        EXPECT_TRUE(client->waitForClose());
    EXPECT_FALSE(controller.router().connectionOf(QStringLiteral("a")));
    controller.stop();
    ASSERT_FALSE(controller.start());
    session("a");
}

TEST_F(AIAppLeaseSocketServerTest, AClientThatNeverReadsStallsOnlyItself)
{
    auto idle = connect();   // connects and never writes
    auto greedy = session("greedy");
    const auto greedyConnection = controller.server().connections().value(*controller.router().connectionOf(QStringLiteral("greedy")));
    // Requests until its own socket is full; it never reads a reply.
    const std::string request = listLine("greedy");
    std::size_t written = 0;
    ASSERT_TRUE(runLoopUntil([&] {
        const std::size_t n = greedy->writeSome(request);
        written += n;
        return n == 0 && written > 100 * request.size() && greedyConnection->pendingOutputBytes() > 0;
    }));
    auto other = session("other");
    ASSERT_TRUE(other->write(listLine("other", "mine")));
    EXPECT_EQ(other->readLine(), R"({"requestId":"mine","code":"accepted","responseCode":"accepted","leases":{}})");
    EXPECT_LE(greedyConnection->pendingOutputBytes(), AIAppLeaseSocketConnection::maximumPendingOutputBytes);
    EXPECT_FALSE(greedyConnection->isClosed());

    // Lines sent on its own beyond the bound close it.
    for (int i = 0; i < 20000 && !greedyConnection->isClosed(); ++i)
        controller.routeCloseCheck({QStringLiteral("R%1").arg(i), QStringLiteral("com.example.Editor"), QStringLiteral("greedy"), 3});
    EXPECT_TRUE(greedyConnection->isClosed());
    EXPECT_EQ(server().connectionCount(), 2);
    EXPECT_FALSE(idle->isClosedByPeer());
}

// A peer that writes requests and never reads its replies held its place for good: while replies
// wait, no other deadline runs. Replies left unread for the line time-out close it; a peer that
// reads them in time keeps its session.
TEST_F(AIAppLeaseSocketServerTest, APeerThatLeavesItsRepliesUnreadIsClosedAfterTheLineTimeout)
{
    auto reader = session("reader");
    auto greedy = session("greedy");
    const auto connectionOf = [&](const char* holder) {
        return controller.server().connections().value(*controller.router().connectionOf(QString::fromLatin1(holder)));
    };
    const auto readerConnection = connectionOf("reader");
    const auto greedyConnection = connectionOf("greedy");
    // The greedy peer asks until its socket is full and reads nothing.
    const std::string request = listLine("greedy");
    std::size_t written = 0;
    ASSERT_TRUE(runLoopUntil([&] {
        const std::size_t n = greedy->writeSome(request);
        written += n;
        return n == 0 && written > 100 * request.size() && greedyConnection->pendingOutputBytes() > 0;
    }));
    // The reader is sent close checks until they wait for it too.
    for (int i = 0; i < 100000 && readerConnection->pendingOutputBytes() == 0; ++i)
        controller.routeCloseCheck({QStringLiteral("R%1").arg(i), QStringLiteral("com.example.Editor"), QStringLiteral("reader"), 3});
    ASSERT_GT(readerConnection->pendingOutputBytes(), 0);

    scheduler.advance(AIAppLeaseSocketConnection::lineTimeoutSeconds / 2);
    // The reader takes everything it was sent.
    ASSERT_TRUE(runLoopUntil([&] {
        reader->pending();
        return readerConnection->pendingOutputBytes() == 0;
    }));
    scheduler.advance(AIAppLeaseSocketConnection::lineTimeoutSeconds / 2 - 0.01);
    EXPECT_FALSE(greedyConnection->isClosed());
    scheduler.advance(0.01);
    EXPECT_TRUE(greedyConnection->isClosed());
    EXPECT_TRUE(greedy->waitForClose());
    EXPECT_FALSE(readerConnection->isClosed());
    EXPECT_EQ(server().connectionCount(), 1);
    scheduler.advance(AIAppLeaseSocketConnection::lineTimeoutSeconds);
    EXPECT_FALSE(readerConnection->isClosed());
    ASSERT_TRUE(reader->write(listLine("reader", "after")));
    std::optional<std::string> line;
    do
        line = reader->readLine();
    while (line && line->find(R"("requestId":"after")") == std::string::npos);
    EXPECT_TRUE(line) << "the reader's session goes on";
}

constexpr const char* kTooManyLine =
    R"({"action":"session.error","code":"too_many_connections","message":"too many open connections; close one and try again"})";
constexpr const char* kLineTimeoutLine = R"({"action":"session.error","code":"line_timeout","message":"no complete line within 10 seconds"})";

// Sets the soft descriptor limit for the life of the object, then puts the old one back.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit changed = saved_;
        changed.rlim_cur = std::min(soft, saved_.rlim_max);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &changed) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

TEST_F(AIAppLeaseSocketServerTest, ConnectionsUpToTheLimitAreServedAndTheNextIsToldWhy)
{
    std::vector<std::unique_ptr<LeaseSocketClient>> clients;
    for (qsizetype i = 0; i < AIAppLeaseSocketServer::maximumConnections; ++i) {
        clients.push_back(std::make_unique<LeaseSocketClient>(path));
        ASSERT_TRUE(clients.back()->isConnected()) << i;
        ASSERT_TRUE(clients.back()->write(helloLine("agent-" + std::to_string(i)))) << i;
    }
    for (auto& client : clients)
        ASSERT_EQ(client->readLine(), kReadyLine);
    EXPECT_EQ(server().connectionCount(), AIAppLeaseSocketServer::maximumConnections);

    auto extra = connect();
    EXPECT_EQ(extra->readLine(), kTooManyLine);
    EXPECT_TRUE(extra->waitForClose());
    EXPECT_EQ(server().refusedForLimitCount(), 1u);
    ASSERT_TRUE(clients[100]->write(listLine("agent-100")));
    EXPECT_EQ(clients[100]->readLine(), R"({"requestId":"l","code":"accepted","responseCode":"accepted","leases":{}})");

    // A place that comes free is taken by the next client, once the pause after the refusal ends.
    EXPECT_TRUE(server().isAcceptPaused());
    clients.pop_back();
    ASSERT_TRUE(runLoopUntil([&] { return server().connectionCount() == AIAppLeaseSocketServer::maximumConnections - 1; }));
    scheduler.advance(AIAppLeaseSocketServer::firstRefusalPauseSeconds);
    EXPECT_FALSE(server().isAcceptPaused());
    session("late");
    clients.clear();
    EXPECT_TRUE(runLoopUntil([&] { return server().connectionCount() == 0; }));
}

// Connections past the limit held by another process that opens them as fast as it can, while
// this one may open 1,024 descriptors: the service does not spin on its listener, pauses after
// refusing, its sessions go on, newcomers are told why they are refused, and the places of the
// silent ones come free.
TEST_F(AIAppLeaseSocketServerTest, HeldConnectionsPastTheLimitUnderTheDescriptorLimitLeaveTheServiceResponsive)
{
    constexpr int kHeld = int(AIAppLeaseSocketServer::maximumConnections) + 200;
    auto established = session("established");
    auto newcomer = std::make_unique<LeaseSocketClient>(path);
    ASSERT_TRUE(runLoopUntil([&] { return server().connectionCount() == 2; }));

    DescriptorLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const QByteArray socketPath = QFile::encodeName(path);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        rlimit room{};
        ::getrlimit(RLIMIT_NOFILE, &room);
        room.rlim_cur = room.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &room);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
        // Never waiting: while the service pauses its backlog fills, and the kernel turns the
        // holder away until the next pass.
        int held = 0;
        for (long attempt = 0; held < kHeld; ++attempt) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0 || attempt > 100000000)
                ::_exit(2);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                ++held;
            else if (errno == EAGAIN)
                ::close(fd), ::sched_yield();
            else
                ::_exit(2);
        }
        [[maybe_unused]] auto written = ::write(ready[1], &held, sizeof held);
        char wait;
        [[maybe_unused]] auto read = ::read(release[0], &wait, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    const auto readable = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    };
    ASSERT_TRUE(untilAcceptedThroughPauses([&] { return readable(ready[0]); })) << "the holder could not open its connections";
    int held = 0;
    ASSERT_EQ(::read(ready[0], &held, sizeof held), ssize_t(sizeof held));
    ASSERT_EQ(held, kHeld);
    ASSERT_TRUE(untilAcceptedThroughPauses([&] { return std::uint64_t(server().connectionCount()) + server().refusedForLimitCount() >= std::uint64_t(held) + 2; }));
    EXPECT_LT(scheduler.now(), AIAppLeaseSocketConnection::lineTimeoutSeconds);
    EXPECT_EQ(server().connectionCount(), AIAppLeaseSocketServer::maximumConnections);
    scheduler.advance(AIAppLeaseSocketServer::longestRefusalPauseSeconds);

    // Idle now: the listener wakes nobody up, however long the loop runs, and nothing else does
    // either: a loop that has nothing to do answers so at once. A listener or a held connection
    // that kept waking it would have work on every turn. (bench_lease measures the CPU it takes.)
    const std::uint64_t passes = server().acceptPassCount();
    for (int i = 0; i < 1000; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(server().acceptPassCount(), passes);
    auto* dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_TRUE(dispatcher);
    int busyTurns = 0;
    while (busyTurns < 1000 && dispatcher->processEvents(QEventLoop::AllEvents))
        ++busyTurns;
    EXPECT_LT(busyTurns, 1000) << "the loop never ran out of work";
    EXPECT_FALSE(dispatcher->processEvents(QEventLoop::AllEvents)) << "something woke the idle loop";

    // The session goes on; a newcomer is told why it is refused.
    ASSERT_TRUE(established->write(listLine("established")));
    EXPECT_EQ(established->readLine(), R"({"requestId":"l","code":"accepted","responseCode":"accepted","leases":{}})");
    auto refused = std::make_unique<LeaseSocketClient>(path);
    EXPECT_EQ(refused->readLine(), kTooManyLine);
    EXPECT_TRUE(server().isAcceptPaused());

    // The held connections never said hello: their time runs out and their places come free.
    scheduler.advance(AIAppLeaseSocketConnection::lineTimeoutSeconds);
    ASSERT_TRUE(runLoopUntil([&] { return server().connectionCount() == 1; }));
    EXPECT_EQ(newcomer->readLine(), kLineTimeoutLine) << "the one that never wrote is timed out too";
    session("after");
    EXPECT_TRUE(established->write(listLine("established")));
    EXPECT_EQ(established->readLine(), R"({"requestId":"l","code":"accepted","responseCode":"accepted","leases":{}})");

    ::close(release[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(AIAppLeaseSocketServerTest, OutOfDescriptorsPausesAcceptingWithABackOff)
{
    auto established = session("established");
    // The process has no descriptor left for a new connection while `exhausted` holds; the rest
    // of it (this test's own sockets, the sanitizer's pipes) still has.
    bool exhausted = true;
    server().setAcceptor([&](int listener) {
        if (exhausted) {
            errno = EMFILE;
            return -1;
        }
        return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    });
    const std::uint64_t passesBefore = server().acceptPassCount();
    LeaseSocketClient waiting(path);
    ASSERT_TRUE(waiting.isConnected());
    ASSERT_TRUE(runLoopUntil([&] { return server().isAcceptPaused(); }));
    const std::uint64_t passes = server().acceptPassCount();
    EXPECT_EQ(passes, passesBefore + 1);
    // The waiting client keeps the listener readable; paused, it wakes nobody up.
    for (int i = 0; i < 1000; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(server().acceptPassCount(), passes);
    // The session goes on meanwhile.
    ASSERT_TRUE(established->write(listLine("established")));
    EXPECT_EQ(established->readLine(), R"({"requestId":"l","code":"accepted","responseCode":"accepted","leases":{}})");

    // Still none after the first pause: the next one is twice as long.
    scheduler.advance(AIAppLeaseSocketServer::firstAcceptPauseSeconds);
    EXPECT_EQ(server().acceptPassCount(), passes + 1);
    EXPECT_TRUE(server().isAcceptPaused());
    scheduler.advance(AIAppLeaseSocketServer::firstAcceptPauseSeconds * 2 - 0.01);
    EXPECT_EQ(server().acceptPassCount(), passes + 1);
    // Descriptors again: the next attempt takes the waiting client.
    exhausted = false;
    scheduler.advance(0.01);
    EXPECT_FALSE(server().isAcceptPaused());
    EXPECT_EQ(server().connectionCount(), 2);
    ASSERT_TRUE(waiting.write(helloLine("late")));
    EXPECT_EQ(waiting.readLine(), kReadyLine);
}

// Peers that come back as soon as they are refused meet a listener that pauses longer each time,
// up to half a second; a rightful peer is served once the pause under way ends, and the next
// refusal pauses only briefly again.
TEST_F(AIAppLeaseSocketServerTest, RefusedPeersThatComeBackAtOncePauseAcceptingLongerEachTime)
{
    bool flooding = true;
    peerUID = [&](int fd) -> std::optional<uid_t> { return flooding ? std::optional<uid_t>(::getuid() + 1) : AIAppLeaseSocketServer::defaultPeerUID(fd); };
    auto peer = connect();
    ASSERT_TRUE(runLoopUntil([&] { return server().isAcceptPaused(); }));
    std::uint64_t passes = server().acceptPassCount();
    double pause = AIAppLeaseSocketServer::firstRefusalPauseSeconds;
    for (const double expected : {0.05, 0.1, 0.2, 0.4, 0.5, 0.5}) {
        ASSERT_DOUBLE_EQ(pause, expected);
        peer = connect();   // back at once, waiting in the backlog
        for (int i = 0; i < 200; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(server().acceptPassCount(), passes) << "paused, the waiting peer wakes nobody up";
        scheduler.advance(pause - 0.001);
        EXPECT_EQ(server().acceptPassCount(), passes);
        scheduler.advance(0.001);
        EXPECT_EQ(server().acceptPassCount(), ++passes);
        EXPECT_TRUE(server().isAcceptPaused()) << "refused again after " << expected << " s";
        pause = std::min(pause * 2, AIAppLeaseSocketServer::longestRefusalPauseSeconds);
    }
    EXPECT_TRUE(peer->waitForClose());
    EXPECT_EQ(peer->pending(), "");

    // The flood ends: the rightful peer that came meanwhile is served when the pause ends.
    flooding = false;
    auto rightful = connect();
    scheduler.advance(AIAppLeaseSocketServer::longestRefusalPauseSeconds);
    EXPECT_FALSE(server().isAcceptPaused());
    ASSERT_TRUE(rightful->write(helloLine("agent")));
    EXPECT_EQ(rightful->readLine(), kReadyLine);
    // A pass without refusals ended the back-off: the next refusal pauses for the first time again.
    flooding = true;
    auto late = connect();
    ASSERT_TRUE(runLoopUntil([&] { return server().isAcceptPaused(); }));
    flooding = false;
    auto next = connect();
    scheduler.advance(AIAppLeaseSocketServer::firstRefusalPauseSeconds);
    EXPECT_TRUE(untilAcceptedThroughPauses([&] { return server().connectionCount() == 2; }));
    EXPECT_FALSE(server().isAcceptPaused());
}

TEST_F(AIAppLeaseSocketServerTest, AConnectionThatDoesNotCompleteALineInTimeIsToldAndClosed)
{
    auto silent = connect();
    auto trickling = connect();
    auto quietSession = session("quiet");
    auto halfLine = session("half");
    ASSERT_TRUE(runLoopUntil([&] { return server().connectionCount() == 4; }));
    const std::string hello = helloLine("trickle");
    ASSERT_TRUE(trickling->write(hello.substr(0, 10)));
    ASSERT_TRUE(halfLine->write(listLine("half").substr(0, 10)));
    ASSERT_TRUE(runLoopUntil([&] {
        qsizetype buffered = 0;
        for (const auto& connection : server().connections())
            buffered += connection->bufferedBytes();
        return buffered == 20;
    }));
    scheduler.advance(5);
    // More bytes of the same line do not move its deadline.
    ASSERT_TRUE(trickling->write(hello.substr(10, 10)));
    ASSERT_TRUE(runLoopUntil([&] {
        qsizetype buffered = 0;
        for (const auto& connection : server().connections())
            buffered += connection->bufferedBytes();
        return buffered == 30;
    }));
    scheduler.advance(AIAppLeaseSocketConnection::lineTimeoutSeconds - 5 - 0.01);
    EXPECT_EQ(server().connectionCount(), 4);
    scheduler.advance(0.01);
    for (auto* client : {silent.get(), trickling.get(), halfLine.get()}) {
        EXPECT_EQ(client->readLine(), kLineTimeoutLine);
        EXPECT_TRUE(client->waitForClose());
    }
    // A session waiting quietly between its lines has the longer idle deadline, counted from its
    // last line.
    scheduler.advance(AIAppLeaseSocketConnection::idleSessionTimeoutSeconds - AIAppLeaseSocketConnection::lineTimeoutSeconds - 1);
    ASSERT_TRUE(quietSession->write(listLine("quiet")));
    EXPECT_EQ(quietSession->readLine(), R"({"requestId":"l","code":"accepted","responseCode":"accepted","leases":{}})");
    EXPECT_EQ(server().connectionCount(), 1);
    scheduler.advance(AIAppLeaseSocketConnection::idleSessionTimeoutSeconds - 1);
    EXPECT_EQ(server().connectionCount(), 1);
}

constexpr const char* kIdleTimeoutLine = R"({"action":"session.error","code":"line_timeout","message":"no complete line within 60 seconds"})";

// Peers that say hello and then nothing held every place for ever: sessions without a lease are
// closed once idle, a full server still refuses with its code meanwhile, and a holder whose lease
// is kept keeps its session until the lease is gone.
TEST_F(AIAppLeaseSocketServerTest, IdleSessionsWithoutALeaseFreeTheirPlaces)
{
    auto holder = session("holder");
    ASSERT_TRUE(holder->write(R"({"action":"lease.begin","requestId":"b","holderId":"holder","appKey":"com.example.Editor","leaseSeconds":60})" "\n"));
    ASSERT_NE(holder->readLine().value_or("").find(R"("code":"accepted")"), std::string::npos);

    std::vector<std::unique_ptr<LeaseSocketClient>> idle;
    for (qsizetype i = 1; i < AIAppLeaseSocketServer::maximumConnections; ++i) {
        idle.push_back(std::make_unique<LeaseSocketClient>(path));
        ASSERT_TRUE(idle.back()->write(helloLine("idle-" + std::to_string(i)))) << i;
    }
    for (auto& client : idle)
        ASSERT_EQ(client->readLine(), kReadyLine);
    // Waiting sessions cost one deadline each and nothing that repeats.
    EXPECT_TRUE(scheduler.repeatingTimers().empty());

    auto refused = connect();
    EXPECT_EQ(refused->readLine(), kTooManyLine);

    scheduler.advance(AIAppLeaseSocketConnection::idleSessionTimeoutSeconds - 0.01);
    EXPECT_EQ(server().connectionCount(), AIAppLeaseSocketServer::maximumConnections);
    scheduler.advance(0.01);
    for (auto& client : idle) {
        EXPECT_EQ(client->readLine(), kIdleTimeoutLine);
        EXPECT_TRUE(client->waitForClose());
    }
    ASSERT_TRUE(runLoopUntil([&] { return server().connectionCount() == 1; }));
    scheduler.advance(AIAppLeaseSocketServer::longestRefusalPauseSeconds);
    auto newcomer = session("newcomer");
    ASSERT_TRUE(newcomer->write(listLine("newcomer")));
    EXPECT_NE(newcomer->readLine().value_or("").find(R"("code":"accepted")"), std::string::npos);

    // The holder's lease runs out (60 s), its grace ends (60 s) and it is kept for a close check
    // (300 s): the session stays through all of it and closes at the next idle deadline after.
    const double kept = 60 + 60 + 300;
    scheduler.advance(kept - scheduler.now() - 1);
    ASSERT_TRUE(controller.router().connectionOf(QStringLiteral("holder")));
    scheduler.advance(1 + AIAppLeaseSocketConnection::idleSessionTimeoutSeconds);
    EXPECT_EQ(holder->readLine(), kIdleTimeoutLine);
    EXPECT_TRUE(holder->waitForClose());
}

// Counts the one-shot work asked of the scheduler and passes everything on to the test's clock.
class CountingScheduler final : public Scheduler {
public:
    explicit CountingScheduler(Scheduler& inner) : inner_(inner) { Scheduler::setMain(this); }
    ~CountingScheduler() override { Scheduler::setMain(&inner_); }
    double now() const override { return inner_.now(); }
    Date wallNow() const override { return inner_.wallNow(); }
    void post(std::function<void()> fn) override { inner_.post(std::move(fn)); }
    ScheduledWork after(double delay, std::function<void()> fn, double tolerance) override
    {
        ++oneShots;
        return inner_.after(delay, std::move(fn), tolerance);
    }
    ScheduledWork every(double interval, std::function<void()> fn, double tolerance) override
    {
        return inner_.every(interval, std::move(fn), tolerance);
    }
    int oneShots = 0;

private:
    Scheduler& inner_;
};

// A timer per line stays in the event loop until its time even when cancelled: a busy session
// keeps the deadline armed at its hello, which waits out the rest of the quiet when it comes.
TEST_F(AIAppLeaseSocketServerTest, ABusySessionArmsNoTimerPerLineAndIsStillClosedAfterItsLastLine)
{
    auto busy = session("busy");
    CountingScheduler counting(scheduler);
    for (int i = 0; i < 100; ++i) {
        scheduler.advance(1);
        ASSERT_TRUE(busy->write(listLine("busy")));
        ASSERT_TRUE(busy->readLine());
    }
    EXPECT_LE(counting.oneShots, 2);
    scheduler.advance(AIAppLeaseSocketConnection::idleSessionTimeoutSeconds - 0.01);
    EXPECT_EQ(server().connectionCount(), 1);
    scheduler.advance(0.01);
    EXPECT_EQ(busy->readLine(), kIdleTimeoutLine);
    EXPECT_TRUE(busy->waitForClose());
}

TEST_F(AIAppLeaseSocketServerTest, ASocketFileRemovedOrReplacedIsMadeAgain)
{
    ASSERT_TRUE(server().isWatchingFolder());
    const auto socketIsBack = [&] {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode) && (info.st_mode & 0777) == 0600u;
    };
    auto established = session("established");
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        ASSERT_TRUE(QFile::remove(path));
        if (replace) {
            QFile stranger(path);
            ASSERT_TRUE(stranger.open(QIODevice::WriteOnly));
        }
        // The folder's watch answers without waiting for the periodic check.
        ASSERT_TRUE(runLoopUntil(socketIsBack));
        session(replace ? "after-replace" : "after-remove");
        // The sessions of the old listener are untouched.
        ASSERT_TRUE(established->write(listLine("established")));
        EXPECT_EQ(established->readLine(), R"({"requestId":"l","code":"accepted","responseCode":"accepted","leases":{}})");
    }
    // The folder itself may go too, and the watch follows the new one.
    ASSERT_TRUE(QDir(QFileInfo(path).absolutePath()).removeRecursively());
    ASSERT_TRUE(runLoopUntil(socketIsBack));
    session("after-folder");
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(runLoopUntil(socketIsBack));

    // What the watch misses, the periodic check finds: here its events are not read in time.
    ASSERT_TRUE(QFile::remove(path));
    scheduler.advance(AIAppLeaseSocketServer::watchedSocketFileCheckSeconds);
    EXPECT_TRUE(socketIsBack());
    session("after-check");
    controller.stop();
    scheduler.advance(AIAppLeaseSocketServer::watchedSocketFileCheckSeconds);
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(path)) << "a stopped server makes nothing";
}

} // namespace
