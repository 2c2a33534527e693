/*
 * Checks how the PipeWire camera monitor finds its server, how it retries without one, and when it
 * reports a camera in use. The first tests need no real server: they point the environment at
 * made-up paths or a temporary folder and, where a live socket matters, open a plain Unix one. The
 * fixture tests start a private server, attach viewers to a test camera and poll the monitor until
 * its answer changes. Retries wait on a manual clock, so a test has to advance that clock as well
 * as turn the event loop before a reconnection can happen.
 */
#include "platform/pipewire/PipeWireCameraMonitor.h"

#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/PipeWireServer.h"
#include "support/XDisplay.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace orvo;
using orvo::test::LogCapture;
using orvo::test::ManualScheduler;
using orvo::test::PipeWireServerVariables;

// The rows fix the precedence: a remote given as an absolute path is used as it stands, a bare
// name is joined to the PipeWire folder if there is one and otherwise to the XDG folder, and an
// empty name gives the same result as none. With "other-1" and "/run/user/1000" the answer is
// "/run/user/1000/other-1"; with no folder and no name it is an empty path.
TEST(PipeWireCameraMonitorTest, ServerSocketFollowsTheEnvironment)
{
    struct Case {
        const char* remote;
        const char* pipeWireRuntime;
        const char* xdgRuntime;
        QString socket;
    };
    const Case cases[] = {
        {nullptr, nullptr, "/run/user/1000", QStringLiteral("/run/user/1000/pipewire-0")},
        {nullptr, "/tmp/pw", "/run/user/1000", QStringLiteral("/tmp/pw/pipewire-0")},
        {"other-1", nullptr, "/run/user/1000", QStringLiteral("/run/user/1000/other-1")},
        {"/srv/pw/socket", nullptr, "/run/user/1000", QStringLiteral("/srv/pw/socket")},
        {"/srv/pw/socket", nullptr, nullptr, QStringLiteral("/srv/pw/socket")},
        {"", nullptr, "/run/user/1000", QStringLiteral("/run/user/1000/pipewire-0")},
        {nullptr, nullptr, nullptr, QString()},
    };
    for (const Case& c : cases) {
        // The variables belong to this object, made anew for each row, so a row states all three
        // values and does not lean on the one before.
        const PipeWireServerVariables variables(c.remote, c.pipeWireRuntime, c.xdgRuntime);
        EXPECT_EQ(PipeWireCameraMonitor::serverSocketPath(), c.socket)
            << (c.remote ? c.remote : "-") << ' ' << (c.pipeWireRuntime ? c.pipeWireRuntime : "-") << ' '
            << (c.xdgRuntime ? c.xdgRuntime : "-");
    }
}

// Present means a socket that accepts: a stale socket file of a server that died is no server.
TEST(PipeWireCameraMonitorTest, ServerIsPresentOnlyWhileItsSocketAccepts)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray folder = QFile::encodeName(runtime.path());
    // Both folders are the fresh temporary one, so a PipeWire server running in the tester's own
    // session cannot be found by mistake.
    const PipeWireServerVariables variables(nullptr, folder.constData(), folder.constData());
    EXPECT_FALSE(PipeWireCameraMonitor::isServerPresent()) << "no socket";

    const QByteArray path = folder + "/pipewire-0";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the copy stops one byte short of the array, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing here calls accept: once the socket listens, the kernel completes a connection into
    // the backlog, which is enough for the server to count as present.
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_TRUE(PipeWireCameraMonitor::isServerPresent());
    ::close(listener);
    // Closing the descriptor does not unlink the socket's file. The path still exists, so a check
    // for the file alone would answer true here.
    EXPECT_FALSE(PipeWireCameraMonitor::isServerPresent()) << "a socket file nobody listens on";
}

// Without a server the monitor says so once, answers false, and tries again with a pause that
// doubles up to its limit.
TEST(PipeWireCameraMonitorTest, WithoutAServerItAnswersFalseAndRetriesWithGrowingPauses)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray folder = QFile::encodeName(runtime.path());
    const PipeWireServerVariables variables(nullptr, folder.constData(), folder.constData());
    // Declared before the monitor, and so destroyed after it: a retry still waiting when the test
    // ends belongs to a scheduler that exists.
    ManualScheduler scheduler;
    LogCapture logs;
    PipeWireCameraMonitor monitor(PipeWireCameraMonitor::Options{1.0, 4.0});
    monitor.start();
    EXPECT_FALSE(monitor.isConnected());
    EXPECT_FALSE(monitor.isCameraInUse());

    std::vector<double> pauses;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Each round reads how far off the single waiting retry is, then advances by exactly that
        // much. The retry runs, fails, and must have left one new entry for the next round.
        const auto pending = scheduler.pending();
        ASSERT_EQ(pending.size(), 1u) << "one retry waits";
        pauses.push_back(pending.front().due - scheduler.now());
        scheduler.advance(pauses.back());
    }
    // Starting from 1.0 with a limit of 4.0, the pause doubles to 2.0 and 4.0; the next doubling
    // would give 8.0 and is held at 4.0.
    EXPECT_EQ(pauses, (std::vector<double>{1.0, 2.0, 4.0, 4.0}));
    EXPECT_FALSE(monitor.isCameraInUse());
    // The start and the four retries all failed by now, yet the category holds a single message.
    EXPECT_EQ(logs.messages(QStringLiteral("CameraMonitor")).size(), 1) << logs.messages().join(QLatin1Char('\n')).toStdString();
}

