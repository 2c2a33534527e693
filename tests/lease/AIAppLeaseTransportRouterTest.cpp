// Sessions: the hello and its replies, binding of holders to connections, take-over, close checks.

#include "lease/AIAppLeaseSessionHello.h"
#include "lease/AIAppLeaseSessionReady.h"
#include "lease/AIAppLeaseTransportError.h"
#include "lease/AIAppLeaseTransportRouter.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {

// A connection as the router sees it: keeps what it was sent, and unbinds itself when closed.
class RecordingClient final : public AIAppLeaseTransportClient {
public:
    // Only a reference to the router is kept, so the router must outlive its clients. Here it
    // does: it belongs to the fixture, while the clients are locals of the test bodies.
    explicit RecordingClient(AIAppLeaseTransportRouter& router) : router_(router) {}
    QUuid connectionId() const override { return id_; }
    void send(const QByteArray& line) override { sent.push_back(line.toStdString()); }
    void close() override
    {
        ++closes;
        // Runs inside close(), so when a second hello closes the first connection, the router is
        // called back before it has finished answering that hello. Without this call a closed
        // connection would stay bound, and the counts checked after closing would be wrong.
        router_.disconnect(*this);
    }
    // Holds only what the router pushes through send(). Answers to hellos and business lines are
    // return values of the handlers and don't appear here.
    std::vector<std::string> sent;
    int closes = 0;

private:
    AIAppLeaseTransportRouter& router_;
    QUuid id_ = QUuid::createUuid();
};

const char* kReady = R"({"action":"session.ready","protocolVersion":1})";
const char* kInvalidHandshake = R"({"action":"session.error","code":"invalid_handshake","message":"invalid session.hello payload"})";

std::string hello(const std::string& holder, std::int64_t version = 1)
{
    return R"({"action":"session.hello","protocolVersion":)" + std::to_string(version) + R"(,"holderId":")" + holder
         + R"(","clientName":"test","pid":42})";
}

class AIAppLeaseTransportRouterTest : public ::testing::Test {
protected:
    // Order matters: the manager's clock reads the scheduler, the bridge is built on the manager
    // and the router on the bridge. Members are built from top to bottom and destroyed in reverse,
    // so each one outlives those built on it.
    ManualScheduler scheduler;
    AIAppLeaseManager manager{[this] { return scheduler.wallNow(); }};
    // This callback accepts whatever key it is given, so a made-up appKey such as "x" does not get
    // a line refused.
    AIAppLeaseBridge bridge{manager, [](const QString&) { return true; }};
    AIAppLeaseTransportRouter router{bridge};

    std::shared_ptr<RecordingClient> client() { return std::make_shared<RecordingClient>(router); }
    std::string sayHello(const std::shared_ptr<RecordingClient>& c, const std::string& line)
    {
        // A missing reply becomes "<failed>", which equals no expected reply, so the comparison
        // fails with readable text instead of value() throwing.
        return router.handleHello(QByteArray::fromStdString(line), c).value_or("<failed>").toStdString();
    }
    std::string business(const std::shared_ptr<RecordingClient>& c, const std::string& line)
    {
        return router.handleBusinessLine(QByteArray::fromStdString(line), *c).value_or("<failed>").toStdString();
    }
};

