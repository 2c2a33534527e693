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
JsonObjectSalvage salvageThroughFile(const QByteArray& text, const JsonMemberLimit& limit = {}, const JsonKeyNames& findByName = {})
{
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    file.write(text);
    file.flush();
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto result = salvageJsonObject(fd, limit, findByName);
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

// Keys looked for by name are found wherever damage left them: after a value never closed, a string
// never ended or a stray byte, and after the object's end. A value taken so must be whole and read
// as it stands; the last readable one of a key wins, wherever the text holds it.
TEST(JsonObjectSalvage, KeysLookedForByNameAreFoundInTheTextDamageCost)
{
    const JsonKeyNames names{"own", "mine"};
    struct Case {
        const char* name;
        QByteArray text;
        Json members;
        std::vector<std::pair<std::string, Because>> leftOut;
        std::vector<std::string> foundByName;
    };
    const QByteArray tooDeep = QByteArray(600, '[') + QByteArray(600, ']');
    const std::vector<Case> cases{
        {"unclosedBrackets", "{\"other\":" + QByteArray(5000, '[') + ",\"own\":{\"$data\":\"YQ==\"},\"mine\":\"x\",\"b\":1}",
         Json::parse(R"({"own":{"$data":"YQ=="},"mine":"x"})"), {{"other", Because::cutOff}}, {"mine", "own"}},
        {"unendedString", R"({"a":1,"other":"abc,"own":{"$data":"YQ=="},"mine":"x"})",
         Json::parse(R"({"a":1,"own":{"$data":"YQ=="},"mine":"x"})"), {{"other", Because::cutOff}}, {"mine", "own"}},
        {"strayByteBeforeTheKey", QByteArray("{\"a\":1,") + '\0' + "\"own\":[\"v\"],\"b\":2}", Json::parse(R"({"a":1,"b":2,"own":["v"]})"),
         {{"", Because::unreadable}}, {"own"}},
        {"strayByteAfterTheValue", "{\"own\":{\"k\":true}\x01,\"b\":2}", Json::parse(R"({"b":2,"own":{"k":true}})"), {{"", Because::unreadable}},
         {"own"}},
        {"afterTheObjectsEnd", R"({"a":1}},"own":2})", Json::parse(R"({"a":1,"own":2})"), {{"", Because::unreadable}}, {"own"}},
        // What reads whole stands: damaged text after it may hold an older copy.
        {"laterThanTheReadableOne", "{\"own\":1,\"x\":[\x01,\"own\":2],\"b\":3}", Json::parse(R"({"own":1,"b":3})"),
         {{"x", Because::unreadable}}, {}},
        {"earlierThanTheReadableOne", "{\"x\":[\x01,\"own\":2],\"own\":1}", Json::parse(R"({"own":1})"), {{"x", Because::unreadable}}, {}},
        {"aNumberRunIntoAByte", "{\"x\":\x01,\"own\":12\x01" "34,\"b\":3}", Json::parse(R"({"b":3})"),
         {{"x", Because::unreadable}, {"own", Because::unreadable}}, {}},
        {"nestedTooDeep", "{\"x\":\x01,\"own\":" + tooDeep + "}", Json::object(), {{"x", Because::unreadable}, {"own", Because::unreadable}}, {}},
        {"cutOff", "{\"x\":\x01,\"own\":\"abc", Json::object(), {{"x", Because::unreadable}, {"own", Because::cutOff}}, {}},
        // A quote escaped in a string is no key.
        {"escapedQuote", "{\"x\":[{\"a\\\"own\":3}\x01],\"b\":1}", Json::parse(R"({"b":1})"), {{"x", Because::unreadable}}, {}},
        // A key inside another member's object is that member's, however the object is damaged.
        {"inADamagedObject", R"({"x":{"a":[1,"own":2,"mine":"y"},"b":1})", Json::object(), {{"x", Because::cutOff}}, {}},
        {"inAnArrayElement", R"({"x":[[{"own":2},{"a":1,"mine":"y"}],"b":1})", Json::object(), {{"x", Because::cutOff}}, {}},
        {"openingAnObjectOutOfStep", R"({"x":"abc,"y":{"own":2},"mine":"z"})", Json::parse(R"({"mine":"z"})"), {{"x", Because::cutOff}},
         {"mine"}},
        {"inOurOwnDamagedValue", R"({"mine":{"$data":"abc,"y":{"own":2}},"b":1})", Json::object(), {{"mine", Because::cutOff}}, {}},
        {"afterOurOwnDamagedValue", R"({"mine":{"$data":"abc,"own":2})", Json::parse(R"({"own":2})"), {{"mine", Because::cutOff}}, {"own"}},
        // An undamaged member is read as it stands, whatever it holds.
        {"inAReadableValue", R"({"x":{"own":1},"b":[1,}"own":2})", Json::parse(R"({"x":{"own":1},"own":2})"), {{"b", Because::unreadable}},
         {"own"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& s : {salvageJsonObject(c.text, {}, names), salvageThroughFile(c.text, {}, names)}) {
            EXPECT_EQ(s.members, c.members) << s.members.dump();
            EXPECT_EQ(leftOutOf(s), c.leftOut);
            auto found = s.foundByName;
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, c.foundByName);
            EXPECT_FALSE(s.isLossless());
        }
    }
    // Without names, damage costs what it cost before.
    EXPECT_TRUE(salvageJsonObject(cases[0].text).members.empty());
}

// In pieces: a key that straddles two pieces is found, a value read on from the damaged text into
// the next piece is read whole, and each value found keeps its limit.
TEST(JsonObjectSalvage, KeysLookedForByNameAreFoundAcrossPieces)
{
    constexpr qsizetype piece = 1 << 20;
    const QByteArray head = "{\"other\":";
    QByteArray text = head + QByteArray(piece - head.size() - 3, '[') + ",\"own\":\"" + QByteArray(2 * piece, 'v') + "\",\"mine\":\""
                      + QByteArray(4096, 'm') + "\"}";
    const JsonMemberLimit limit = [](std::string_view key) -> std::int64_t { return key == "mine" ? 1024 : 3 * piece; };
    const auto s = salvageThroughFile(text, limit, {"own", "mine"});
    EXPECT_EQ(s.members["own"], std::string(2 * piece, 'v'));
    EXPECT_FALSE(s.members.contains("mine"));
    EXPECT_EQ(leftOutOf(s), (std::vector<std::pair<std::string, Because>>{{"other", Because::cutOff}, {"mine", Because::tooLarge}}));
    EXPECT_EQ(s.memberBytes, (std::vector<std::pair<std::string, std::int64_t>>{{"own", 2 * piece + 2}}));
}
