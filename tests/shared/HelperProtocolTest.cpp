/*
 * Checks the line protocol spoken between the application and its helper: one JSON object per
 * line, carrying a request, or a reply with either values or an error. Encoded lines are compared
 * byte for byte and then parsed back, so both ends of the exchange are held to the same format.
 * Input that is not a request must come back as a RejectedRequest with the error to send. The
 * argument readers return an empty optional for a wrong type or range and never convert.
 */
#include "Shared/HelperProtocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace orvo::helperprotocol;

TEST(HelperProtocol, MethodNamesRoundTripInDeclarationOrder)
{
    // The position in this table is the enum value, because the loop casts i to Method. A new
    // method needs its name at the same position here, and the table must hold kMethodCount
    // entries.
    const char* names[] = {"terminateProcess", "setProcessPriority", "getProcessInfo", "getVersion",
                           "scanSystemProcesses", "terminateProcesses", "terminateProcessGroups", "cleanupSystemProcesses",
                           "getProcessArguments", "getNetworkSamples", "setPerformanceDiagnosticsEnabled",
                           "getPerformanceDiagnostics"};
    for (std::size_t i = 0; i < kMethodCount; ++i) {
        EXPECT_EQ(methodName(Method(i)), names[i]);
        EXPECT_EQ(methodFromName(names[i]), Method(i));
    }
    // Lookup is exact: a different capital or a selector-style ending with a colon finds no
    // method.
    EXPECT_EQ(methodFromName("GetVersion"), std::nullopt);
    EXPECT_EQ(methodFromName("getVersionWithReply:"), std::nullopt);
}