TEST_F(AIAppLeaseTransportRouterTest, AnswersHellosWithReadyOrTheExactError)
{
    // The second row shows that member order is free, an empty holderId is allowed and an unknown
    // member is ignored. The pid 2147483648 is one more than a signed 32-bit integer holds. A
    // version of 1.5 is a malformed payload, while the whole numbers 2 and 0 are well formed but
    // unsupported, and so get the other error code.
    const std::vector<std::pair<std::string, std::string>> cases{
        {hello("agent"), kReady},
        {R"({"pid":1,"clientName":"c","holderId":"","protocolVersion":1,"action":"session.hello","more":true})", kReady},
        {"", kInvalidHandshake},
        {"{}", kInvalidHandshake},
        {"hello\r", kInvalidHandshake},
        {R"({"action":"session.ready","protocolVersion":1,"holderId":"a","clientName":"c","pid":1})", kInvalidHandshake},
        {R"({"action":"session.hello","protocolVersion":1,"holderId":"a","clientName":"c","pid":"1"})", kInvalidHandshake},
        {R"({"action":"session.hello","protocolVersion":1,"holderId":"a","pid":1})", kInvalidHandshake},
        {R"({"action":"session.hello","protocolVersion":1,"holderId":"a","clientName":"c","pid":2147483648})", kInvalidHandshake},
        {R"({"action":"session.hello","protocolVersion":1.5,"holderId":"a","clientName":"c","pid":1})", kInvalidHandshake},
        {R"({"action":"session.hello","protocolVersion":1,"holderId":null,"clientName":"c","pid":1})", kInvalidHandshake},
        {hello("a", 2), R"({"action":"session.error","code":"unsupported_protocol_version","message":"protocolVersion must be 1"})"},
        {hello("a", 0), R"({"action":"session.error","code":"unsupported_protocol_version","message":"protocolVersion must be 1"})"},
    };
    for (const auto& [line, reply] : cases) {
        // A fresh connection for each row, so a binding made by an earlier accepted hello can't be
        // mistaken for this row's result.
        const auto c = client();
        EXPECT_EQ(sayHello(c, line), reply) << line;
        const bool ready = reply == kReady;
        // The reply and the binding must agree: a refused hello that still bound its connection
        // would pass the check above and fail here.
        EXPECT_EQ(router.holderOf(c->connectionId()).has_value(), ready) << line;
    }
}

// Holder ids are listed, keyed by and written into close checks: the application-id check refuses
// those with controls, invisible marks, a path or too many bytes as a bad hello, and binds nothing.
TEST_F(AIAppLeaseTransportRouterTest, HolderIdsThatNoApplicationIdCouldBeAreAnInvalidHandshake)
{
    // The doubled backslashes leave a JSON escape in the line, so the check has to work on the
    // decoded id, not on the raw bytes. The limit is inclusive: 512 letters are accepted and 513
    // refused.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"agent\\u0007bell", kInvalidHandshake},
        {"agent\\nline", kInvalidHandshake},
        {"agent\\u202egnp.exe", kInvalidHandshake},      // right-to-left override
        {"ag\\u200bent", kInvalidHandshake},             // zero-width space
        {"agent\\ufeff", kInvalidHandshake},             // byte-order mark
        {"agents/../other", kInvalidHandshake},
        {"\\ud800", kInvalidHandshake},                  // a lone surrogate
        {std::string(513, 'a'), kInvalidHandshake},
        {std::string(5000, 'a'), kInvalidHandshake},
        {std::string(512, 'a'), kReady},
        {"Agent Zürich #2 (研究)", kReady},
        {"", kReady},
    };
    for (const auto& [holder, reply] : cases) {
        const auto c = client();
        EXPECT_EQ(sayHello(c, hello(holder)), reply) << holder;
        EXPECT_EQ(router.holderOf(c->connectionId()).has_value(), reply == kReady) << holder;
    }
}

TEST_F(AIAppLeaseTransportRouterTest, SessionMessagesDecodeOnlyAsTheirOwnAction)
{
    const QByteArray ready = dumpJson(encodeJson(AIAppLeaseSessionReady(1)));
    EXPECT_EQ(decodeJson<AIAppLeaseSessionReady>(parseJson(ready)), AIAppLeaseSessionReady(1));
    const QByteArray error = dumpJson(encodeJson(AIAppLeaseTransportError::unauthenticated()));
    EXPECT_EQ(error.toStdString(), R"({"action":"session.error","code":"unauthenticated","message":"send session.hello first"})");
    try {
        // Decoding has to throw here; the next line is reached only if it did not.
        decodeJson<AIAppLeaseSessionReady>(parseJson(error));
        ADD_FAILURE() << "an error decoded as ready";
    } catch (const DecodingError& e) {
        EXPECT_STREQ(e.what(), "Expected session.ready action.");
    }
    // Version 2 survives the round trip although the router refuses it in a hello. The codec
    // carries the number as it is, which lets the router answer with the version error rather than
    // a bad handshake.
    const AIAppLeaseSessionHello h(2, QStringLiteral("a"), QStringLiteral("c"), 7);
    EXPECT_EQ(dumpJson(encodeJson(h)).toStdString(), R"({"action":"session.hello","protocolVersion":2,"holderId":"a","clientName":"c","pid":7})");
    EXPECT_EQ(decodeJson<AIAppLeaseSessionHello>(parseJson(dumpJson(encodeJson(h)))), h);
}

