#include "platform/JsonObjectSalvage.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace orvo;

namespace {

using Because = JsonObjectSalvage::Because;

std::vector<std::string> keysOf(const JsonObjectSalvage& s)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : s.members.items())
        keys.push_back(key);
    return keys;
}

std::vector<std::pair<std::string, Because>> leftOutOf(const JsonObjectSalvage& s)
{
    std::vector<std::pair<std::string, Because>> out;
    for (const auto& l : s.leftOut)
        out.emplace_back(l.key, l.because);
    return out;
}

// The same text read through a descriptor, in the reader's own pieces.
JsonObjectSalvage salvageThroughFile(const QByteArray& text, const JsonMemberLimit& limit = {})
{
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    file.write(text);
    file.flush();
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto result = salvageJsonObject(fd, limit);
    ::close(fd);
    return result;
}

} // namespace

// Each kind of damage costs the member that holds it, and only that one; the same text read from a
// file in pieces gives the same answer.
TEST(JsonObjectSalvage, DamageCostsOnlyTheMemberThatHoldsIt)
{
    struct Case {
        const char* name;
        QByteArray text;
        std::vector<std::string> kept;
        std::vector<std::pair<std::string, Because>> leftOut;
        bool complete = true;
    };
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::vector<Case> cases{
        {"mendedText", "{\"a\":1,\"b\":\"x\xFFy\",\"c\":[1,2]}", {"a", "b", "c"}, {}},
        {"byteInALiteral", "{\"a\":1,\"b\":tr\xFFue,\"c\":3}", {"a", "c"}, {{"b", Because::unreadable}}},
        {"cutInAValue", R"({"a":1,"b":{"c":)", {"a"}, {{"b", Because::cutOff}}, false},
        {"cutInAKey", R"({"a":1,"b)", {"a"}, {{"", Because::cutOff}}, false},
        {"cutBetweenMembers", R"({"a":1,)", {"a"}, {}, false},
        {"strayCommas", R"({,"a":1,,"b":2,})", {"a", "b"}, {}},
        {"noKey", R"({"a":1, 17: 2, "c":3})", {"a", "c"}, {{"", Because::unreadable}}},
        {"noColon", R"({"a" 1, "c":3})", {"c"}, {{"a", Because::unreadable}}},
        {"missingValue", R"({"a":, "c":3})", {"c"}, {{"a", Because::unreadable}}},
        {"bracesInStrings", R"({"a":"}\",{[","b":{"x":"]}"},"c":2})", {"a", "b", "c"}, {}},
        {"tooDeep", QByteArray("{\"a\":") + deep.c_str() + ",\"b\":1}", {"b"}, {{"a", Because::unreadable}}},
        {"textAfterTheEnd", "{\"a\":1} trailing", {"a"}, {{"", Because::unreadable}}},
        {"byteOrderMark", "\xEF\xBB\xBF{\"a\":1}", {"a"}, {}},
        {"keyWithAByte", "{\"k\xFF\":1,\"a\":2}", {"k\xEF\xBF\xBD", "a"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& s : {salvageJsonObject(c.text), salvageThroughFile(c.text)}) {
            EXPECT_TRUE(s.isObject);
            EXPECT_EQ(s.isComplete, c.complete);
            EXPECT_EQ(keysOf(s), c.kept);
            EXPECT_EQ(leftOutOf(s), c.leftOut);
            EXPECT_EQ(s.isLossless(), c.complete && c.leftOut.empty());
        }
    }
    const auto mended = salvageJsonObject("{\"b\":\"x\xFFy\"}");
    EXPECT_EQ(mended.members["b"], "x\xEF\xBF\xBDy");
    EXPECT_EQ(mended.mended, std::vector<std::string>{"b"});
}

TEST(JsonObjectSalvage, WhatIsNoObjectGivesNothing)
{
    for (const QByteArray& text : {QByteArray("[{\"a\":1}]"), QByteArray(""), QByteArray("  \n"), QByteArray("\"text\""), QByteArray("nul")}) {
        SCOPED_TRACE(text.toStdString());
        const auto s = salvageJsonObject(text);
        EXPECT_FALSE(s.isObject);
        EXPECT_TRUE(s.members.empty());
        EXPECT_FALSE(s.isLossless());
    }
}

