// The real client against the real helper daemon, started on a socket of this test's own.
#include "helperclient/HelperToolClient.h"
#include "support/FakeDBusService.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace orvo {
namespace {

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

    HelperToolClient client({dir.path() + QStringLiteral("/unit"), dir.path() + QStringLiteral("/exe"), socket});
    std::optional<QString> version;
    std::optional<std::vector<MaintenanceProcess>> processes;
    [](HelperToolClient& c, std::optional<QString>& v, std::optional<std::vector<MaintenanceProcess>>& p) -> QCoro::Task<void> {
        v = co_await c.getVersion();
        auto scan = c.scanSystemProcesses();
        p = co_await std::move(scan);
    }(client, version, processes);
    EXPECT_TRUE(test::pumpEventsUntil([&] { return processes.has_value(); }, 10000));
    EXPECT_EQ(version, QStringLiteral("2.3.4"));
    ASSERT_TRUE(processes);
    // The daemon's scan decodes into named processes.
    EXPECT_FALSE(processes->empty());
    const bool allNamed = std::all_of(processes->begin(), processes->end(), [](const MaintenanceProcess& p) { return !p.name.isEmpty() && p.pid > 0; });
    EXPECT_TRUE(allNamed);
    daemon.terminate();
    daemon.waitForFinished(5000);
}

} // namespace
} // namespace orvo
