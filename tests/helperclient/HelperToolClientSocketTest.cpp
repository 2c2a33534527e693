// The real client against a scripted line server on a private socket: replies, the helper's
// errors, time-outs on virtual time, lines that are not replies, and sockets that are not there.
#include "helperclient/HelperToolClient.h"
#include "support/FakeDBusService.h"
#include "support/FakeHelperLineServer.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>

namespace orvo {
namespace {

using Json = nlohmann::ordered_json;
using test::FakeHelperLineServer;
using test::pumpEventsUntil;

// What one call ended with: its value, or its error's text.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::optional<QString> error;
    // Counts endings instead of recording one, so a test can prove that a call ended once and not
    // twice; 0 means it still waits.
    int ends = 0;
};

// Starts the call and returns at once. A QCoro task runs eagerly up to its first suspension, so a
// call that fails without waiting has already ended when this returns; some tests read the error
// with no event loop turn in between.
template <typename T>
std::shared_ptr<Outcome<T>> run(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    // The lambda has parameters and no captures because the closure object dies at the end of this
    // statement while the coroutine may live on; parameters are kept in the coroutine's own frame.
    // The shared pointer keeps the outcome alive for whichever side lasts longer.
    [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> into) -> QCoro::Task<void> {
        try {
            into->value = co_await t;
        } catch (const std::exception& e) {
            into->error = QString::fromUtf8(e.what());
        }
        // Raised last, after the value or the error is stored, so a test that sees ends == 1 can
        // read the result.
        ++into->ends;
    }(std::move(task), outcome);
    return outcome;
}

// optional<void> does not exist, so a call without a result is turned into one that yields true;
// an exception still ends up in `error`.
std::shared_ptr<Outcome<bool>> runVoid(QCoro::Task<void> task)
{
    return run([](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await t;
        co_return true;
    }(std::move(task)));
}

// Builds the address for the tests that bind a raw socket. The path must be shorter than sun_path,
// 108 bytes on Linux; the zeroed structure supplies the NUL after it.
sockaddr_un addressOf(const QByteArray& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    return address;
}

class HelperToolClientSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& name : {QStringLiteral("/unit"), QStringLiteral("/exe")}) {
            QFile file(dir.path() + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        location = {dir.path() + QStringLiteral("/unit"), dir.path() + QStringLiteral("/exe"), dir.path() + QStringLiteral("/helper.sock")};
    }

    // Runs the event loop until the call ends, moving the clock to each retry as it falls due (the
    // time-out's timer is the other one pending).
    template <typename T>
    bool endThroughRetries(const Outcome<T>& call)
    {
        for (int step = 0; step < 20; ++step) {
            // One pending timer is the call's time-out, so a second one means that a busy answer
            // has come in and a retry is scheduled. Waiting for either state is needed because the
            // answer crosses a real socket while the clock stands still.
            if (!pumpEventsUntil([&] { return call.ends == 1 || scheduler.pendingCount() > 1; }))
                return false;
            if (call.ends == 1)
                return true;
            // The front entry is read as the retry: the pauses add up to 0.75 s and the time-out
            // of the calls used here lies at 2 s, so the retry falls due first.
            const auto due = scheduler.pending().front().due;
            // Rounded to milliseconds because differences of clock values are inexact: 0.15 - 0.05
            // gives 0.09999999999999999, which would not equal the expected 0.1.
            retriesAt.push_back(std::round((due - scheduler.now()) * 1000) / 1000);
            scheduler.advance(due - scheduler.now());
        }
        return false;
    }

    QTemporaryDir dir;
    HelperToolClient::Location location;
    // No client is handed this clock, yet their time-outs and retry pauses follow it, so a test
    // decides when they fall due.
    test::ManualScheduler scheduler;
    // The pauses endThroughRetries waited, in order.
    std::vector<double> retriesAt;
};

