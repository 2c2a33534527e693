// Camera use from open video devices in a fixture /proc tree.
#include "platform/proc/ProcCameraMonitor.h"

#include "support/ProcFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace orvo;
using orvo::test::ProcFixture;

namespace {

class ProcCameraMonitorTest : public ::testing::Test {
protected:
    // A process with descriptors pointing at the given targets (numbered from 3).
    void addProcess(pid_t pid, const std::vector<QByteArray>& targets)
    {
        // The process entry is written first, then its fd folder is filled with symbolic links,
        // the form in which /proc shows open descriptors.
        procs.write({.pid = pid, .exe = std::nullopt});
        const QString fdDir = procs.pidDir(pid) + QStringLiteral("/fd");
        QDir().mkpath(fdDir);
        int fd = 3;
        // A symbolic link stores its target as text and does not need it to exist, so a device
        // such as /dev/video2 can be open here on a machine without a camera.
        for (const auto& target : targets)
            ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(fdDir + QLatin1Char('/') + QString::number(fd++)).constData()), 0);
    }

    ProcFixture procs;
};

TEST_F(ProcCameraMonitorTest, AnOpenVideoDeviceOfTheUsersProcessesMeansInUse)
{
    addProcess(10, {"/dev/null", "socket:[1234]", "/dev/video-not-a-node", "/dev/snd/pcmC0D0c"});
    procs.write({.pid = 11, .exe = std::nullopt}); // gone before its descriptors could be read
    ProcCameraMonitor monitor(procs.root(), ::getuid());
    EXPECT_FALSE(monitor.isCameraInUse());

    // The same monitor object is asked again, so its answer must follow the tree as it is now and
    // not what it read before.
    addProcess(12, {"/dev/null", "/dev/video2"});
    EXPECT_TRUE(monitor.isCameraInUse());
    // The fixture's files belong to the user running the test, so any other user id matches none
    // of the processes.
    EXPECT_FALSE(ProcCameraMonitor(procs.root(), ::getuid() + 1).isCameraInUse()) << "another user's processes are not read";

    procs.remove(12);
    EXPECT_FALSE(monitor.isCameraInUse());
    // A root that does not exist reads as no camera in use.
    EXPECT_FALSE(ProcCameraMonitor(procs.root() + QStringLiteral("/missing")).isCameraInUse());
}

TEST(ProcCameraDeviceTest, OnlyVideoDeviceNodesCount)
{
    // The path must be exactly /dev/video followed by digits up to its end: a missing number, a
    // letter, a trailing suffix or a leading folder each rule it out.
    EXPECT_TRUE(ProcCameraMonitor::isVideoDevice("/dev/video0"));
    EXPECT_TRUE(ProcCameraMonitor::isVideoDevice("/dev/video12"));
    EXPECT_FALSE(ProcCameraMonitor::isVideoDevice("/dev/video"));
    EXPECT_FALSE(ProcCameraMonitor::isVideoDevice("/dev/videox"));
    EXPECT_FALSE(ProcCameraMonitor::isVideoDevice("/dev/video0 (deleted)"));
    EXPECT_FALSE(ProcCameraMonitor::isVideoDevice("/home/u/dev/video0"));
}

} // namespace
