// orvo-netsample against real loopback transfers between two child processes.

#include "platform/netsample/SystemNettopProcess.h"
#include "protection/DiskIOMonitor.h"
#include "support/EventPump.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvo;
using Sample = DiskIOMonitor::NetworkSample;

namespace {

// Runs the sampling tool while two child processes move data over loopback, then checks the pids,
// names and byte counters it reports. Transfer owns the two peers, sampleLines() runs the tool to
// its end and parses its output, and linesOf() picks out one process in sample order. The last
// test lets DiskIOMonitor run the tool instead and asks it about the same traffic. A Transfer has
// to stay alive while its traffic is sampled, because its destructor kills both peers. The IPv6
// case is skipped where such a socket cannot even be created.
bool ipv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A receiver and a sender moving data over loopback until the test ends.
class Transfer {
public:
    // The receiver prints two lines: its port, which the sender needs to start, and later
    // "connected". An early return or a timeout leaves connected_ false, so tests must check
    // isConnected() before using the pids.
    Transfer(const QString& family, const QByteArray& receiverName, const QByteArray& senderName)
    {
        receiver.start(QStringLiteral(ORVO_TEST_TRAFFIC_PEER), {QStringLiteral("receive"), family, QString::fromLatin1(receiverName)});
        if (!receiver.waitForReadyRead(10'000))
            return;
        const QString port = QString::fromLatin1(receiver.readLine().trimmed());
        sender.start(QStringLiteral(ORVO_TEST_TRAFFIC_PEER), {QStringLiteral("send"), family, port, QString::fromLatin1(senderName)});
        sender.waitForStarted(10'000);
        // Sampled once both ends hold the connection.
        while (!receiver.canReadLine() && receiver.waitForReadyRead(10'000)) {
        }
        // If the wait ended without a full line, the text read does not equal "connected" and the
        // transfer counts as failed.
        connected_ = receiver.readLine().trimmed() == "connected";
    }
    ~Transfer()
    {
        // The peers do not stop by themselves, so they are killed, and each is waited for so that
        // no QProcess is destroyed while its child still runs.
        for (QProcess* p : {&sender, &receiver}) {
            p->kill();
            p->waitForFinished(5'000);
        }
    }
    bool isConnected() const { return connected_; }
    qint64 receiverPid() const { return receiver.processId(); }
    qint64 senderPid() const { return sender.processId(); }

private:
    QProcess receiver;
    QProcess sender;
    bool connected_ = false;
};

// One printed line: the process name cut from its text, and the values that DiskIOMonitor's own
// parser read from it.
struct Line {
    QString name;
    Sample sample;
};

// Every line the tool prints over `samples` samples, in order; unparsable lines fail the test.
std::vector<Line> sampleLines(int samples)
{
    QProcess tool;
    // The count makes the tool exit by itself, so its whole output can be read after one wait. Six
    // samples at 0.1 s take well under the 30 s limit.
    tool.start(QStringLiteral(ORVO_NETSAMPLE), {QStringLiteral("--interval"), QStringLiteral("0.1"), QStringLiteral("--count"), QString::number(samples)});
    EXPECT_TRUE(tool.waitForFinished(30'000));
    EXPECT_EQ(tool.exitCode(), 0);
    std::vector<Line> lines;
    // Splitting after the final newline leaves an empty last piece, which is skipped below.
    for (const QByteArray& raw : tool.readAllStandardOutput().split('\n')) {
        if (raw.isEmpty())
            continue;
        const QString text = QString::fromUtf8(raw);
        const std::optional<Sample> sample = DiskIOMonitor::parseLine(text);
        EXPECT_TRUE(sample) << raw.constData();
        if (!sample)
            continue;
        // Cut from the right, because a name may itself hold commas and dots. In
        // "a.99,1,1.4242,0,5000" the second comma from the end leaves "a.99,1,1.4242", and the
        // last dot then leaves the name "a.99,1,1".
        const QString head = text.left(text.lastIndexOf(QLatin1Char(','), text.lastIndexOf(QLatin1Char(',')) - 1));
        lines.push_back({head.left(head.lastIndexOf(QLatin1Char('.'))), *sample});
    }
    return lines;
}

// Keeps the order of the samples, so front() is the earliest and back() the latest.
std::vector<Line> linesOf(const std::vector<Line>& lines, qint64 pid)
{
    std::vector<Line> found;
    for (const Line& line : lines)
        if (line.sample.pid == pid)
            found.push_back(line);
    return found;
}

class NetSampleTransferTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NetSampleTransferTest, BothEndsAppearUnderTheirOwnPidsWithGrowingCounters)
{
    const QString family = QString::fromLatin1(GetParam());
    if (family == QStringLiteral("6") && !ipv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    Transfer transfer(family, "peer-receiver", "peer-sender");
    ASSERT_TRUE(transfer.isConnected());

    const std::vector<Line> lines = sampleLines(6);
    const std::vector<Line> sent = linesOf(lines, transfer.senderPid());
    const std::vector<Line> received = linesOf(lines, transfer.receiverPid());
    // Each process must appear exactly once in every sample, so six samples give six lines for
    // each end.
    ASSERT_EQ(sent.size(), 6u);
    ASSERT_EQ(received.size(), 6u);
    EXPECT_EQ(sent.front().name, QStringLiteral("peer-sender"));
    EXPECT_EQ(received.front().name, QStringLiteral("peer-receiver"));
    // Growth is required only between the first and last sample. Neighbouring samples may be
    // equal, as the loop below allows, but a counter must never fall.
    EXPECT_GT(sent.back().sample.bytesOut, sent.front().sample.bytesOut);
    EXPECT_GT(received.back().sample.bytesIn, received.front().sample.bytesIn);
    // Exactly zero, so bytes counted for the wrong direction would show up at once.
    EXPECT_EQ(received.back().sample.bytesOut, 0u);
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i].sample.bytesOut, sent[i - 1].sample.bytesOut);
}

INSTANTIATE_TEST_SUITE_P(Families, NetSampleTransferTest, ::testing::Values("4", "6"));

TEST(NetSampleNames, NamesThatLookLikeLinesStayWithTheirOwnProcess)
{
    // "a.99,1,1" imitates a whole line; the newline would split one.
    Transfer transfer(QStringLiteral("4"), QByteArray("new\nline"), QByteArray("a.99,1,1"));
    ASSERT_TRUE(transfer.isConnected());
    const std::vector<Line> lines = sampleLines(2);
    const std::vector<Line> sent = linesOf(lines, transfer.senderPid());
    const std::vector<Line> received = linesOf(lines, transfer.receiverPid());
    ASSERT_FALSE(sent.empty());
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(sent.front().name, QStringLiteral("a.99,1,1"));
    // The newline in the name is printed as "?", which keeps the process on a single line, while
    // commas and dots are printed unchanged.
    EXPECT_EQ(received.front().name, QStringLiteral("new?line"));
    for (const Line& line : lines)
        EXPECT_FALSE(line.name.contains(QLatin1Char('\n')));
}

TEST(NetSampleOptions, BadOptionsAreRefused)
{
    // A zero interval, a value that is no number, a negative count and an unknown option. Each
    // must end the tool with exit code 2 rather than start sampling.
    for (const QStringList& arguments : {QStringList{QStringLiteral("--interval"), QStringLiteral("0")},
                                         QStringList{QStringLiteral("--interval"), QStringLiteral("x")},
                                         QStringList{QStringLiteral("--count"), QStringLiteral("-1")},
                                         QStringList{QStringLiteral("--bogus")}}) {
        QProcess tool;
        tool.start(QStringLiteral(ORVO_NETSAMPLE), arguments);
        ASSERT_TRUE(tool.waitForFinished(10'000));
        EXPECT_EQ(tool.exitCode(), 2) << arguments.join(QLatin1Char(' ')).toStdString();
    }
}

// The monitor running the real tool, on the real clock.
TEST(NetSampleMonitor, TheMonitorSeesTheSenderUploadAndNoDownload)
{
    Transfer transfer(QStringLiteral("4"), "peer-receiver", "peer-sender");
    ASSERT_TRUE(transfer.isConnected());
    const auto senderPid = std::int32_t(transfer.senderPid());
    // No count is given here, so the tool keeps sampling until the monitor stops it.
    DiskIOMonitor monitor([] {
        return std::make_unique<SystemNettopProcess>(QStringLiteral(ORVO_NETSAMPLE), QStringList{QStringLiteral("--interval"), QStringLiteral("0.05")});
    });
    monitor.startMonitoring();
    // The result of the wait is not used; the assertion after it decides, and stops the test if no
    // sample for the sender came.
    test::runEventsWithin(20, [&] { return monitor.latestSamples().count(senderPid) > 0; });
    ASSERT_TRUE(monitor.latestSamples().count(senderPid));

    // The directions are named from the disk's side: a process that uploads counts as reading and
    // one that downloads as writing. The sender must therefore show an active read and no active
    // write.
    EXPECT_TRUE(QCoro::waitFor(monitor.hasActiveRead(senderPid, 1000)));
    EXPECT_FALSE(QCoro::waitFor(monitor.hasActiveWrite(senderPid, 1000)));
    monitor.stopMonitoring();
    // stopMonitoring() must have ended the tool by the time it returns, as no events are run in
    // between.
    EXPECT_FALSE(monitor.isChildRunning());
}

} // namespace
