// The business messages: what each line is answered with, byte for byte where the form matters.

#include "lease/AIAppLeaseBridge.h"
#include "lease/AIAppLeaseEnvelope.h"
#include "lease/AIAppLeaseListResponse.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {

using Code = AIAppLeaseResponseCode;

// The order of the members matters. The manager's clock reads the scheduler, and the bridge refers
// to the manager and to the set of running applications, so each is built before its user and
// destroyed after it. A test can change which applications count as running through the set.
class AIAppLeaseBridgeTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    AIAppLeaseManager manager{[this] { return scheduler.wallNow(); }};
    std::set<QString> running{QStringLiteral("com.example.Editor"), QStringLiteral("com.example.Mail")};
    AIAppLeaseBridge bridge{manager, [this](const QString& key) { return running.count(key) > 0; }};

    std::string ask(const std::string& line) { return bridge.handle(QByteArray::fromStdString(line)).toStdString(); }
};

TEST_F(AIAppLeaseBridgeTest, AnswersEachActionAsTheProtocolWritesIt)
{
    // The lines run in order against one manager, so later answers depend on earlier ones. In r2,
    // 5 s is raised to 60, and in r3, 99999 is cut to 1800. Holder "a" then owns Mail, which is
    // why "b" gets a conflict in r4 and a mismatch in r5. A null leaseSeconds counts as missing.
    // In r9 a client sends the action meant for the other direction, and r11 answers a check that
    // was not asked.
    const std::vector<std::pair<std::string, std::string>> exchanges{
        {R"({"action":"lease.begin","requestId":"r1","holderId":"a","appKey":"com.example.Editor","leaseSeconds":600})",
         R"({"requestId":"r1","code":"accepted","effectiveLeaseSeconds":600})"},
        {R"({"action":"lease.begin","requestId":"r2","holderId":"a","appKey":"com.example.Mail","leaseSeconds":5,"extra":[1,{}]})",
         R"({"requestId":"r2","code":"accepted","effectiveLeaseSeconds":60})"},
        {R"({"appKey":"com.example.Mail","leaseSeconds":99999,"holderId":"a","requestId":"r3","action":"lease.renew"})",
         R"({"requestId":"r3","code":"accepted","effectiveLeaseSeconds":1800})"},
        {R"({"action":"lease.begin","requestId":"r4","holderId":"b","appKey":"com.example.Mail","leaseSeconds":60})",
         R"({"requestId":"r4","code":"lease_conflict"})"},
        {R"({"action":"lease.end","requestId":"r5","holderId":"b","appKey":"com.example.Mail"})",
         R"({"requestId":"r5","code":"holder_mismatch"})"},
        {R"({"action":"lease.begin","requestId":"r6","holderId":"a","appKey":"com.example.Gone","leaseSeconds":60})",
         R"({"requestId":"r6","code":"unknown_app"})"},
        {R"({"action":"lease.begin","requestId":"r7","holderId":"a","appKey":"com.example.Editor","leaseSeconds":null})",
         R"({"requestId":"r7","code":"invalid_payload"})"},
        {R"({"action":"lease.renew","requestId":"r8","holderId":"a","appKey":"com.example.Editor"})",
         R"({"requestId":"r8","code":"invalid_payload"})"},
        {R"({"action":"lease.can_close.request","requestId":"r9","holderId":"a","appKey":"x","timeoutSeconds":3})",
         R"({"requestId":"r9","code":"unknown_action"})"},
        {R"({"action":"lease.can_close.reply","requestId":"r10","holderId":"a","appKey":"com.example.Editor"})",
         R"({"requestId":"r10","code":"invalid_payload"})"},
        {R"({"action":"lease.can_close.reply","requestId":"r11","holderId":"a","appKey":"com.example.Editor","result":"allow_close"})",
         R"({"requestId":"r11","code":"request_expired"})"},
    };
    for (const auto& [line, answer] : exchanges)
        EXPECT_EQ(ask(line), answer) << line;
}

