/*
 * Pins down how JSON text becomes typed values and back: strict parsing, decoding without silent
 * conversions, exact integers, and dumps with a predictable key order. Text goes through parseJson
 * into a Json value, and decodeJson or the keyed helpers turn that into C++ types; encodeJson and
 * dumpJson take the way back. Bad input surfaces as DecodingError, or as an empty optional from
 * tryParseJson, while values JSON cannot hold raise EncodingError. The later tests cover the
 * nesting limit, which also guards the streamed array reader, and the lenient path that mends
 * broken text before parsing.
 */
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvo;

namespace {

Json object(const char* text) { return parseJson(QByteArray(text)); }

// Tells whether the text both parses and decodes as T. A parse failure counts as false too, so a
// false here does not say which step refused. Other exception types are not caught and fail the
// test that called it.
template <typename T>
bool decodes(const char* valueText)
{
    try {
        decodeJson<T>(parseJson(QByteArray(valueText)));
        return true;
    } catch (const DecodingError&) {
        return false;
    }
}

} // namespace

TEST(Json, ParseFailuresAreDecodingErrors)
{
    EXPECT_THROW(parseJson("{\"a\":"), DecodingError);
    EXPECT_THROW(parseJson(""), DecodingError);
    EXPECT_THROW(parseJson("{\"a\":1} trailing"), DecodingError);
    // Invalid UTF-8 inside a string.
    EXPECT_THROW(parseJson("\"\xff\""), DecodingError);
    // The same refusals without an exception: failure is an empty optional.
    EXPECT_FALSE(tryParseJson("[1,").has_value());
    EXPECT_FALSE(tryParseJson("").has_value());
    ASSERT_TRUE(tryParseJson("[1]").has_value());
}

TEST(Json, LenientKeysMissingOrNullGiveNothingButAWrongTypeThrowsNamingTheKey)
{
    // One key for each case the lenient reader must tell apart: a usable value, an explicit null,
    // and a value of the wrong type. The absent key is the fourth.
    const Json doc = object(R"({"present": 3, "nothing": null, "text": "3"})");
    EXPECT_EQ(decodeIfPresent<int>(doc, "present"), 3);
    EXPECT_EQ(decodeIfPresent<int>(doc, "absent"), std::nullopt);
    EXPECT_EQ(decodeIfPresent<int>(doc, "nothing"), std::nullopt);
    // Caught by hand because the message matters as well: it must contain the key, or a failure in
    // a large document could not be located.
    try {
        decodeIfPresent<int>(doc, "text");
        FAIL() << "a string must not decode as an integer";
    } catch (const DecodingError& e) {
        EXPECT_NE(std::string(e.what()).find("text"), std::string::npos) << e.what();
    }
    // A required key treats null like a missing key, where decodeIfPresent gives nothing for both.
    EXPECT_THROW(decodeRequired<int>(doc, "absent"), DecodingError);
    EXPECT_THROW(decodeRequired<int>(doc, "nothing"), DecodingError);
    // Leniency covers the key, not the container: looking up a key in an array throws instead of
    // reporting it absent.
    EXPECT_THROW(decodeIfPresent<int>(Json::array(), "present"), DecodingError);
}

// No scalar stands in for another: 1 is not true, true is not 1, and quoted numbers stay strings.
// The one widening allowed is from an integer to a double, checked at the end.
TEST(Json, StrictScalarTypes)
{
    EXPECT_TRUE(decodes<bool>("true"));
    EXPECT_FALSE(decodes<bool>("1"));
    EXPECT_FALSE(decodes<bool>("\"true\""));
    EXPECT_FALSE(decodes<double>("\"1.5\""));
    EXPECT_FALSE(decodes<double>("true"));
    EXPECT_FALSE(decodes<QString>("1"));
    EXPECT_FALSE(decodes<std::string>("null"));
    EXPECT_FALSE(decodes<int>("true"));
    EXPECT_FALSE(decodes<int>("\"1\""));
    EXPECT_FALSE(decodes<std::vector<int>>("{}"));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_FALSE((decodes<std::map<QString, int>>("[]")));
    EXPECT_EQ(decodeJson<double>(Json(std::uint64_t(7))), 7.0);
    EXPECT_EQ(decodeJson<double>(Json(-7)), -7.0);
}

