// The lease socket over a real Unix socket in the case's own data folder: handshake, framing,
// limits, take-over, peer checks, stop, and clients that misbehave.

#include "lease/AIAppLeaseSocketConnection.h"
#include "lease/AIAppLeaseTransportController.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"
#include "LeaseSocketClient.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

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

TEST_F(AIAppLeaseSocketServerTest, AThousandConnectionsAtOnceAreAllServed)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 4096 && limit.rlim_max >= 4096) {
        limit.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    if (limit.rlim_cur < 2100)
        GTEST_SKIP() << "needs 2100 descriptors, the limit is " << limit.rlim_cur;

    std::vector<std::unique_ptr<LeaseSocketClient>> clients;
    for (int i = 0; i < 1000; ++i) {
        clients.push_back(std::make_unique<LeaseSocketClient>(path));
        ASSERT_TRUE(clients.back()->isConnected()) << i;
        ASSERT_TRUE(clients.back()->write(helloLine("agent-" + std::to_string(i)))) << i;
    }
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(clients[std::size_t(i)]->readLine(), kReadyLine) << i;
    EXPECT_EQ(server().connectionCount(), 1000);
    ASSERT_TRUE(clients[500]->write(listLine("agent-500")));
    EXPECT_EQ(clients[500]->readLine(), R"({"requestId":"l","code":"accepted","responseCode":"accepted","leases":{}})");
    clients.clear();
    EXPECT_TRUE(runLoopUntil([&] { return server().connectionCount() == 0; }));
}

} // namespace