namespace {

// Gives each test a private server and a monitor that is not yet started, so a test chooses when
// the monitor first connects.
class PipeWireServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = orvo::test::startPrivatePipeWireServer();
        // An unavailable server skips the test, while one that is available but did not become
        // ready fails it. Either way SetUp returns early and the test body, which uses the
        // monitor, does not run.
        if (server->isUnavailable())
            GTEST_SKIP() << server->error().toStdString();
        ASSERT_TRUE(server->isReady()) << server->error().toStdString();
        // The first pause equals the limit, so retries stay one second apart and each turn of
        // waitFor moves the clock far enough for the next one.
        monitor = std::make_unique<PipeWireCameraMonitor>(PipeWireCameraMonitor::Options{1.0, 1.0});
    }

    // Turns the event loop, and moves virtual time a second a turn for the retries: a bound for the
    // server and its tools, not a timing under test.
    bool waitFor(const std::function<bool()>& condition)
    {
        return orvo::test::runEventsUntil([&] {
            scheduler.advance(1.0);
            return condition();
        }, 400);
    }

    // A viewer linked to the camera, so both run.
    std::unique_ptr<orvo::test::PipeWireTestViewer> watch(const QString& camera, const QString& viewerName)
    {
        auto viewer = orvo::test::startPipeWireTestViewer(viewerName);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // returns the viewer. The caller's own wait then fails if the link was not made.
        EXPECT_TRUE(viewer->isReady()) << viewer->error().toStdString();
        EXPECT_TRUE(server->link(camera + QStringLiteral(":out_0"), viewerName + QStringLiteral(":in_0")));
        return viewer;
    }

    // The monitor is declared last and so goes first, while the server and the scheduler it works
    // with still exist.
    ManualScheduler scheduler;
    std::unique_ptr<orvo::test::PrivatePipeWireServer> server;
    std::unique_ptr<PipeWireCameraMonitor> monitor;
};

} // namespace

// A camera counts while something captures from it, not while it merely exists; the answer
// follows the server's going and coming back.
TEST_F(PipeWireServerTest, CameraCountsWhileItRunsAndAcrossARestart)
{
    EXPECT_TRUE(PipeWireCameraMonitor::isServerPresent());
    monitor->start();
    ASSERT_TRUE(waitFor([&] { return monitor->isConnected(); }));

    ASSERT_TRUE(server->createCamera(QStringLiteral("orvo-camera")));
    // This viewer is started but not linked, so it shows that a viewer's mere presence beside a
    // camera does not count as capture.
    auto viewer = orvo::test::startPipeWireTestViewer(QStringLiteral("orvo-idle-viewer"));
    ASSERT_TRUE(viewer->isReady()) << viewer->error().toStdString();
    EXPECT_FALSE(monitor->isCameraInUse()) << "a camera nobody captures from";
    viewer.reset();

    viewer = watch(QStringLiteral("orvo-camera"), QStringLiteral("orvo-viewer"));
    EXPECT_TRUE(waitFor([&] { return monitor->isCameraInUse(); }));
    // Only the viewer goes; the camera node stays on the server, so the answer has to fall because
    // the camera stopped running, not because it was removed.
    viewer.reset();
    EXPECT_TRUE(waitFor([&] { return !monitor->isCameraInUse(); })) << "the capture ended";

    viewer = watch(QStringLiteral("orvo-camera"), QStringLiteral("orvo-viewer-2"));
    ASSERT_TRUE(waitFor([&] { return monitor->isCameraInUse(); }));
    // The server is killed while the capture still runs. The viewer is dropped only after the
    // checks, so the false answer comes from the lost connection and not from a capture that
    // ended.
    server->kill();
    EXPECT_TRUE(waitFor([&] { return !monitor->isConnected(); }));
    EXPECT_FALSE(monitor->isCameraInUse()) << "a camera of a server that is gone";
    viewer.reset();

    ASSERT_TRUE(server->restart()) << server->error().toStdString();
    ASSERT_TRUE(waitFor([&] { return monitor->isConnected(); })) << "reconnected";
    // The restarted server knows nothing of the earlier camera, so it is created again before a
    // viewer can be linked to it.
    ASSERT_TRUE(server->createCamera(QStringLiteral("orvo-camera")));
    viewer = watch(QStringLiteral("orvo-camera"), QStringLiteral("orvo-viewer-3"));
    EXPECT_TRUE(waitFor([&] { return monitor->isCameraInUse(); })) << "cameras are followed on the new connection";
}