TEST_F(HelperToolClientSocketTest, CallsAndTheirReplies)
{
    FakeHelperLineServer server(location.socketPath);
    ASSERT_TRUE(server.isListening());
    server.script = [](const Json& request) -> std::string {
        const auto& id = request["id"];
        const std::string method = request["method"];
        // The outer array holds the call's return values and the inner one is the first of these
        // values, the list of processes.
        if (method == "scanSystemProcesses")
            return FakeHelperLineServer::values(id, Json::array({Json::array({
                {{"uid", 1000}, {"pid", 42}, {"ppid", 1}, {"pgid", 42}, {"pname", "init"}, {"name", "app"}, {"path", "/bin/app"},
                 {"args", "app -x"}, {"type", "zombie"}, {"reason", "Process is in zombie state."}, {"startTime", 99}},
                {{"pid", 43}, {"ppid", 1}, {"name", "bad"}, {"type", "Zombie"}},
            })}));
        if (method == "terminateProcess")
            return FakeHelperLineServer::values(id, Json::array({request["args"]["pid"] == 7}));
        if (method == "terminateProcesses")
            return FakeHelperLineServer::values(id, Json::array({1}));
        if (method == "getProcessArguments")
            return FakeHelperLineServer::values(id, Json::array({Json::array({"/bin/app", "--flag"})}));
        // Pid 0, a negative count and a missing bytes_out are dropped, and of the two entries for
        // pid 5 the later one wins, which leaves {5: {11, 21}}.
        if (method == "getNetworkSamples")
            return FakeHelperLineServer::values(id, Json::array({Json::array({
                {{"pid", 5}, {"bytes_in", 10}, {"bytes_out", 20}},
                {{"pid", 0}, {"bytes_in", 1}, {"bytes_out", 1}},
                {{"pid", 6}, {"bytes_in", -1}, {"bytes_out", 1}},
                {{"pid", 7}, {"bytes_in", 1}},
                {{"pid", 5}, {"bytes_in", 11}, {"bytes_out", 21}},
            })}));
        // The blank and the line feed around the number are stripped before the comparison: the
        // status checked below names 2.3.4 without them.
        if (method == "getVersion")
            return FakeHelperLineServer::values(id, Json::array({" 2.3.4\n"}));
        return FakeHelperLineServer::error(id, "HelperTool", 1, "sysctl size failed");
    };
    HelperToolClient client(location);

    auto scan = run(client.scanSystemProcesses());
    ASSERT_TRUE(pumpEventsUntil([&] { return scan->ends == 1; }));
    ASSERT_TRUE(scan->value) << scan->error->toStdString();
    ASSERT_EQ(scan->value->size(), 1u) << "an entry whose type differs only in case is dropped";
    const auto& p = scan->value->front();
    EXPECT_EQ(p.pid, 42);
    EXPECT_EQ(p.type, MaintenanceProcess::ProcessType::zombie);
    EXPECT_EQ(p.pname, QStringLiteral("init"));
    EXPECT_EQ(p.startTime, 99u);

    // Seven calls are started without waiting for one another, so their requests share the
    // connection and the replies have to be told apart by id.
    auto terminated = run(client.terminateProcesses(*scan->value));
    auto killed = runVoid(client.forceTerminate(7, 12));
    auto refused = runVoid(client.forceTerminate(8));
    auto arguments = run(client.getArguments(9));
    auto samples = run(client.networkSamples({5, 6, 7}));
    auto cleanup = run(client.cleanupSystemProcesses());
    // Version parts compare as numbers: 10 is above 4, so 2.3.4 needs the update, while a
    // comparison as text would put "2.3.10" first.
    auto status = run(client.inspectVersionStatus(QStringLiteral("2.3.10")));
    ASSERT_TRUE(pumpEventsUntil([&] { return status->ends && cleanup->ends && samples->ends && arguments->ends && refused->ends; }));
    EXPECT_EQ(terminated->value, 1);
    EXPECT_TRUE(killed->value);
    EXPECT_EQ(refused->error, QStringLiteral("Operation failed: the process could not be ended"));
    EXPECT_EQ(arguments->value, (QStringList{QStringLiteral("/bin/app"), QStringLiteral("--flag")}));
    EXPECT_EQ(samples->value, (NetworkSamples{{5, {11, 21}}}));
    EXPECT_EQ(cleanup->error, QStringLiteral("sysctl size failed")) << "the helper's error reaches the caller unchanged";
    EXPECT_EQ(status->value, HelperToolVersionStatus::updateRequired(QStringLiteral("2.3.4"), QStringLiteral("2.3.10")));

    // What went over the wire, on one connection.
    EXPECT_EQ(server.connections, 1);
    // Finds the first request of a method, so for terminateProcess it is the one for pid 7, not
    // pid 8. Without a match it gives a null value, and the comparison fails instead of the test
    // crashing.
    const auto find = [&](const char* method) {
        for (const auto& r : server.requests)
            if (r["method"] == method)
                return r;
        return Json();
    };
    // An ordered_json object equals another only with its keys in the same order, so these checks
    // fix the order on the wire too.
    EXPECT_EQ(find("terminateProcesses")["args"], (Json{{"pids", {42}}, {"startTimes", {99}}}));
    EXPECT_EQ(find("terminateProcess")["args"], (Json{{"pid", 7}, {"force", true}, {"startTime", 12}}));
}

