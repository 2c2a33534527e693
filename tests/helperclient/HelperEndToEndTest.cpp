// The real client against the real helper daemon, started on a socket of this test's own.
#include "Shared/HelperProtocol.h"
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

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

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

// The helper daemon on a socket in a temporary folder, with the installed files the client checks.
class DaemonOnASocket {
public:
    DaemonOnASocket()
    {
        for (const auto& name : {QStringLiteral("/unit"), QStringLiteral("/exe")}) {
            QFile file(dir.path() + name);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
        daemon.setProcessChannelMode(QProcess::ForwardedChannels);
        daemon.start(QStringLiteral(ORVO_HELPER_BINARY),
                     {QStringLiteral("--socket"), socket, QStringLiteral("--config"), dir.path() + QStringLiteral("/none.conf"),
                      QStringLiteral("--log-dir"), dir.path() + QStringLiteral("/log"), QStringLiteral("--netsample"), QStringLiteral("/bin/false")});
        EXPECT_TRUE(daemon.waitForStarted());
        EXPECT_TRUE(test::pumpEventsUntil([&] { return QFileInfo::exists(socket); }));
    }
    ~DaemonOnASocket()
    {
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
    HelperToolClient::Location location() const { return {dir.path() + QStringLiteral("/unit"), dir.path() + QStringLiteral("/exe"), socket}; }

    QTemporaryDir dir;
    const QString socket = dir.path() + QStringLiteral("/helper.sock");
    QProcess daemon;
};

TEST(HelperEndToEndTest, VersionAndScanFromTheDaemon)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper answers root and its configured users";
    DaemonOnASocket served;
    const QString dir = served.dir.path();
    QProcess& daemon = served.daemon;

    const auto before = processTable();
    HelperToolClient client(served.location());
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
    QFile log(dir + QStringLiteral("/log/helper.log"));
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
}

// Another user floods the helper's socket with connections it refuses: each call of the user it
// serves, made on a new connection, is answered all the same, and every connection of the flood
// that the helper took is refused with the reason.
TEST(HelperEndToEndTest, CallsOfTheServedUserAreAnsweredDuringAFloodOfRefusedPeers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the flood runs as the user nobody, which needs root";
    DaemonOnASocket served;
    const QByteArray path = QFile::encodeName(served.socket);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const std::string refusal = helperprotocol::encodeError(nullptr, helperprotocol::protocolError(helperprotocol::ProtocolErrorCode::callerNotAllowed));
    // The flood ends when its pipe does. It connects and closes at once, never waiting, except
    // that one connection in 64 reads its answer: the refusal line and the end, nothing else.
    // Exit status: 0 when each answer read was the refusal, 3 when one was not, 4 when none was read.
    int stop[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    const pid_t flood = ::fork();
    if (flood == 0) {
        ::close(stop[1]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        unsigned answersRead = 0;
        for (unsigned i = 0;; ++i) {
            const bool reads = i % 64 == 0;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | (reads ? 0 : SOCK_NONBLOCK), 0);
            const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            if (connected && reads) {
                std::string answer;
                char chunk[512];
                for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
                    answer.append(chunk, std::size_t(n));
                if (answer != refusal)
                    ::_exit(3);
                ++answersRead;
            }
            ::close(fd);
            pollfd ended{stop[0], POLLIN, 0};
            if (i % 256 == 0 && ::poll(&ended, 1, 0) != 0)
                ::_exit(answersRead > 0 ? 0 : 4);
        }
    }
    ::close(stop[0]);
    ASSERT_GT(flood, 0);

    HelperToolClient client(served.location());
    int answered = 0;
    std::vector<QString> failures;
    bool done = false;
    [](HelperToolClient& c, int& ok, std::vector<QString>& failed, bool& finished) -> QCoro::Task<void> {
        for (int call = 0; call < 33; ++call) {
            c.dropConnection();
            try {
                if (co_await c.getVersion() == QStringLiteral(ORVO_VERSION))
                    ++ok;
            } catch (const std::exception& e) {
                failed.push_back(QString::fromUtf8(e.what()));
            }
        }
        finished = true;
    }(client, answered, failures, done);
    EXPECT_TRUE(test::pumpEventsUntil([&] { return done; }, 120000));
    ::close(stop[1]);
    int status = 0;
    ::waitpid(flood, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the flood's status: " << status;
    EXPECT_EQ(answered, 33) << failures.size() << " failed, the first: " << (failures.empty() ? QString() : failures.front()).toStdString();
    // The flood was refused, not served, and said so in the log.
    QFile log(served.dir.path() + QStringLiteral("/log/helper.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("from uid 65534"));
}

} // namespace
} // namespace orvo