// A line that cannot be read as a whole envelope loses its identifier too: most lines here carry a
// requestId, yet the answer leaves it empty. A readable line with a missing value gets the same
// code but keeps its identifier, as r7 shows above.
TEST_F(AIAppLeaseBridgeTest, UnreadableLinesGetAnEmptyRequestId)
{
    const std::string refused = R"({"requestId":"","code":"invalid_payload"})";
    // Required texts must be present even for actions that do not use them, so a list request
    // without holder and application is refused. The large number is one more than a signed 64-bit
    // integer holds, 1e400 is beyond a double, and the deep nesting must be refused without
    // exhausting the stack.
    const std::vector<std::string> lines{
        "",
        "not json",
        "[1,2]",
        R"({"action":"lease.list","requestId":"r"})",
        R"({"action":"lease.fly","requestId":"r","holderId":"a","appKey":"b"})",
        R"({"action":"lease.begin","requestId":"r","holderId":"a","appKey":"com.example.Editor","leaseSeconds":"60"})",
        R"({"action":"lease.begin","requestId":"r","holderId":"a","appKey":"com.example.Editor","leaseSeconds":60.5})",
        R"({"action":"lease.begin","requestId":"r","holderId":"a","appKey":"com.example.Editor","leaseSeconds":9223372036854775808})",
        R"({"action":"lease.begin","requestId":"r","holderId":"a","appKey":"com.example.Editor","leaseSeconds":1e400})",
        R"({"action":"lease.can_close.reply","requestId":"r","holderId":"a","appKey":"com.example.Editor","result":"maybe"})",
        R"({"action":"lease.end","requestId":7,"holderId":"a","appKey":"com.example.Editor"})",
        "{\"action\":\"lease.end\",\"requestId\":\"\xff\xfe\",\"holderId\":\"a\",\"appKey\":\"com.example.Editor\"}",
        std::string(100000, '[') + std::string(100000, ']'),
    };
    // The nested line is 200,000 characters long, so a failure message shows only its beginning.
    for (const std::string& line : lines)
        EXPECT_EQ(ask(line), refused) << line.substr(0, 120);
}

// The common lines are read without building a document; every line must read as the document
// decoder reads it, whichever road it takes.
TEST(AIAppLeaseEnvelopeTest, EveryLineReadsAsTheDocumentDecoderReadsIt)
{
    // The three required texts without braces, so each case can put its own fields before and
    // after them.
    const std::string base = R"("requestId":"r","holderId":"a","appKey":"com.example.Editor")";
    // Numbers may be written as 60.0 or 6e1 as long as they are whole, and both ends of the signed
    // 64-bit range are readable. Repeated keys are allowed, but a repeated requestId with a number
    // in it makes the line unreadable even though the first one was fine. Unknown keys may hold
    // any valid JSON, while a broken value such as "nul" spoils the line. A byte order mark at the
    // start and a carriage return at the end are accepted.
    const std::vector<std::pair<std::string, bool>> lines{
        // line, readable
        {R"({"action":"lease.list",)" + base + "}", true},
        {" \t{ \"action\" : \"lease.begin\" , " + base + R"( , "leaseSeconds" : 600 } )" "\r", true},
        {R"({"action":"lease.renew",)" + base + R"(,"leaseSeconds":-5,"timeoutSeconds":0})", true},
        {R"({"action":"lease.begin",)" + base + R"(,"leaseSeconds":1,"leaseSeconds":2,"appKey":"last"})", true},
        {R"({"action":"lease.begin",)" + base + R"(,"leaseSeconds":3,"leaseSeconds":null})", true},
        {R"({"action":"lease.can_close.reply",)" + base + R"(,"result":"extend_lease","leaseSeconds":999999999999999999})", true},
        {R"({"action":"lease.can_close.reply",)" + base + R"(,"result":null,"timeoutSeconds":null})", true},
        {R"({"action":"lease.list",)" + base + R"(,"extra":"x","more":7,"none":null})", true},
        {R"({"action":"lease.list",)" + base + R"(,"extra":[1,{"a":true}],"flag":false})", true},
        {R"({"action":"lease.list","requestId":"caf\u00e9 \"q\"","holderId":"a","appKey":"k"})", true},
        {"{\"action\":\"lease.list\",\"requestId\":\"caf\xc3\xa9\",\"holderId\":\"\xef\xbd\x81\",\"appKey\":\"k\x7f\"}", true},
        {"\xef\xbb\xbf{\"action\":\"lease.list\"," + base + "}", true},
        {R"({"action":"lease.begin",)" + base + R"(,"leaseSeconds":60.0})", true},
        {R"({"action":"lease.begin",)" + base + R"(,"leaseSeconds":6e1})", true},
        {R"({"action":"lease.begin",)" + base + R"(,"leaseSeconds":-0})", true},
        {R"({"action":"lease.begin",)" + base + R"(,"leaseSeconds":9223372036854775807})", true},
        {R"({"action":"lease.begin",)" + base + R"(,"leaseSeconds":-9223372036854775808})", true},
        {R"({"action":"lease.begin",)" + base + R"(,"leaseSeconds":9223372036854775808})", false},
        {R"({"action":"lease.begin",)" + base + R"(,"leaseSeconds":012})", false},
        {R"({"action":"lease.begin",)" + base + R"(,"leaseSeconds":"60"})", false},
        {R"({"action":"lease.begin",)" + base + R"(,"leaseSeconds":60x})", false},
        {R"({"action":"lease.can_close.reply",)" + base + R"(,"result":"maybe"})", false},
        {R"({"action":"lease.can_close.reply",)" + base + R"(,"result":1})", false},
        {R"({"action":"lease.fly",)" + base + "}", false},
        {R"({"action":"lease.list","requestId":null,"holderId":"a","appKey":"k"})", false},
        {R"({"action":"lease.list","requestId":"r","holderId":"a"})", false},
        {R"({"action":"lease.list","requestId":"r","requestId":7,"holderId":"a","appKey":"k"})", false},
        {R"({"action":"lease.list",)" + base + "} x", false},
        {R"({"action":"lease.list",)" + base + ",}", false},
        {R"({"action":"lease.list",)" + base, false},
        {R"({"action":"lease.list","requestId":"r	tab","holderId":"a","appKey":"k"})", false},
        {"{\"action\":\"lease.list\",\"requestId\":\"\xff\",\"holderId\":\"a\",\"appKey\":\"k\"}", false},
        {R"({"action":"lease.list",)" + base + R"(,"n":nul})", false},
        {"{}", false},
        {"", false},
    };
    for (const auto& [text, readable] : lines) {
        const QByteArray line = QByteArray::fromStdString(text);
        const std::optional<AIAppLeaseEnvelope> read = AIAppLeaseEnvelope::fromLine(line);
        // Equality alone would also hold if both readers went wrong in the same way, so the
        // expected readability is checked separately.
        EXPECT_EQ(read, AIAppLeaseEnvelope::fromDocument(line)) << text;
        EXPECT_EQ(read.has_value(), readable) << text;
    }
}