TEST_F(HelperToolClientSocketTest, TimeOutOnVirtualTimeAndLateRepliesAreDropped)
{
    FakeHelperLineServer server(location.socketPath);
    HelperToolClient client(location);
    auto version = run(client.getVersion());
    // The request must have arrived before the test goes on, since its id is needed for the late
    // answer further down.
    ASSERT_TRUE(pumpEventsUntil([&] { return server.requests.size() == 1; }));
    scheduler.advance(1.99);
    EXPECT_EQ(version->ends, 0);
    scheduler.advance(0.01);
    // No event loop turn lies in between: the time-out ends the call inside advance(). 1.99 + 0.01
    // makes the full 2 s.
    ASSERT_EQ(version->ends, 1);
    EXPECT_EQ(version->error, QStringLiteral("Helper Tool did not respond in time"));

    // The late answer, then a line that is no JSON and one for no request: all dropped; the
    // connection still serves the next call.
    server.sendRaw(FakeHelperLineServer::values(server.requests[0]["id"], Json::array({"9.9"})));
    server.sendRaw("this is not json");
    server.sendRaw(FakeHelperLineServer::values(12345, Json::array({"8.8"})));
    server.script = [](const Json& r) { return FakeHelperLineServer::values(r["id"], Json::array({"2.4"})); };
    auto second = run(client.getVersion());
    ASSERT_TRUE(pumpEventsUntil([&] { return second->ends == 1; }));
    EXPECT_EQ(second->value, QStringLiteral("2.4"));
    EXPECT_EQ(version->ends, 1);
    EXPECT_EQ(server.connections, 1);

    // A reply of the wrong shape is a failed connection, not a crash.
    server.script = [](const Json& r) { return FakeHelperLineServer::values(r["id"], Json::array({17})); };
    auto wrong = run(client.getVersion());
    ASSERT_TRUE(pumpEventsUntil([&] { return wrong->ends == 1; }));
    EXPECT_EQ(wrong->error, QStringLiteral("Cannot connect to the Helper Tool"));
}

TEST_F(HelperToolClientSocketTest, SilentHelperGivesNeutralAnswersToTheStatusCalls)
{
    FakeHelperLineServer server(location.socketPath);
    HelperToolClient client(location);
    auto status = run(client.inspectVersionStatus(std::nullopt));
    ASSERT_TRUE(pumpEventsUntil([&] { return server.requests.size() == 1; }));
    scheduler.advance(2);
    EXPECT_EQ(status->value, HelperToolVersionStatus::versionUnavailable());

    // The support check asks the version, gets no answer, and remembers "not supported" until the
    // connection is dropped: the counters are empty and no counters request is sent.
    auto counters = run(client.performanceDiagnostics());
    // The second request is the support check's own version question: the failed one from the
    // status call did not settle it.
    ASSERT_TRUE(pumpEventsUntil([&] { return server.requests.size() == 2; }));
    scheduler.advance(2);
    ASSERT_EQ(counters->ends, 1);
    EXPECT_EQ(*counters->value, Json::object());
    // Ends with no event loop turn and no third request, because the remembered answer decides it
    // on the spot.
    auto again = runVoid(client.setPerformanceDiagnosticsEnabled(true));
    EXPECT_EQ(again->ends, 1);
    EXPECT_EQ(server.requests.size(), 2u);

    // Forgets the remembered answer along with the connection, so the next counters call asks the
    // version again. 2.3.10 passes the check and the counters request follows.
    client.dropConnection();
    server.script = [](const Json& r) -> std::string {
        if (r["method"] == "getVersion")
            return FakeHelperLineServer::values(r["id"], Json::array({"2.3.10"}));
        return FakeHelperLineServer::values(r["id"], Json::array({Json{{"helper.scan", {{"count", 1}, {"total", 0.5}, {"max", 0.5}}}}}));
    };
    auto counted = run(client.performanceDiagnostics());
    ASSERT_TRUE(pumpEventsUntil([&] { return counted->ends == 1; }));
    EXPECT_EQ((*counted->value)["helper.scan"]["count"], 1);
}

