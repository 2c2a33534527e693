/*
 * Checks which monitors makeDefaultNetworkSampler assembles for a given helper and sampler, and
 * which traffic the result then counts. The first test inspects the built objects by dynamic cast.
 * The second feeds cumulative byte counts through fake proc files, helper replies and sampler
 * output lines, then asks hasActiveWrite and hasActiveRead for their verdicts. Time moves only
 * through the manual scheduler, so the order of feeding counts, starting checks and advancing
 * decides what each check sees.
 */
#include "appcore/DefaultNetworkSampler.h"

#include "protection/CombinedTrafficMonitor.h"
#include "protection/DiskIOFallbackMonitor.h"
#include "protection/DiskIOMonitor.h"
#include "protection/PrivilegedNetworkMonitor.h"
#include "support/FakeHelperToolClient.h"
#include "support/FakeNettopProcess.h"
#include "support/FakeProcessTable.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"
#include "support/ProcFixture.h"

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeHelperToolClient;

TEST(DefaultNetworkSampler, StorageEverywhereAndTheNetworkThroughTheHelperElseTheUserSampler)
{
    FakeHelperToolClient helper;
    const QString sampler = QStringLiteral(ORVO_NETSAMPLE);

    // Set before the sampler is built, because the casts below look at what was chosen under this
    // state.
    helper.installed = true;
    const auto privileged = std::dynamic_pointer_cast<CombinedTrafficMonitor>(makeDefaultNetworkSampler(helper, sampler));
    ASSERT_TRUE(privileged);
    EXPECT_TRUE(std::dynamic_pointer_cast<PrivilegedNetworkMonitor>(privileged->network()));
    helper.installed = false;
    const auto user = std::dynamic_pointer_cast<CombinedTrafficMonitor>(makeDefaultNetworkSampler(helper, sampler));
    ASSERT_TRUE(user);
    EXPECT_TRUE(std::dynamic_pointer_cast<DiskIOMonitor>(user->network()));
    // Neither a helper nor a program path: the result is the storage monitor itself, with no
    // combining monitor around it.
    EXPECT_TRUE(std::dynamic_pointer_cast<DiskIOFallbackMonitor>(makeDefaultNetworkSampler(helper, QString())));
}

// A rule's traffic guard judges the same traffic on every machine: storage bytes with or without a
// network sampler, network bytes wherever one runs. The download guard counts bytes written and
// received, the upload guard bytes read and sent; each against the rule's threshold, either source
// above it enough.
TEST(DefaultNetworkSampler, EveryMachineCountsStorageTrafficAndTheNetworkWhereASamplerRuns)
{
    test::ManualScheduler scheduler;
    test::ProcFixture proc;
    test::FakeProcessTable table;
    FakeHelperToolClient helper;
    test::FakeNettopChildren children;
    // Cumulative network bytes as both network samplers see them.
    NetworkSamples network;
    // Captures the map by reference, so each reply carries the counts of that moment. The
    // requested pids are ignored.
    helper.onNetworkSamples = [&](const std::vector<std::int32_t>&, auto reply) { reply(network, nullptr); };

    enum class Machine { helper, userSampler, neither };
    enum class Source { written, read, received, sent };
    // 20,000 bytes in a quarter second make 80,000 per second, above 51,200; 12,800 bytes would
    // only reach the threshold.
    constexpr std::uint64_t kThreshold = 51'200;
    constexpr std::uint64_t kBytesInWindow = 20'000; // 80,000 bytes per second

    std::int32_t pid = 500;
    for (const Machine machine : {Machine::helper, Machine::userSampler, Machine::neither}) {
        helper.installed = machine == Machine::helper;
        // The empty factory leaves no user sampler, so with the helper installed the network
        // counts can come only from the helper.
        const auto monitor = makeDefaultNetworkSampler(helper, machine == Machine::userSampler ? children.factory() : DiskIOMonitor::ProcessFactory{}, proc.root());
        monitor->startMonitoring();
        const bool measuresNetwork = machine != Machine::neither;
        for (const Source source : {Source::written, Source::read, Source::received, Source::sent}) {
            SCOPED_TRACE(::testing::Message() << "machine " << int(machine) << ", source " << int(source));
            // A new pid for each run, 501 to 512, keeps counts of an earlier source out of this
            // one's comparison.
            ++pid;
            table.processes[pid] = {.ppid = 1, .startTime = 100};
            // Sets the totals since process start, not increments. Only the source under test gets
            // a nonzero value, so a positive verdict can be traced to it.
            const auto move = [&](std::uint64_t bytes) {
                const std::uint64_t read = source == Source::read ? bytes : 0;
                const std::uint64_t written = source == Source::written ? bytes : 0;
                proc.writeFile(pid, "io", "read_bytes: " + QByteArray::number(qulonglong(read)) + "\nwrite_bytes: "
                                              + QByteArray::number(qulonglong(written)) + "\n");
                const NetworkByteCounts counts{source == Source::received ? bytes : 0, source == Source::sent ? bytes : 0};
                network[pid] = counts;
                if (machine == Machine::userSampler)
                    children.current().write("app." + QByteArray::number(pid) + ',' + QByteArray::number(qulonglong(counts.bytesIn)) + ','
                                             + QByteArray::number(qulonglong(counts.bytesOut)) + '\n');
            };
            move(0);
            // The first check of a fresh sampler has nothing to look back to.
            scheduler.advance(1);
            move(0);
            const AppInfo app(pid, QStringLiteral("org.example.Transfer"), QStringLiteral("Transfer"));
            // Both checks start while the counts are still zero. The bytes arrive 0.1 s later, and
            // 0.4 s in all outlasts the quarter-second window.
            test::TaskResult<bool> download(monitor->hasActiveWrite(app, kThreshold));
            test::TaskResult<bool> upload(monitor->hasActiveRead(app, kThreshold));
            scheduler.advance(0.1);
            move(kBytesInWindow);
            scheduler.advance(0.3);
            ASSERT_TRUE(download.isDone() && upload.isDone());
            // Without a network sampler, received and sent bytes must leave both guards false.
            const bool counted = measuresNetwork || source == Source::written || source == Source::read;
            EXPECT_EQ(download.value(), counted && (source == Source::written || source == Source::received));
            EXPECT_EQ(upload.value(), counted && (source == Source::read || source == Source::sent));
        }
        monitor->stopMonitoring();
    }
}
