/*
 * Writes made-up meminfo text to a temporary file, has a monitor read it, and checks the snapshot:
 * the share of RAM in use and the swap bytes in use, or nothing when the figures are unusable. The
 * policy tests need no file; they pass figures straight in and check when pressure switches on and
 * off, and how far a timeout is shortened.
 */
#include "processes/MemoryPressureMonitor.h"
#include "processes/MemoryPressurePolicy.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvo;

namespace {

constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;

class Meminfo {
public:
    // Each call overwrites the same file and reads it with a new monitor, so no case sees the text
    // or state of the one before.
    std::optional<MemoryPressureSnapshot> read(const QByteArray& text)
    {
        QFile file(path());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
        file.close();
        return MemoryPressureMonitor(path()).snapshot();
    }
    QString path() const { return dir_.path() + QStringLiteral("/meminfo"); }

private:
    QTemporaryDir dir_;
};

// A null array leaves its line out, which is how a missing field is made; an empty but non-null
// one would still write the line, without a value.
QByteArray meminfo(const QByteArray& total, const QByteArray& available, const QByteArray& swapTotal,
                   const QByteArray& swapFree)
{
    QByteArray text = "MemTotal:       " + total + "\nMemFree:         1000 kB\n";
    if (!available.isNull())
        text += "MemAvailable:   " + available + "\n";
    text += "Buffers:          100 kB\nCached:          2000 kB\n";
    if (!swapTotal.isNull())
        text += "SwapTotal:      " + swapTotal + "\n";
    if (!swapFree.isNull())
        text += "SwapFree:       " + swapFree + "\n";
    return text + "Dirty:             12 kB\n";
}

} // namespace

TEST(MemoryPressureMonitor, UsedMemoryAndSwapComeFromMeminfo)
{
    Meminfo file;
    // RAM in use is (16000000 - 4000000) / 16000000 = 75 %. Counting from the 1000 kB of MemFree
    // would give over 99 %. Swap in use is 2000000 - 500000 = 1500000 kB, times 1024 for bytes.
    auto snapshot = file.read(meminfo("16000000 kB", "4000000 kB", "2000000 kB", "500000 kB"));
    ASSERT_TRUE(snapshot);
    EXPECT_DOUBLE_EQ(snapshot->ramUsedPercent, 75.0);
    EXPECT_EQ(snapshot->swapUsedBytes, 1500000ull * 1024);

    snapshot = file.read(meminfo("8000000 kB", "8000000 kB", "0 kB", "0 kB"));
    ASSERT_TRUE(snapshot) << "a machine without swap";
    EXPECT_EQ(*snapshot, (MemoryPressureSnapshot{0.0, 0}));

    snapshot = MemoryPressureMonitor().snapshot();
    ASSERT_TRUE(snapshot) << "this machine's own figures";
    EXPECT_GE(snapshot->ramUsedPercent, 0.0);
    EXPECT_LE(snapshot->ramUsedPercent, 100.0);
}

TEST(MemoryPressureMonitor, AnIncompleteOrInconsistentMeasurementGivesNoSnapshot)
{
    // The two large totals fail at different steps: twenty nines do not fit in 64 bits as a
    // number, while 18014398509481984 is 2^54, which fits until the factor 1024 makes it 2^64.
    const struct {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"no MemAvailable", meminfo("16000000 kB", QByteArray(), "0 kB", "0 kB")},
        {"no SwapTotal", meminfo("16000000 kB", "1 kB", QByteArray(), "0 kB")},
        {"no SwapFree", meminfo("16000000 kB", "1 kB", "0 kB", QByteArray())},
        {"no MemTotal", "MemAvailable: 1 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n"},
        {"zero total", meminfo("0 kB", "0 kB", "0 kB", "0 kB")},
        {"more available than installed", meminfo("1000 kB", "2000 kB", "0 kB", "0 kB")},
        {"more swap free than there is", meminfo("1000 kB", "500 kB", "10 kB", "20 kB")},
        {"not a number", meminfo("lots kB", "1 kB", "0 kB", "0 kB")},
        {"negative", meminfo("16000000 kB", "-5 kB", "0 kB", "0 kB")},
        {"another unit", meminfo("16000000 MB", "1 kB", "0 kB", "0 kB")},
        {"no unit", meminfo("16000000", "1 kB", "0 kB", "0 kB")},
        {"overflow", meminfo("99999999999999999999 kB", "1 kB", "0 kB", "0 kB")},
        {"bytes past 64 bits", meminfo("18014398509481984 kB", "1 kB", "0 kB", "0 kB")},
        {"empty file", ""},
        {"garbage", QByteArray("\x01\x02 not meminfo at all \xff\n::::\n")},
    };
    Meminfo file;
    for (const auto& c : cases)
        EXPECT_FALSE(file.read(c.text)) << c.what;
    EXPECT_FALSE(MemoryPressureMonitor(file.path() + QStringLiteral(".missing")).snapshot());
}

TEST(MemoryPressurePolicy, PressureSwitchesOnAtTheEntryLevelAndOffTenPointsBelow)
{
    const MemoryPressureThresholds normal{85.0, 8 * GiB};
    const struct {
        // The previous state picks the RAM level: 85 to switch on, 75 to stay on, both inclusive.
        // Swap has no such gap: 8 GiB is enough by itself, and one byte less no longer holds the
        // state. A RAM figure that is NaN counts as no pressure, leaving swap to decide.
        bool previouslyActive;
        double ram;
        std::uint64_t swap;
        MemoryPressureThresholds thresholds;
        bool expected;
    } cases[] = {
        {false, 84.9, 0, normal, false},
        {false, 85.0, 0, normal, true},
        {true, 75.1, 0, normal, true},
        {true, 75.0, 0, normal, true},
        {true, 74.9, 8 * GiB - 1, normal, false},
        {false, 10.0, 8 * GiB, normal, true},
        {true, 10.0, 8 * GiB, normal, true},
        {true, 0.0, 0, {5.0, 8 * GiB}, true}, // exit level raised to 0: stays on
        {false, std::nan(""), 0, normal, false},
        {true, std::nan(""), 0, normal, false},
        {true, std::nan(""), 9 * GiB, normal, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemoryPressurePolicy::isActive(c.previouslyActive, {c.ram, c.swap}, c.thresholds), c.expected)
            << "previously " << c.previouslyActive << ", RAM " << c.ram << " %, swap " << c.swap;
}

TEST(MemoryPressurePolicy, AcceleratedTimeoutStaysBetweenTheMinimumAndTheBase)
{
    // The product is raised to the minimum, then capped at the base. 1800 x 0.2 = 360 stands; 600
    // x 0.2 = 120 becomes 180; 120 x 0.2 = 24 becomes 180, then 120, so a short timeout is not
    // lengthened.
    const struct {
        double base, multiplier, minimum, expected;
    } cases[] = {
        {900, 0.2, 180, 180}, {1800, 0.2, 180, 360}, {600, 0.2, 180, 180},
        {120, 0.2, 180, 120}, {100, 0.2, 180, 100},  {3000, 0.5, 180, 1500},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(MemoryPressurePolicy::acceleratedTimeout(c.base, c.multiplier, c.minimum), c.expected)
            << c.base << " x " << c.multiplier;
}