TEST_F(HelperToolClientSocketTest, MissingRefusedAndLostConnections)
{
    {
        HelperToolClient client(location); // no socket at all
        // The missing socket file is noticed before anything is sent, so the call has ended when
        // runVoid returns and the event loop need not run.
        auto call = runVoid(client.forceTerminate(5));
        EXPECT_EQ(call->error, QStringLiteral("Helper Tool not installed"));
    }
    {
        HelperToolClient client({dir.path() + QStringLiteral("/none"), location.executablePath, location.socketPath});
        auto call = run(client.getVersion());
        EXPECT_EQ(call->error, QStringLiteral("Helper Tool not installed"));
        auto status = run(client.inspectVersionStatus(QStringLiteral("1")));
        EXPECT_EQ(status->value, HelperToolVersionStatus::notInstalled());
    }
    {
        // A socket file that nobody listens on.
        const QByteArray path = location.socketPath.toLocal8Bit();
        // bind() creates the socket file and closing the descriptor leaves it behind, so
        // connecting is refused although the path exists. It is unlinked at the end of the block
        // so that the next ones find the path free.
        const sockaddr_un address = addressOf(path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
        HelperToolClient client(location);
        auto call = run(client.scanSystemProcesses());
        ASSERT_TRUE(pumpEventsUntil([&] { return call->ends == 1; }));
        EXPECT_EQ(call->error, QStringLiteral("Cannot connect to the Helper Tool"));
        auto status = run(client.inspectVersionStatus(QStringLiteral("1")));
        ASSERT_TRUE(pumpEventsUntil([&] { return status->ends == 1; }));
        // The files are there but the connection is refused: that is the state a repair is
        // suggested for, unlike a silent or a busy helper, which gives versionUnavailable.
        EXPECT_EQ(status->value, HelperToolVersionStatus::repairRecommended());
        ::unlink(path.constData());
    }
    {
        // The helper goes away while a call waits: the call ends once, and the next one reconnects.
        FakeHelperLineServer server(location.socketPath);
        HelperToolClient client(location);
        auto call = run(client.scanSystemProcesses());
        ASSERT_TRUE(pumpEventsUntil([&] { return server.requests.size() == 1; }));
        server.closeClient();
        ASSERT_TRUE(pumpEventsUntil([&] { return call->ends == 1; }));
        EXPECT_EQ(call->error, QStringLiteral("Cannot connect to the Helper Tool"));
        // The clock moves on after the call has ended so that a time-out timer left behind would
        // show as a second end.
        scheduler.advance(3);
        EXPECT_EQ(call->ends, 1);
        server.script = [](const Json& r) { return FakeHelperLineServer::values(r["id"], Json::array({3})); };
        auto next = run(client.terminateProcessGroups({42}));
        ASSERT_TRUE(pumpEventsUntil([&] { return next->ends == 1; }));
        EXPECT_EQ(next->value, 3);
        EXPECT_EQ(server.connections, 2);
    }
    {
        // The helper refuses the connection itself (a caller it does not serve): the waiting call
        // fails at once, without waiting for its time-out.
        FakeHelperLineServer server(location.socketPath);
        // A null id means that the error concerns the connection and not one request. Code 6 ends
        // the call for good, whereas code 7 in the tests below is busy and leads to a retry.
        server.script = [](const Json&) {
            return FakeHelperLineServer::error(nullptr, "Orvo.HelperProtocol", 6, "The helper serves only root, the group orvo and the user who installed it.");
        };
        HelperToolClient client(location);
        auto call = run(client.getVersion());
        ASSERT_TRUE(pumpEventsUntil([&] { return call->ends == 1; }));
        EXPECT_EQ(call->error, QStringLiteral("Cannot connect to the Helper Tool"));
    }
}

// A flood of connections fills the helper's places or its socket's queue: the helper is busy for a
// moment. The call is made again on a new connection, a few times with growing pauses, and fails
// busy only when every try found the helper busy.
TEST_F(HelperToolClientSocketTest, ABusyHelperIsAskedAgainAFewTimes)
{
    const std::vector<double> pauses{0.05, 0.1, 0.2, 0.4};
    ASSERT_EQ(pauses.size(), std::size_t(HelperToolClient::kBusyRetries));
    struct Case {
        int busyConnections;
        std::optional<QString> version;
        std::optional<QString> error;
    };
    // With 2 busy connections the third answers; with 4 the last retry still succeeds; with 5 the
    // client gives up after its fifth connection.
    for (const Case& c : {Case{2, QStringLiteral("1.2.3"), std::nullopt},
                          Case{HelperToolClient::kBusyRetries, QStringLiteral("1.2.3"), std::nullopt},
                          Case{HelperToolClient::kBusyRetries + 1, std::nullopt, QStringLiteral("Helper Tool is busy")}}) {
        SCOPED_TRACE(c.busyConnections);
        retriesAt.clear();
        FakeHelperLineServer server(location.socketPath);
        server.script = [&](const Json& request) {
            // The count already includes the connection being answered, so 2 makes the first and
            // the second busy and lets the third through.
            if (server.connections <= c.busyConnections)
                return FakeHelperLineServer::error(nullptr, "Orvo.HelperProtocol", 7, "Too many connections.");
            return FakeHelperLineServer::values(request["id"], Json::array({"1.2.3"}));
        };
        HelperToolClient client(location);
        auto call = run(client.getVersion());
        ASSERT_TRUE(endThroughRetries(*call));
        EXPECT_EQ(call->value, c.version);
        EXPECT_EQ(call->error, c.error);
        // One first try and at most four retries: 2 busy give 3 connections, 4 and 5 both give 5.
        EXPECT_EQ(server.connections, std::min(c.busyConnections, HelperToolClient::kBusyRetries) + 1);
        EXPECT_EQ(retriesAt, std::vector<double>(pauses.begin(), pauses.begin() + std::min(c.busyConnections, HelperToolClient::kBusyRetries)));
    }
    {
        // A caller that stops waiting (its time-out) stops the retries too.
        FakeHelperLineServer server(location.socketPath);
        server.script = [](const Json&) { return FakeHelperLineServer::error(nullptr, "Orvo.HelperProtocol", 7, "Too many connections."); };
        HelperToolClient client(location);
        test::LogCapture logs;
        // Once the call has timed out, its outcome cannot show a further busy answer, so the
        // client's log is what reveals it.
        const auto busyAnswers = [&] { return logs.messages(QStringLiteral("HelperToolClient")).count(QStringLiteral("helper connection error: Too many connections.")); };
        auto call = run(client.getVersion());
        ASSERT_TRUE(pumpEventsUntil([&] { return scheduler.pendingCount() > 1; }));
        // One jump runs both timers: the retry due at 0.05 s opens the second connection, then the
        // time-out ends the call at 2 s. The second busy answer is read only when the event loop
        // runs again.
        scheduler.advance(HelperToolClient::kReplyTimeout);
        ASSERT_TRUE(pumpEventsUntil([&] { return call->ends == 1; }));
        EXPECT_EQ(call->error, QStringLiteral("Helper Tool did not respond in time"));
        // The retry made meanwhile is answered busy too, and once that answer is in, nothing is
        // tried again.
        ASSERT_TRUE(pumpEventsUntil([&] { return busyAnswers() == 2; }));
        EXPECT_EQ(scheduler.pendingCount(), 0u);
        EXPECT_EQ(server.connections, 2);
    }
}

// The helper is busy, which is neither a failure nor a reason to repair it.
TEST_F(HelperToolClientSocketTest, ABusyHelperIsNoHelperToRepair)
{
    {
        FakeHelperLineServer server(location.socketPath);
        server.script = [](const Json&) {
            return FakeHelperLineServer::error(nullptr, "Orvo.HelperProtocol", 7, "Too many connections.");
        };
        HelperToolClient client(location);
        auto status = run(client.inspectVersionStatus(QStringLiteral("1")));
        ASSERT_TRUE(endThroughRetries(*status));
        EXPECT_EQ(status->value, HelperToolVersionStatus::versionUnavailable());
    }
    {
        // A listener that accepts nothing, its queue filled by others.
        const QByteArray path = location.socketPath.toLocal8Bit();
        const sockaddr_un address = addressOf(path);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        std::vector<int> flood;
        for (int i = 0; i < 64; ++i) {
            // Non-blocking, because a blocking connect to a full Unix socket queue waits; this one
            // fails at once and the loop stops.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
                ::close(fd);
                break;
            }
            flood.push_back(fd);
        }
        // Fewer than 64 connections means that one was turned away, so the queue is really full
        // before the client tries.
        ASSERT_LT(flood.size(), 64u);
        HelperToolClient client(location);
        auto status = run(client.inspectVersionStatus(QStringLiteral("1")));
        ASSERT_TRUE(endThroughRetries(*status));
        EXPECT_EQ(status->value, HelperToolVersionStatus::versionUnavailable());
        for (const int fd : flood)
            ::close(fd);
        ::close(listener);
        ::unlink(path.constData());
    }
}

} // namespace
} // namespace orvo