TEST_F(AIAppLeaseTransportRouterTest, BusinessLinesNeedASessionAndItsOwnHolder)
{
    const auto c = client();
    const std::string list = R"({"action":"lease.list","requestId":"l","holderId":"Agent","appKey":"x"})";
    // The missing session is reported before the holder is compared.
    EXPECT_EQ(business(c, list), R"({"action":"session.error","code":"unauthenticated","message":"send session.hello first"})");
    ASSERT_EQ(sayHello(c, hello("agent")), kReady);
    EXPECT_EQ(business(c, list), R"({"action":"session.error","code":"holder_id_mismatch","message":"holderId must match session"})")
        << "letter case counts";
    EXPECT_EQ(business(c, R"({"action":"lease.list","requestId":"l","holderId":"agent","appKey":"x"})"),
              R"({"requestId":"l","code":"accepted","responseCode":"accepted","leases":{}})");
    // No envelope at all: the bridge answers it.
    EXPECT_EQ(business(c, R"({"action":"lease.list","requestId":"l","holderId":"Agent"})"), R"({"requestId":"","code":"invalid_payload"})");
}

TEST_F(AIAppLeaseTransportRouterTest, ASecondHelloOfAHolderTakesOverAndClosesTheFirstConnection)
{
    const auto first = client();
    const auto second = client();
    ASSERT_EQ(sayHello(first, hello("agent")), kReady);
    ASSERT_EQ(sayHello(second, hello("agent")), kReady);
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(second->closes, 0);
    EXPECT_FALSE(router.holderOf(first->connectionId()));
    // Closing the first connection also disconnects it, and that must not remove the holder's new
    // binding to the second.
    EXPECT_EQ(router.connectionOf(QStringLiteral("agent")), second->connectionId());
    EXPECT_EQ(router.boundConnectionCount(), 1);

    // The order is request id, appKey, holder, timeout; the encoded line below puts holderId
    // before appKey.
    const AIAppCloseCheckRequest request{QStringLiteral("ID-1"), QStringLiteral("com.example.Editor"), QStringLiteral("agent"), 3};
    EXPECT_TRUE(router.routeCloseCheck(request));
    EXPECT_TRUE(first->sent.empty());
    ASSERT_EQ(second->sent.size(), 1u);
    EXPECT_EQ(second->sent[0],
              R"({"action":"lease.can_close.request","requestId":"ID-1","holderId":"agent","appKey":"com.example.Editor","timeoutSeconds":3})");

    // Once the holder's connection is gone, nothing is routed.
    second->close();
    EXPECT_FALSE(router.routeCloseCheck(request));
    EXPECT_FALSE(router.routeCloseCheck({QStringLiteral("ID-2"), QStringLiteral("x"), QStringLiteral("nobody"), 3}));
    EXPECT_EQ(router.boundConnectionCount(), 0);
}

TEST_F(AIAppLeaseTransportRouterTest, HolderIdsInEitherUnicodeFormNameOneSession)
{
    const auto first = client();
    const auto second = client();
    // One code point for the accented letter here, a plain e plus a combining accent in the next
    // hello. The bytes differ but the text is canonically equivalent, so the second hello counts
    // as a take-over.
    ASSERT_EQ(sayHello(first, hello("agent-\u00e9")), kReady);
    ASSERT_EQ(sayHello(second, hello("agent-e\u0301")), kReady);
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(business(second, R"({"action":"lease.list","requestId":"l","holderId":"agent-\u00e9","appKey":"x"})"),
              R"({"requestId":"l","code":"accepted","responseCode":"accepted","leases":{}})");
}

} // namespace
