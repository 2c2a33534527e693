// The real client against the real helper daemon, started on a socket of this test's own.
#include "helperclient/HelperToolClient.h"
#include "helperclient/HelperToolInstaller.h"
#include "platform/BuildInfo.h"
#include "support/FakeDBusService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

namespace orvo {
namespace {

std::set<std::int32_t> processTable()
{
    std::set<std::int32_t> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (number)
            pids.insert(pid);
    }
    return pids;
}

TEST(HelperEndToEndTest, VersionAndScanFromTheDaemon)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper answers root and its configured users";
    QTemporaryDir dir;
    for (const auto& name : {QStringLiteral("/unit"), QStringLiteral("/exe")}) {
        QFile file(dir.path() + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString socket = dir.path() + QStringLiteral("/helper.sock");
    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::ForwardedChannels);
    daemon.start(QStringLiteral(ORVO_HELPER_BINARY),
                 {QStringLiteral("--socket"), socket, QStringLiteral("--config"), dir.path() + QStringLiteral("/none.conf"), QStringLiteral("--log-dir"),
                  dir.path() + QStringLiteral("/log"), QStringLiteral("--netsample"), QStringLiteral("/bin/false")});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(test::pumpEventsUntil([&] { return QFileInfo::exists(socket); }));

    const auto before = processTable();
    HelperToolClient client({dir.path() + QStringLiteral("/unit"), dir.path() + QStringLiteral("/exe"), socket});
    std::optional<QString> version;
    std::optional<std::vector<MaintenanceProcess>> processes;
    [](HelperToolClient& c, std::optional<QString>& v, std::optional<std::vector<MaintenanceProcess>>& p) -> QCoro::Task<void> {
        v = co_await c.getVersion();
        auto scan = c.scanSystemProcesses();
        p = co_await std::move(scan);
    }(client, version, processes);
    EXPECT_TRUE(test::pumpEventsUntil([&] { return processes.has_value(); }, 10000));
    // The daemon built with this client carries the version the client asks for: no update offered.
    EXPECT_EQ(version, QStringLiteral(ORVO_VERSION));
    EXPECT_EQ(version, HelperToolInstaller::targetVersion(BuildInfo::main()));
    ASSERT_TRUE(processes);
    const auto after = processTable();
    // The daemon's scan decodes into named processes, every entry it sent.
    const bool allNamed = std::all_of(processes->begin(), processes->end(), [](const MaintenanceProcess& p) { return !p.name.isEmpty() && p.pid > 0; });
    EXPECT_TRUE(allNamed);
    QFile log(dir.path() + QStringLiteral("/log/helper.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const auto total = QRegularExpression(QStringLiteral("Total items: (\\d+)")).match(QString::fromUtf8(log.readAll()));
    ASSERT_TRUE(total.hasMatch());
    EXPECT_EQ(total.captured(1).toULongLong(), processes->size());
    // The scan lists every process but pid 1 and the caller (pid 0 is no entry of /proc): each one
    // that lived through the whole scan is there, the daemon among them.
    std::set<std::int32_t> scanned;
    for (const auto& p : *processes)
        scanned.insert(p.pid);
    EXPECT_FALSE(scanned.count(1));
    EXPECT_FALSE(scanned.count(std::int32_t(::getpid())));
    EXPECT_TRUE(scanned.count(std::int32_t(daemon.processId())));
    for (const auto pid : before)
        if (after.count(pid) && pid != 1 && pid != ::getpid()) {
            EXPECT_TRUE(scanned.count(pid)) << "pid " << pid << " is missing";
        }
    daemon.terminate();
    daemon.waitForFinished(5000);
}

} // namespace
} // namespace orvo