TEST(Json, IntegerRangeChecks)
{
    // The four flags say whether the text decodes as that integer type.
    struct Case {
        const char* text;
        bool int64, uint64, uint16, int32;
    };
    // Rows sit on both sides of each type's limits: 65535 fits uint16 and 65536 does not;
    // 2147483648 is one past int32. A number written as a float is accepted only when it is
    // integral and small enough to be exact, so 1e3 gives 1000 but 1e16 is refused even though
    // int64 could hold it. -9223372036854775809 needs that rule: as a double it rounds to the
    // int64 minimum, which a plain range check would let through.
    const Case cases[] = {
        {"0", true, true, true, true},
        {"65535", true, true, true, true},
        {"65536", true, true, false, true},
        {"-1", true, false, false, true},
        {"2147483648", true, true, false, false},
        {"-2147483649", true, false, false, false},
        {"9223372036854775807", true, true, false, false},
        {"9223372036854775808", false, true, false, false},
        {"18446744073709551615", false, true, false, false},
        {"18446744073709551616", false, false, false, false}, // parsed as a double beyond every range
        {"-9223372036854775808", true, false, false, false},
        {"-9223372036854775809", false, false, false, false},
        {"3.0", true, true, true, true}, // an integral number written with a fraction part
        {"3.5", false, false, false, false},
        {"-0.5", false, false, false, false},
        {"1e3", true, true, true, true},
        {"1e300", false, false, false, false},
        {"1e16", false, false, false, false}, // past 2^53 a float no longer names one integer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodes<std::int64_t>(c.text), c.int64);
        EXPECT_EQ(decodes<std::uint64_t>(c.text), c.uint64);
        EXPECT_EQ(decodes<std::uint16_t>(c.text), c.uint16);
        EXPECT_EQ(decodes<std::int32_t>(c.text), c.int32);
    }
    // The table checks only acceptance; these check the values. The extremes would be altered by a
    // detour through double, which has 53 bits of precision.
    EXPECT_EQ(decodeJson<std::uint64_t>(parseJson("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(decodeJson<std::int64_t>(parseJson("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(decodeJson<std::uint16_t>(parseJson("65535")), 65535);
    EXPECT_EQ(decodeJson<std::int64_t>(parseJson("3.0")), 3);
}

TEST(Json, IntegersRoundTripExactly)
{
    // Both extremes lie outside what the other 64-bit type can hold, so signed and unsigned
    // numbers must each keep their own kind through the dump and the parse.
    const auto big = std::numeric_limits<std::uint64_t>::max();
    const auto small = std::numeric_limits<std::int64_t>::min();
    const Json doc = {{"big", encodeJson(big)}, {"small", encodeJson(small)}, {"seconds", encodeJson(1.5)}};
    const Json back = parseJson(dumpJson(doc));
    EXPECT_EQ(decodeRequired<std::uint64_t>(back, "big"), big);
    EXPECT_EQ(decodeRequired<std::int64_t>(back, "small"), small);
    EXPECT_EQ(dumpJson(doc), QByteArray(R"({"big":18446744073709551615,"small":-9223372036854775808,"seconds":1.5})"));
}

TEST(Json, NonFiniteNumbersCannotBeWritten)
{
    EXPECT_THROW(encodeJson(std::numeric_limits<double>::quiet_NaN()), EncodingError);
    EXPECT_THROW(encodeJson(std::numeric_limits<double>::infinity()), EncodingError);
    EXPECT_THROW(encodeJson(-std::numeric_limits<double>::infinity()), EncodingError);
    // The check also reaches a number wrapped in a Date, and one inside a list: a single bad
    // element fails the whole vector.
    EXPECT_THROW(encodeJson(Date::fromSecondsSinceReferenceDate(std::numeric_limits<double>::infinity())), EncodingError);
    EXPECT_THROW(encodeJson(std::vector<double>{1.0, std::nan("")}), EncodingError);
    // A number too large for a double does not come back as infinity.
    EXPECT_FALSE(decodes<double>("1e400"));
}

TEST(Json, DatesAreSecondsSinceTheReferenceDate)
{
    // A quarter second is exact in binary, so equality can be tested without a tolerance.
    const Date d = Date::fromSecondsSinceReferenceDate(726000000.25);
    EXPECT_EQ(encodeJson(d), Json(726000000.25));
    EXPECT_EQ(decodeJson<Date>(parseJson("726000000.25")), d);
    // Zero is the reference date itself, so its Unix time is exactly the offset between the two
    // epochs.
    EXPECT_EQ(decodeJson<Date>(parseJson("0")).unixSeconds(), Date::kUnixSecondsAtReferenceDate);
    EXPECT_FALSE(decodes<Date>("\"2024-01-01\""));
}

TEST(Json, DataIsStandardBase64AndInvalidTextIsRejected)
{
    // The length is given because the first byte is NUL; without it the array would end up empty.
    const QByteArray bytes("\x00\xff\x10 binary", 10);
    const Json encoded = encodeJson(bytes);
    EXPECT_EQ(encoded, Json(bytes.toBase64().toStdString()));
    EXPECT_EQ(decodeJson<QByteArray>(encoded), bytes);
    // Empty text is valid and means no bytes, not an error.
    EXPECT_EQ(decodeJson<QByteArray>(Json("")), QByteArray());
    // Refused are characters outside the alphabet, padding in the middle, a lone character (6
    // bits, too few for a byte), surplus padding and missing padding.
    for (const char* invalid : {"not base64!", "QUJD*", "QU=JD", "Q", "QUJD====", "QUI"}) {
        SCOPED_TRACE(invalid);
        EXPECT_THROW(decodeJson<QByteArray>(Json(invalid)), DecodingError);
    }
    EXPECT_FALSE(decodes<QByteArray>("[1,2]"));
}

TEST(Json, UuidsReadInEitherCaseAndWriteUpperCase)
{
    const QUuid id = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    EXPECT_EQ(encodeJson(id), Json("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(decodeJson<QUuid>(Json("6f9619ff-8b86-d011-b42d-00c04fc964ff")), id);
    EXPECT_EQ(decodeJson<QUuid>(Json("6F9619FF-8B86-D011-B42D-00C04FC964FF")), id);
    EXPECT_EQ(decodeJson<QUuid>(Json("6F9619ff-8b86-D011-b42d-00C04FC964FF")), id);
    // Only the bare hyphenated form of 36 characters is read: braces, missing hyphens, a digit too
    // few, a non-hex G, a leading space and empty text all fail.
    for (const char* invalid : {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "6F9619FF8B86D011B42D00C04FC964FF",
                                "6F9619FF-8B86-D011-B42D-00C04FC964F", "6F9619FF-8B86-D011-B42D-00C04FC964FG",
                                " 6F9619FF-8B86-D011-B42D-00C04FC964FF", ""}) {
        SCOPED_TRACE(invalid);
        EXPECT_THROW(decodeJson<QUuid>(Json(invalid)), DecodingError);
    }
    EXPECT_EQ(uuidString(id), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
}

TEST(Json, ListsAndMapsNameTheFailingEntry)
{
    EXPECT_EQ(decodeJson<std::vector<int>>(parseJson("[1,2,3]")), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(decodes<std::vector<int>>("[1,\"2\"]"));
    // std::map orders by key, so the order in the text does not matter here.
    const auto map = decodeJson<std::map<QString, int>>(parseJson(R"({"b":2,"a":1})"));
    EXPECT_EQ(map, (std::map<QString, int>{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}}));
    try {
        // The good entry comes first, so the message has to name the entry that failed and not
        // just the first one.
        decodeJson<std::map<QString, int>>(parseJson(R"({"good":1,"bad":true})"));
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_NE(std::string(e.what()).find("bad"), std::string::npos) << e.what();
    }
}

TEST(Json, OptionalsAreLeftOutNeverNull)
{
    Json doc = Json::object();
    // An empty optional adds no key at all, so the dump below holds only "present".
    encodeIfPresent(doc, "absent", std::optional<int>());
    encodeIfPresent(doc, "present", std::optional<int>(4));
    EXPECT_EQ(dumpJson(doc), QByteArray(R"({"present":4})"));
}

TEST(Json, DumpKeepsInsertionOrder)
{
    Json doc = Json::object();
    doc["z"] = 1;
    doc["a"] = 2;
    // The nested object has its keys out of alphabetical order too, so sorting at either depth
    // would show.
    doc["m"] = Json::object({{"y", 1}, {"b", 2}});
    EXPECT_EQ(dumpJson(doc), QByteArray(R"({"z":1,"a":2,"m":{"y":1,"b":2}})"));
}

TEST(Json, SortedDumpOrdersKeysByBytesAtEveryDepthAndKeepsNumberKinds)
{
    Json inner = Json::object();
    inner["\xc3\xa9"] = 1;          // é: bytes C3 A9 sort after every ASCII key
    inner["z"] = std::uint64_t(18446744073709551615ULL);
    inner["Z"] = -3;
    inner["a"] = 1.0;
    Json doc = Json::object();
    doc["b"] = Json::array({inner, Json::object({{"y", true}, {"x", nullptr}})});
    doc["B"] = "upper";
    doc["a"] = 0.5;
    // Bytes decide, not letters: B (42) comes before a (61), and Z (5A) before a and z. Array
    // elements stay in place; only object keys move. 1.0 keeps its fraction part, without which it
    // would read back as an integer.
    EXPECT_EQ(dumpJsonSortedKeys(doc),
              QByteArray("{\"B\":\"upper\",\"a\":0.5,\"b\":[{\"Z\":-3,\"a\":1.0,\"z\":18446744073709551615,\"\xc3\xa9\":1},"
                         "{\"x\":null,\"y\":true}]}"));
    EXPECT_EQ(dumpJsonSortedKeys(Json(2.0)), QByteArray("2.0"));
    EXPECT_EQ(dumpJsonSortedKeys(Json("s")), QByteArray("\"s\""));
    // The sorted form parses back to the same value with the same number kinds.
    const Json back = parseJson(dumpJsonSortedKeys(doc));
    // The kinds are asked of the parsed value, since equal numbers of different kinds could
    // compare equal.
    EXPECT_TRUE(back["b"][0]["z"].is_number_unsigned());
    EXPECT_TRUE(back["b"][0]["Z"].is_number_integer());
    EXPECT_TRUE(back["b"][0]["a"].is_number_float());
}

TEST(Json, ParseKeepsDocumentOrderAndARepeatedKeyKeepsItsFirstPlaceAndLastValue)
{
    // In "c", k is written as 1, then j, then k again as 3: the result holds k first with the
    // value 3.
    const Json d = parseJson(R"({"b":1,"a":[{"z":1,"y":2},[]],"c":{"k":1,"j":2,"k":3}})");
    EXPECT_EQ(dumpJson(d), QByteArray(R"({"b":1,"a":[{"z":1,"y":2},[]],"c":{"k":3,"j":2}})"));
    EXPECT_EQ(dumpJson(parseJson("  7 ")), QByteArray("7"));
    // In turn: a trailing comma, a missing comma, two documents in one text, a key without a
    // value, and nothing at all.
    for (const char* bad : {"{\"a\":1,}", "[1 2]", "{} {}", "{\"a\"}", ""})
        EXPECT_FALSE(tryParseJson(bad)) << bad;
}

TEST(Json, NestingDeeperThanTheLimitIsRefusedByEveryParser)
{
    // The builders take the exact number of levels: arrays(3) is [[[]]], and objects(2) is
    // {"a":{"a":1}}.
    const auto arrays = [](std::size_t depth) { return QByteArray(qsizetype(depth), '[') + QByteArray(qsizetype(depth), ']'); };
    const auto objects = [](std::size_t depth) {
        QByteArray text;
        for (std::size_t i = 0; i < depth; ++i)
            text += "{\"a\":";
        return text + "1" + QByteArray(qsizetype(depth), '}');
    };
    // Alternates the two kinds, so a count kept for only one of them would fall short. Closers are
    // prepended to mirror the openers: mixed(3) is {"a":[{"a":0}]}.
    const auto mixed = [](std::size_t depth) {
        QByteArray open, close;
        for (std::size_t i = 0; i < depth; ++i) {
            open += i % 2 ? "[" : "{\"a\":";
            close.prepend(i % 2 ? ']' : '}');
        }
        return open + "0" + close;
    };
    // The limit itself is still accepted; one level more, below, is not.
    EXPECT_NO_THROW(parseJson(arrays(kMaxJsonDepth)));
    EXPECT_NO_THROW(parseJson(objects(kMaxJsonDepth)));
    for (const QByteArray& deep : {arrays(kMaxJsonDepth + 1), objects(kMaxJsonDepth + 1), arrays(100000), objects(100000), mixed(100000)}) {
        // Only the beginning is shown, as the texts run to hundreds of thousands of characters.
        SCOPED_TRACE(deep.left(12).toStdString());
        EXPECT_THROW(parseJson(deep), DecodingError);
        EXPECT_FALSE(tryParseJson(deep).has_value());
    }

    // A streamed array counts as a level; a deep element costs only itself.
    std::vector<Json> elements;
    const auto collect = [&](Json&& element) { elements.push_back(std::move(element)); };
    // The outer brackets are level one, so an element of kMaxJsonDepth - 1 levels just reaches the
    // limit.
    JsonArrayStream stream = parseJsonArrayElements("[" + arrays(kMaxJsonDepth - 1) + "]", collect);
    EXPECT_EQ(elements.size(), 1u);
    EXPECT_EQ(stream.tooDeepElements, 0u);
    elements.clear();
    // Two of the four elements go: the object, together with its harmless "b", and the array whose
    // kMaxJsonDepth levels exceed the limit by one inside the outer array. The stream still
    // reaches its end and delivers 1 and 3.
    stream = parseJsonArrayElements("[1,{\"a\":" + mixed(100000) + ",\"b\":2}," + arrays(kMaxJsonDepth) + ",3]", collect);
    EXPECT_TRUE(stream.isComplete);
    EXPECT_TRUE(stream.error.empty()) << stream.error;
    EXPECT_EQ(stream.tooDeepElements, 2u);
    EXPECT_EQ(elements, (std::vector<Json>{1, 3}));

    // Brackets inside a string are text, escaped quotes included.
    const QByteArray text = "{\"s\":\"\\\"" + arrays(100000) + "\"}";
    const Json parsed = parseJson(text);
    // One quote, 100000 opening and 100000 closing brackets.
    EXPECT_EQ(parsed["s"].get_ref<const std::string&>().size(), 200001u);
}

// Text that is no UTF-8 costs only the strings that hold it: each such byte, and each escape of a
// lone surrogate, is read as U+FFFD; everything valid is left byte for byte.
TEST(Json, MendingReplacesOnlyWhatIsNoUtf8)
{
    // An empty mended means the text needs no change, which is different from a changed copy.
    struct Case {
        const char* name;
        QByteArray text;
        std::optional<QByteArray> mended;
    };
    const Case cases[] = {
        {"valid text and a surrogate pair", QByteArray("[\"a\\u00e9\\ud83d\\ude00\xc3\xa9\xf0\x9f\x98\x80\"]"), std::nullopt},
        {"an escaped backslash before u", QByteArray(R"(["\\udc00"])"), std::nullopt},
        {"a stray byte", QByteArray("[\"good\",\"ba\xff" "d\"]"), QByteArray("[\"good\",\"ba\xef\xbf\xbd" "d\"]")},
        {"a cut sequence", QByteArray("[\"\xe2\x82\"]"), QByteArray("[\"\xef\xbf\xbd\xef\xbf\xbd\"]")},
        {"an encoded surrogate", QByteArray("[\"\xed\xa0\x80\"]"), QByteArray("[\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"]")},
        {"an overlong slash", QByteArray("[\"\xc0\xaf\"]"), QByteArray("[\"\xef\xbf\xbd\xef\xbf\xbd\"]")},
        {"a lone low surrogate", QByteArray(R"(["a\udc00b"])"), QByteArray(R"(["a\uFFFDb"])")},
        {"a high surrogate without its pair", QByteArray(R"(["\ud800\u0041"])"), QByteArray(R"(["\uFFFD\u0041"])")},
        {"a high surrogate at the end", QByteArray(R"(["\uD800"])"), QByteArray(R"(["\uFFFD"])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mendedJsonText(c.text), c.mended);
        // The flag must agree with mendedJsonText, so a caller can learn that something was
        // replaced without comparing texts.
        bool mended = false;
        const Json parsed = parseJsonMendingText(c.text, &mended);
        EXPECT_EQ(mended, c.mended.has_value());
        EXPECT_TRUE(parsed.is_array());
        if (c.mended) {
            EXPECT_THROW(parseJson(c.text), DecodingError) << "the strict parser refuses the whole document";
        }
    }
    // The literal is split after \xff because a hex escape would otherwise take in the d as
    // another digit.
    const QString read = decodeJson<std::vector<QString>>(parseJsonMendingText(QByteArray("[\"good\",\"ba\xff" "d\"]"))).at(1);
    EXPECT_EQ(read, QStringLiteral("ba\uFFFDd"));
}
