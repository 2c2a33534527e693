/*
 * Pins down two pieces of the helper client: the ordering of version strings, and the decoding of
 * one JSON scan entry into a process record. Decoding yields an empty result when a required field
 * is missing or unusable, while optional fields fall back to defaults. User ids are held in signed
 * 32 bits, so the decoding and username tests both cover ids above 2^31, which turn negative
 * there.
 */
#include "helperclient/MaintenanceProcess.h"
#include "helperclient/VersionComparison.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using Json = nlohmann::ordered_json;

TEST(VersionComparisonTest, DigitRunsCompareByValue)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Leading zeros do not count, so "04" equals "4", and where one string is a prefix of the
    // other, the longer is greater, even by a lone newline. The 20-digit pair exceeds 64 bits, so
    // converting the runs to built-in integers would overflow.
    for (const Case& c : {Case{"2.3.10", "2.3.4", 1}, Case{"2.3", "2.3.4", -1}, Case{"2.3.4", "2.3.4", 0}, Case{"1.10", "1.9", 1},
                          Case{"1.2", "1.10", -1}, Case{"2.3.04", "2.3.4", 0}, Case{"2.3.4\n", "2.3.4", 1}, Case{"", "0", -1},
                          Case{"2.3a", "2.3b", -1}, Case{"99999999999999999999", "100000000000000000000", -1}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareVersionsNumerically(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected);
        // Swapping the arguments must flip the sign, which a sort relies on.
        EXPECT_EQ(compareVersionsNumerically(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.expected);
    }
}

TEST(MaintenanceProcessTest, ScanEntryDecoding)
{
    const Json full{{"uid", 1000}, {"pid", 5}, {"ppid", 1}, {"pgid", 5}, {"pname", "init"}, {"name", "app"},
                    {"path", "/bin/app"}, {"args", "a b"}, {"type", "orphan"}, {"reason", "Orphaned process."}};
    const auto p = MaintenanceProcess::fromScanEntry(full);
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->uid, 1000);
    EXPECT_EQ(p->type, MaintenanceProcess::ProcessType::orphan);
    EXPECT_EQ(p->args, QStringLiteral("a b"));

    const auto minimal = MaintenanceProcess::fromScanEntry(Json{{"pid", 5}, {"ppid", 1}, {"name", "x"}, {"type", "running"}});
    ASSERT_TRUE(minimal);
    // -1 marks an absent uid.
    EXPECT_EQ(minimal->uid, -1);
    EXPECT_EQ(minimal->pgid, 0);
    EXPECT_EQ(minimal->pname, QStringLiteral("unknown"));
    EXPECT_EQ(minimal->path, QString());
    EXPECT_EQ(minimal->args, QString());
    EXPECT_EQ(minimal->startTime, std::nullopt);

    for (const char* missing : {"pid", "ppid", "name", "type"}) {
        // A fresh copy each round leaves exactly one key missing.
        Json entry = full;
        entry.erase(missing);
        EXPECT_FALSE(MaintenanceProcess::fromScanEntry(entry)) << missing;
    }
    // In turn: type names are case-sensitive, a pid must be neither a string nor a float,
    // 4294967296 is 2^32 and would wrap to 0 in 32 bits, and an array is no entry.
    for (const Json& bad : {Json{{"pid", 5}, {"ppid", 1}, {"name", "x"}, {"type", "Zombie"}}, Json{{"pid", "5"}, {"ppid", 1}, {"name", "x"}, {"type", "zombie"}},
                            Json{{"pid", 5.0}, {"ppid", 1}, {"name", "x"}, {"type", "zombie"}}, Json{{"pid", 4294967296}, {"ppid", 1}, {"name", "x"}, {"type", "zombie"}},
                            Json::array()})
        EXPECT_FALSE(MaintenanceProcess::fromScanEntry(bad)) << bad.dump();

    // The kernel's unsigned ids above 2^31 are kept and shown as the kernel has them.
    const auto nobody = MaintenanceProcess::fromScanEntry(Json{{"uid", 4294967294u}, {"pid", 5}, {"ppid", 1}, {"name", "x"}, {"type", "running"}});
    ASSERT_TRUE(nobody);
    // Stored as -2, the id comes back whole through the unsigned cast.
    EXPECT_EQ(std::uint32_t(nobody->uid), 4294967294u);
}

TEST(MaintenanceProcessTest, UsernameFallsBackToTheId)
{
    EXPECT_EQ(MaintenanceProcess::username(0), QStringLiteral("root"));
    EXPECT_EQ(MaintenanceProcess::username(54321), QStringLiteral("54321"));
    // -1 keeps its sign rather than becoming 4294967295, unlike the next id, which is held as
    // -294967296 but shown unsigned.
    EXPECT_EQ(MaintenanceProcess::username(-1), QStringLiteral("-1"));
    EXPECT_EQ(MaintenanceProcess::username(std::int32_t(std::uint32_t(4000000000u))), QStringLiteral("4000000000"));
}

} // namespace
} // namespace orvo