// Consistent with parseJson: the first place, the last value; an unreadable later value costs
// itself, not the readable one before it.
TEST(JsonObjectSalvage, AKeyWrittenTwiceKeepsItsFirstPlaceAndItsLastReadableValue)
{
    const auto twice = salvageJsonObject(R"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(twice.members, Json::parse(R"({"a":3,"b":2})"));
    EXPECT_EQ(keysOf(twice), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(twice.repeated, std::vector<std::string>{"a"});
    EXPECT_TRUE(twice.isLossless());

    const auto laterDamaged = salvageJsonObject(R"({"a":1,"a":x})");
    EXPECT_EQ(laterDamaged.members, Json::parse(R"({"a":1})"));
    EXPECT_EQ(leftOutOf(laterDamaged), (std::vector<std::pair<std::string, Because>>{{"a", Because::unreadable}}));
}

// A value over its key's limit is passed over without being held, whatever its size; escapes and
// quotes that fall on the boundary between two pieces of the file are read as such.
TEST(JsonObjectSalvage, ValuesOverTheirLimitArePassedOverAcrossPieces)
{
    const QByteArray head = "{\"small\":\"s\",\"big\":";
    constexpr qsizetype piece = 1 << 20;
    QByteArray big = '"' + QByteArray(3 * piece, 'a') + '"';
    // An escape split by the end of a piece, an escaped backslash split likewise, and more of both.
    const auto place = [&](qsizetype at, const char* escape) { big.replace(at - head.size(), 2, escape); };
    place(piece - 1, "\\\"");
    place(2 * piece - 1, "\\\\");
    place(2 * piece + 7, "\\\"");
    place(3 * piece - 40, "\\\\");
    const QByteArray text = head + big + ",\"after\":{\"n\":[1,2,\"}\"]}}";
    const JsonMemberLimit limit = [](std::string_view key) -> std::int64_t { return key == "big" ? 1024 : 1'000'000'000; };
    for (const auto& s : {salvageJsonObject(text, limit), salvageThroughFile(text, limit)}) {
        EXPECT_TRUE(s.isComplete);
        EXPECT_EQ(keysOf(s), (std::vector<std::string>{"small", "after"}));
        ASSERT_EQ(s.leftOut.size(), 1u);
        EXPECT_EQ(s.leftOut[0].key, "big");
        EXPECT_EQ(s.leftOut[0].because, Because::tooLarge);
        EXPECT_EQ(s.leftOut[0].bytes, big.size());
        EXPECT_EQ(s.bytesRead, text.size());
    }
    // Within its limit, the same value is read whole.
    const auto whole = salvageThroughFile(text);
    EXPECT_EQ(whole.members["big"], parseJson(big));
    EXPECT_EQ(whole.memberBytes[1], (std::pair<std::string, std::int64_t>{"big", big.size()}));
}

// What is kept must fit a file that can be read again: preferred members stay first (the largest of
// them giving way while they alone are too many), then the rest fill what room is left, the smallest
// first.
TEST(JsonObjectSalvage, KeepWithinLeavesOutWhatDoesNotFitPreferredMembersFirst)
{
    const QByteArray text = R"({"own1":"1234567890","other1":"12345","own2":"123456789012345","other2":"1","other3":"123456789"})";
    const auto preferred = [](std::string_view key) { return key.starts_with("own"); };
    struct Case {
        std::int64_t maxBytes;
        std::vector<std::string> kept;
    };
    // A member costs its value, its key and four bytes: own1 20, other1 17, own2 25, other2 13, other3 21.
    const std::vector<Case> cases{
        {1000, {"own1", "other1", "own2", "other2", "other3"}},
        {2 + 20 + 25 + 13 + 17, {"own1", "other1", "own2", "other2"}},
        {2 + 20 + 13, {"own1", "other2"}},
        {2 + 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxBytes);
        auto s = salvageJsonObject(text);
        keepWithin(s, c.maxBytes, preferred);
        EXPECT_EQ(keysOf(s), c.kept);
        EXPECT_EQ(s.leftOut.size() + c.kept.size(), 5u);
        for (const auto& l : s.leftOut)
            EXPECT_EQ(l.because, Because::tooLarge);
        EXPECT_EQ(s.memberBytes.size(), c.kept.size());
    }
}