TEST(HelperProtocol, ARequestRoundTripsThroughItsLine)
{
    const std::string line = encodeRequest(7, Method::terminateProcess, Json{{"pid", 412}, {"force", true}});
    ASSERT_EQ(line.back(), '\n');
    // The exact text also fixes the key order. Keys stay as inserted; sorted keys would put args
    // before id and force before pid.
    EXPECT_EQ(line, "{\"id\":7,\"method\":\"terminateProcess\",\"args\":{\"pid\":412,\"force\":true}}\n");
    // The parser is given the line without its terminator, so the final newline is cut off first.
    const auto parsed = parseRequest(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(std::holds_alternative<Request>(parsed));
    const auto& request = std::get<Request>(parsed);
    EXPECT_EQ(request.id, 7);
    EXPECT_EQ(request.method, Method::terminateProcess);
    EXPECT_EQ(readInt32(request.args, kArgPid), 412);
    EXPECT_EQ(readBool(request.args, kArgForce), true);

    // A string id is echoed as it came; absent args are an empty object.
    const auto noArgs = parseRequest(R"({"id":"a-1","method":"getVersion"})");
    ASSERT_TRUE(std::holds_alternative<Request>(noArgs));
    EXPECT_EQ(std::get<Request>(noArgs).id, "a-1");
    EXPECT_TRUE(std::get<Request>(noArgs).args.is_object());
}

TEST(HelperProtocol, LinesThatAreNotRequestsAreRejectedWithTheIdWhenOneCanBeRead)
{
    struct Case {
        std::string line;
        Json id;
        ProtocolErrorCode code;
    };
    // Forty nested arrays, valid JSON in itself. Inside the args object of the request below they
    // reach depth 42, which is over the limit, and the reply id is null although 6 stands in the
    // text.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    // The id is echoed only when the line parses as an object and the id is an integer or a
    // string; 1.5 and an object are answered under null. After that the checks go from method to
    // args: a method that is not a string is malformed, a string that names no method is unknown,
    // and args that are not an object are invalid arguments. The last case holds the byte 0xff,
    // which is not valid UTF-8, so the whole line is refused and its id 7 is lost.
    const Case cases[] = {
        {"", nullptr, ProtocolErrorCode::malformedRequest},
        {"not json", nullptr, ProtocolErrorCode::malformedRequest},
        {"[1,2,3]", nullptr, ProtocolErrorCode::malformedRequest},
        {R"({"id":1,"method":"getVersion")", nullptr, ProtocolErrorCode::malformedRequest},
        {R"({"method":"getVersion"})", nullptr, ProtocolErrorCode::malformedRequest},
        {R"({"id":1.5,"method":"getVersion"})", nullptr, ProtocolErrorCode::malformedRequest},
        {R"({"id":{"a":1},"method":"getVersion"})", nullptr, ProtocolErrorCode::malformedRequest},
        {R"({"id":3,"method":42})", 3, ProtocolErrorCode::malformedRequest},
        {R"({"id":3})", 3, ProtocolErrorCode::malformedRequest},
        {R"({"id":4,"method":"reboot"})", 4, ProtocolErrorCode::unknownMethod},
        {R"({"id":5,"method":"getVersion","args":[1]})", 5, ProtocolErrorCode::invalidArguments},
        {R"({"id":6,"method":"getVersion","args":{"x":)" + deep + "}}", nullptr, ProtocolErrorCode::malformedRequest},
        {std::string("{\"id\":7,\"method\":\"get\xff\"}"), nullptr, ProtocolErrorCode::malformedRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = parseRequest(c.line);
        ASSERT_TRUE(std::holds_alternative<RejectedRequest>(parsed));
        const auto& rejected = std::get<RejectedRequest>(parsed);
        EXPECT_EQ(rejected.id, c.id);
        EXPECT_EQ(rejected.error, protocolError(c.code));
        EXPECT_EQ(rejected.error.domain, kProtocolErrorDomain);
    }
}

TEST(HelperProtocol, RepliesCarryValuesOrAnErrorAndParseBack)
{
    // The outer array is the list of reply values, and the single value here is itself an array of
    // objects, hence the two indexes before pid below.
    const std::string values = encodeValues(9, Json::array({Json::array({Json{{"pid", 2}}})}));
    EXPECT_EQ(values, "{\"id\":9,\"values\":[[{\"pid\":2}]]}\n");
    const auto parsedValues = parseReply(std::string_view(values).substr(0, values.size() - 1));
    ASSERT_TRUE(parsedValues);
    EXPECT_EQ(parsedValues->id, 9);
    ASSERT_TRUE(parsedValues->values);
    EXPECT_EQ((*parsedValues->values)[0][0]["pid"], 2);
    EXPECT_FALSE(parsedValues->error);

    const std::string error = encodeError("x", systemError("com.brumix.Orvo.helper", ESRCH));
    EXPECT_EQ(error, "{\"id\":\"x\",\"error\":{\"domain\":\"com.brumix.Orvo.helper\",\"code\":3,\"description\":\"No such process\"}}\n");
    // Here the newline is left on, and the reply still parses because JSON allows trailing
    // whitespace.
    const auto parsedError = parseReply(error);
    ASSERT_TRUE(parsedError && parsedError->error);
    EXPECT_EQ(*parsedError->error, (Error{"com.brumix.Orvo.helper", ESRCH, "No such process"}));
    EXPECT_FALSE(parsedError->values);

    // A rejected line without an id is answered under null.
    EXPECT_TRUE(parseReply(encodeError(nullptr, protocolError(ProtocolErrorCode::malformedRequest))));
    // A reply needs values or an error. Values must be an array, and the error code must be a
    // number: the string "1" is not converted.
    EXPECT_FALSE(parseReply(R"({"id":1})"));
    EXPECT_FALSE(parseReply(R"({"id":1,"values":3})"));
    EXPECT_FALSE(parseReply(R"({"id":1,"error":{"domain":"d","code":"1","description":"x"}})"));
}

TEST(HelperProtocol, TheHelpersOwnErrorsHaveTheirFixedTexts)
{
    EXPECT_EQ(scanSizeFailed(), (Error{"HelperTool", 1, "sysctl size failed"}));
    EXPECT_EQ(scanDataFailed(), (Error{"HelperTool", 2, "sysctl data failed"}));
    EXPECT_EQ(samplerUnavailable(), (Error{"Orvo.HelperNetworkSampler", 1, "the network sampler (orvo-netsample) is unavailable"}));
    EXPECT_EQ(systemError("d", EINVAL), (Error{"d", EINVAL, "Invalid argument"}));
}

TEST(HelperProtocol, InvalidUtf8InAReplyValueIsReplacedNotThrown)
{
    // The literal is split because a hex escape takes every hex digit that follows, so \xffb would
    // be read as one escape. Unlike a request, which is refused for such a byte, a reply is still
    // sent, with U+FFFD (EF BF BD) in its place.
    const std::string line = encodeValues(1, Json::array({std::string("a\xff") + "b"}));
    const auto reply = parseReply(line);
    ASSERT_TRUE(reply && reply->values);
    EXPECT_EQ((*reply->values)[0], "a\xEF\xBF\xBD" "b");
}

TEST(HelperProtocol, ArgumentReadersAreStrictAboutTypesAndRanges)
{
    const Json args = Json::parse(R"({"small":-2147483648,"big":2147483648,"float":12.0,"text":"12","flag":true,
        "one":1,"neg":-1,"huge":18446744073709551615,
        "pids":[1,2,3],"badPids":[1,"2"],"widePids":[1,4294967296],
        "times":[5,null,7],"badTimes":[5,-1,7]})");
    // Written as a subtraction because 2147483648 does not fit in an int, so negating that literal
    // would give a wider type. This is the lowest accepted value; big is one above the highest and
    // is refused.
    EXPECT_EQ(readInt32(args, "small"), -2147483647 - 1);
    EXPECT_EQ(readInt32(args, "big"), std::nullopt);
    // A float is refused even when it has a whole value, and so are numeric text and booleans.
    EXPECT_EQ(readInt32(args, "float"), std::nullopt);
    EXPECT_EQ(readInt32(args, "text"), std::nullopt);
    EXPECT_EQ(readInt32(args, "flag"), std::nullopt);
    EXPECT_EQ(readInt32(args, "missing"), std::nullopt);
    EXPECT_EQ(readBool(args, "flag"), true);
    EXPECT_EQ(readBool(args, "one"), std::nullopt);
    EXPECT_EQ(readUInt64(args, "huge"), 18446744073709551615ull);
    EXPECT_EQ(readUInt64(args, "neg"), std::nullopt);
    EXPECT_EQ(readInt32Array(args, "pids"), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(readInt32Array(args, "badPids"), std::nullopt);
    // One bad element refuses the whole array. 4294967296 is 2^32 and would become 0 if it were
    // cut to 32 bits.
    EXPECT_EQ(readInt32Array(args, "widePids"), std::nullopt);
    EXPECT_EQ(readInt32Array(args, "one"), std::nullopt);
    using Times = std::vector<std::optional<std::uint64_t>>;
    // The last argument is the expected length. A null element is kept as an empty entry, while a
    // wrong length or a negative number refuses the array. An absent key is no error: it gives
    // that many empty entries.
    EXPECT_EQ(readOptionalUInt64Array(args, "times", 3), (Times{5, std::nullopt, 7}));
    EXPECT_EQ(readOptionalUInt64Array(args, "times", 2), std::nullopt);
    EXPECT_EQ(readOptionalUInt64Array(args, "badTimes", 3), std::nullopt);
    EXPECT_EQ(readOptionalUInt64Array(args, "absent", 2), (Times{std::nullopt, std::nullopt}));
}

TEST(HelperProtocol, NestingIsMeasuredOutsideStrings)
{
    // The object and the two arrays make depth 3, so a limit of 3 passes and 2 does not.
    EXPECT_TRUE(nestingWithin(R"({"a":[[1]]})", 3));
    EXPECT_FALSE(nestingWithin(R"({"a":[[1]]})", 2));
    // Brackets inside a string do not count. The escaped quote must not end the string, or the
    // three brackets after it would be counted and exceed the limit of 1.
    EXPECT_TRUE(nestingWithin(R"({"a":"[[[[[[\"[[["})", 1));
}