TEST_F(AIAppLeaseBridgeTest, EndOfANotRunningApplicationIsRefusedEvenWithALease)
{
    // The lease is begun on the manager itself, because the bridge would refuse to begin one for
    // an application that is not running.
    manager.beginLease(QStringLiteral("com.example.Gone"), QStringLiteral("a"), 60);
    EXPECT_EQ(ask(R"({"action":"lease.end","requestId":"e","holderId":"a","appKey":"com.example.Gone"})"),
              R"({"requestId":"e","code":"unknown_app"})");
    // The refusal must leave the lease in place.
    EXPECT_TRUE(manager.snapshot(QStringLiteral("com.example.Gone")));
    EXPECT_FALSE(manager.snapshot(QStringLiteral("com.example.Editor")));
}

TEST_F(AIAppLeaseBridgeTest, ListsEveryHoldersProtectingLeases)
{
    // Holder and application may be empty for a list request, but as the unreadable lines show,
    // they may not be absent.
    EXPECT_EQ(ask(R"({"action":"lease.list","requestId":"l0","holderId":"","appKey":""})"),
              R"({"requestId":"l0","code":"accepted","responseCode":"accepted","leases":{}})");
    scheduler.setWallStart(Date::fromUnixSeconds(1772352930)); // 2026-03-01T08:15:30Z
    manager.beginLease(QStringLiteral("com.example.Editor"), QStringLiteral("a"), 60);
    manager.beginLease(QStringLiteral("com.example.Mail"), QStringLiteral("b"), 120);
    // Editor's 60 s ended one second ago, so it is in grace and still listed. Mail's 120 s have 59
    // left.
    scheduler.advance(61);
    const QByteArray reply = bridge.handle(QByteArrayLiteral(R"({"action":"lease.list","requestId":"l1","holderId":"x","appKey":"y"})"));
    // The holder in the request does not filter the list. Entries come in order of application
    // key, and a lease in grace keeps showing its original end, 60 s after 08:15:30.
    EXPECT_EQ(reply.toStdString(),
              R"({"requestId":"l1","code":"accepted","responseCode":"accepted","leases":{)"
              R"("com.example.Editor":{"holderId":"a","leaseUntil":"2026-03-01T08:16:30Z","status":"grace"},)"
              R"("com.example.Mail":{"holderId":"b","leaseUntil":"2026-03-01T08:17:30Z","status":"active"}}})");
    const auto decoded = decodeJson<AIAppLeaseListResponse>(parseJson(reply));
    EXPECT_EQ(decoded.leases.size(), 2u);
}

// The list reply is written by hand; it must be what the JSON encoder writes, byte for byte,
// whatever the texts hold.
TEST(AIAppLeaseListReply, IsWrittenAsTheEncoderWritesIt)
{
    // U+0000 to U+001F are the characters JSON does not allow raw inside a string, so the writer
    // has to escape each of them.
    QString controls;
    for (char16_t ch = 0; ch < 0x20; ++ch)
        controls += QChar(ch);
    // Lone surrogates have no valid UTF-8 form, so the hand-written reply must replace them just
    // as the encoder does. The emoji is a proper surrogate pair and must come out as one
    // character.
    const QString texts[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("quote \" backslash \\ slash / tab\tline\nreturn\r"),
        controls,
        QStringLiteral("\x7f del, é, 日本, ") + QString::fromUtf8("\xf0\x9f\x98\x80"),
        QString(QChar(0xD800)) + QStringLiteral(" lone surrogates ") + QString(QChar(0xDC00)),
    };
    const auto check = [](const AIAppLeaseListResponse& response) {
        EXPECT_EQ(dumpLeaseListResponse(response).toStdString(), dumpJson(encodeJson(response)).toStdString());
    };
    check({});
    for (const QString& text : texts) {
        // The text is used as a map key as well as in the fields, so escaping is checked in both
        // places. A second entry brings in the separator and the sorting of keys.
        std::map<QString, AIAppLeaseListEntry> leases{{text, {text, text, text}},
                                                      {QStringLiteral("com.example.Mail"), {QStringLiteral("b"), text, QStringLiteral("active")}}};
        check(AIAppLeaseListResponse(text, Code::accepted, text, leases));
        // Covers the other shape of the reply: the optional third value left out and no leases.
        check(AIAppLeaseListResponse(text, Code::leaseConflict, std::nullopt, {}));
    }
}

TEST_F(AIAppLeaseBridgeTest, ARefusedReplyLeavesTheCheckWaitingForACorrectOne)
{
    const QString app = QStringLiteral("com.example.Editor");
    manager.beginLease(app, QStringLiteral("a"), 60);
    // The lease is now 60 s past its end. At this point the manager no longer just blocks a quit
    // but asks the holder whether the application may close.
    scheduler.advance(120);
    // The decision creates the request, and the holder's reply must carry the same identifier.
    const auto request = manager.decidePreflight(app).closeCheckRequest();
    ASSERT_TRUE(request);
    const std::string id = request->requestId.toStdString();
    // An extension without leaseSeconds is incomplete. The line itself can be read, so the answer
    // repeats its identifier, and the check stays open.
    EXPECT_EQ(ask(R"({"action":"lease.can_close.reply","requestId":")" + id
                  + R"(","holderId":"a","appKey":"com.example.Editor","result":"extend_lease"})"),
              R"({"requestId":")" + id + R"(","code":"invalid_payload"})");
    // Time passes between the two replies, but the check has not expired yet.
    scheduler.advance(2);
    // The same identifier is accepted now, which shows that the refused reply did not use up the
    // check.
    EXPECT_EQ(ask(R"({"action":"lease.can_close.reply","requestId":")" + id
                  + R"(","holderId":"a","appKey":"com.example.Editor","result":"extend_lease","leaseSeconds":300})"),
              R"({"requestId":")" + id + R"(","code":"accepted","effectiveLeaseSeconds":300})");
    // The extension is in force, so the next attempt to quit is blocked without another question.
    EXPECT_EQ(manager.decidePreflight(app), AutoQuitLeasePreflightOutcome::blockLeaseExtended());
}

TEST_F(AIAppLeaseBridgeTest, EnvelopesRoundTripWithAbsentValuesLeftOut)
{
    AIAppLeaseEnvelope request;
    request.action = AIAppLeaseAction::canCloseRequest;
    request.requestId = QStringLiteral("id");
    request.holderId = QStringLiteral("h");
    request.appKey = QStringLiteral("com.example.Editor");
    // Result and leaseSeconds stay unset, and the JSON below must leave them out instead of
    // writing null.
    request.timeoutSeconds = 3;
    const QByteArray bytes = dumpJson(encodeJson(request));
    EXPECT_EQ(bytes.toStdString(), R"({"action":"lease.can_close.request","requestId":"id","holderId":"h","appKey":"com.example.Editor","timeoutSeconds":3})");
    // Reading does not judge direction: this action is a valid envelope here, although the bridge
    // answers it with unknown_action.
    EXPECT_EQ(AIAppLeaseEnvelope::fromLine(bytes), request);
    // The order of the keys does not matter, and a missing effectiveLeaseSeconds becomes an empty
    // optional.
    EXPECT_EQ(decodeJson<AIAppLeaseResponse>(parseJson(R"({"code":"unknown_app","requestId":"x"})")),
              (AIAppLeaseResponse{QStringLiteral("x"), Code::unknownApp, std::nullopt}));
}

} // namespace
