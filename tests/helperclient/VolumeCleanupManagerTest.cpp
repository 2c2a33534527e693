/*
 * Runs VolumeCleanupManager on fake mounts, a fake workspace and a fake notification centre, while
 * the volumes and the applications folder are real directories under a temporary one. The fixture
 * switches automatic ejecting on and starts monitoring before the test body, so a mount on the
 * fake is enough to set the manager going. Time moves only by scheduler.advance, which makes the
 * delays exact. Results are read from the detach calls on the fake, the recorded history events
 * and the notifications added.
 */
#include "helperclient/VolumeCleanupManager.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"
#include "support/FakeUserNotificationCenter.h"
#include "support/FakeVolumeMounts.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using Action = ActivityHistoryEvent::Action;

// Missing parent folders are created first, so a path alone is enough to build a volume. A failed
// ASSERT leaves only this helper, not the calling test.
void makeImage(const QString& path, bool executable = true)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The literal is split because a hex escape takes in every hex digit that follows: joined up,
    // the E of ELF would become part of the escape.
    file.write("\x7f" "ELF");
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner);
}

class VolumeCleanupManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserNotificationCenter::setCurrent(&notifications);
        volumePath = dir.path() + QStringLiteral("/media/Tool 1.2");
        applications = dir.path() + QStringLiteral("/Applications");
        QDir().mkpath(applications);
        makeImage(volumePath + QStringLiteral("/Tool-1.2.0-x86_64.AppImage"));
        // The two flags are read-only and disk image, in that order; both must be true for the
        // volume to count as an installer.
        volume = {volumePath, QStringLiteral("Tool 1.2"), true, true, QStringLiteral("/org/freedesktop/UDisks2/block_devices/loop3")};
        manager = std::make_unique<VolumeCleanupManager>(VolumeCleanupManager::Dependencies{mounts, &workspace, defaults, applications});
        manager->activityHistoryRecorder = [this](const ActivityHistoryEvent& e) { events.push_back(e); };
        defaults->setBool(QStringLiteral("autoEjectInstallers"), true);
        manager->startMonitoring();
    }
    void TearDown() override
    {
        // The manager goes first, while the notification centre it may still use is set.
        manager.reset();
        UserNotificationCenter::setCurrent(nullptr);
    }
    void install() { makeImage(applications + QStringLiteral("/Tool-1.2.0-x86_64.AppImage")); }

    test::ManualScheduler scheduler;
    test::FakeUserNotificationCenter notifications;
    test::FakeWorkspace workspace;
    QTemporaryDir dir;
    QString volumePath;
    QString applications;
    MountedVolume volume;
    std::shared_ptr<test::FakeVolumeMounts> mounts = std::make_shared<test::FakeVolumeMounts>();
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
    std::unique_ptr<VolumeCleanupManager> manager;
    std::vector<ActivityHistoryEvent> events;
};

// Most homes have no ~/Applications: its absence is no fault worth a warning at every start.
TEST_F(VolumeCleanupManagerTest, AMissingApplicationsFolderIsNoWarning)
{
    test::LogCapture logs;
    VolumeCleanupManager other(VolumeCleanupManager::Dependencies{mounts, &workspace, defaults, dir.path() + QStringLiteral("/none")});
    other.startMonitoring();
    for (const auto& entry : logs.entries())
        EXPECT_TRUE(entry.type == QtDebugMsg || entry.type == QtInfoMsg) << entry.message.toStdString();
}

TEST_F(VolumeCleanupManagerTest, WhatCountsAsAnInstallerVolume)
{
    EXPECT_TRUE(manager->inspectVolume(volume));
    struct Case {
        const char* name;
        MountedVolume volume;
    };
    // Every case spoils one field of the volume accepted above. For "nothing to install",
    // dir.path() does contain the image, but at media/Tool 1.2, two folders down, so the case also
    // depends on the search depth.
    const std::vector<Case> cases{
        {"writable", {volumePath, volume.name, false, true, volume.device}},
        {"not a disk image", {volumePath, volume.name, true, false, volume.device}},
        {"no label", {volumePath, QString(), true, true, volume.device}},
        {"the root", {QStringLiteral("/"), volume.name, true, true, volume.device}},
        {"nothing to install", {dir.path(), volume.name, true, true, volume.device}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(manager->inspectVolume(c.volume)) << c.name;

    // One folder down is searched, two are not; a non-image file is no application.
    const QString other = dir.path() + QStringLiteral("/other");
    makeImage(other + QStringLiteral("/a/b/Deep.AppImage"));
    makeImage(other + QStringLiteral("/readme.txt"));
    EXPECT_TRUE(VolumeCleanupManager::scanApplications(other).empty());
    // The lower-case suffix is deliberate: it has to be accepted as well. The single result then
    // also shows that Deep.AppImage is still left out.
    makeImage(other + QStringLiteral("/a/Shallow.appimage"));
    const auto apps = VolumeCleanupManager::scanApplications(other);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, QStringLiteral("Shallow"));

    // The file holds just four bytes, so the name and version can come only from its path:
    // Tool-1.2.0-x86_64 gives Tool and 1.2.0, with the architecture dropped.
    const auto tool = VolumeCleanupManager::readAppMetadata(volumePath + QStringLiteral("/Tool-1.2.0-x86_64.AppImage"));
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->name, QStringLiteral("Tool"));
    EXPECT_EQ(tool->version, QStringLiteral("1.2.0"));
}

TEST_F(VolumeCleanupManagerTest, InstalledByFileNameOrNameIgnoringCase)
{
    const auto app = VolumeCleanupManager::readAppMetadata(volumePath + QStringLiteral("/Tool-1.2.0-x86_64.AppImage"));
    EXPECT_FALSE(manager->installedCopyURL(*app));
    // Version and case both differ from the image on the volume, so this copy can match only by
    // name, ignoring case.
    makeImage(applications + QStringLiteral("/tool-2.0.AppImage"), false);
    EXPECT_FALSE(manager->installedCopyURL(*app)) << "a copy that cannot run is not installed";
    // setPermissions replaces the whole set, so read and write are named again beside the execute
    // bit.
    QFile::setPermissions(applications + QStringLiteral("/tool-2.0.AppImage"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(manager->installedCopyURL(*app), applications + QStringLiteral("/tool-2.0.AppImage"));
}

TEST_F(VolumeCleanupManagerTest, EjectsAfterTheLadderAndTheDelayAndRecordsOnce)
{
    mounts->mount(volume);
    ASSERT_EQ(manager->mountedInstallers().size(), 1u);
    install();
    // Evaluated 1 s after the mount, ejected 15 s after that.
    scheduler.advance(16 - 0.01);
    EXPECT_TRUE(mounts->detachCalls.empty());
    // The clock goes from 15.99 s to 16.01 s, across the ejection due at 1 + 15 = 16 s.
    scheduler.advance(0.02);
    ASSERT_EQ(mounts->detachCalls.size(), 1u);
    EXPECT_EQ(mounts->detachCalls[0].device, volume.device);
    EXPECT_TRUE(manager->mountedInstallers().empty());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].action, Action::installerEjected);
    EXPECT_EQ(events[0].appName, QStringLiteral("Tool 1.2"));
    EXPECT_EQ(events[0].message, QStringLiteral("Installer ejected — Tool 1.2"));
    ASSERT_EQ(notifications.added.size(), 1u);
    EXPECT_EQ(notifications.added[0].title, QStringLiteral("Installer Ejected"));
    EXPECT_EQ(notifications.added[0].body, QStringLiteral("Tool 1.2 was effectively installed and the disk image has been ejected."));

    // Mounted again later: recorded afresh; the user's switch for the notification is honoured.
    manager->notifyInstallerEjected = [] { return false; };
    // The tracking ended with the first eject, so this mount starts a new round. 30 s is well past
    // its 16 s, and the notification count stays at the one from the first round.
    mounts->mount(volume);
    scheduler.advance(30);
    EXPECT_EQ(mounts->detachCalls.size(), 2u);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(notifications.added.size(), 1u);
}

TEST_F(VolumeCleanupManagerTest, BurstsOfChangesGiveOneLadder)
{
    defaults->setBool(QStringLiteral("autoEjectInstallers"), false);
    mounts->mount(volume);
    install();
    // With the setting off, an installed volume is only reported as ready; nothing is scheduled.
    scheduler.advance(13);
    EXPECT_TRUE(mounts->detachCalls.empty());
    // Three quick re-mount triggers: the ladder restarts each time, so evaluations come only after the last.
    defaults->setBool(QStringLiteral("autoEjectInstallers"), true);
    // Counted from the start of the loop, the mounts fall at 0, 0.5 and 1 s, so the evaluation
    // comes at 2 s and the eject at 17 s. A ladder left over from the first mount would eject at
    // 16 s, inside the 14.9 s wait below, and fail the check there.
    for (int i = 0; i < 3; ++i) {
        mounts->mount(volume);
        scheduler.advance(0.5);
    }
    scheduler.advance(0.5); // 1 s after the last trigger: first evaluation, eject in 15 s
    scheduler.advance(14.9);
    EXPECT_TRUE(mounts->detachCalls.empty());
    scheduler.advance(0.2);
    EXPECT_EQ(mounts->detachCalls.size(), 1u);
}

TEST_F(VolumeCleanupManagerTest, BusyAndFailedDetachesAreRetriedAndRecordedOnce)
{
    install();
    mounts->mount(volume);
    // The executable lies on the volume, which keeps the volume busy until this process ends.
    workspace.addApp({.pid = 4242, .bundleIdentifier = QStringLiteral("tool"), .executableURL = volumePath + QStringLiteral("/Tool-1.2.0-x86_64.AppImage")});
    // A sibling whose path only begins like the volume's does not keep it busy.
    workspace.addApp({.pid = 4243, .bundleIdentifier = QStringLiteral("other"), .executableURL = volumePath + QStringLiteral("2/x")});
    // The first attempt is at 16 s and finds the volume busy; the other 45 s hold three more
    // checks, 15 s apart, none of which may add a second deferral.
    scheduler.advance(1 + 15 + 15 * 3);
    EXPECT_TRUE(mounts->detachCalls.empty());
    ASSERT_EQ(events.size(), 1u) << "the deferral is recorded once";
    EXPECT_EQ(events[0].action, Action::installerEjectDeferred);

    workspace.endApp(4242);
    int failures = 0;
    mounts->onDetach = [&](const MountedVolume&) {
        if (++failures <= 2)
            throw VolumeDetachError(1, QStringLiteral("target is busy"));
    };
    // The pending busy check comes after 15 s and makes the first real detach. Calls one and two
    // throw and each is followed by a 20 s wait; the third succeeds. The fake counts failed calls
    // too.
    scheduler.advance(15);
    EXPECT_EQ(mounts->detachCalls.size(), 1u);
    scheduler.advance(20);
    EXPECT_EQ(mounts->detachCalls.size(), 2u);
    scheduler.advance(20);
    EXPECT_EQ(mounts->detachCalls.size(), 3u);
    std::vector<Action> actions;
    for (const auto& e : events)
        actions.push_back(e.action);
    // Two failed detaches leave one failure event, and neither it nor the deferral prevents the
    // final success from being recorded.
    EXPECT_EQ(actions, (std::vector<Action>{Action::installerEjectDeferred, Action::installerEjectFailed, Action::installerEjected}));
}

TEST_F(VolumeCleanupManagerTest, UnmountCancelsTheAttemptAndForgetsTheVolume)
{
    install();
    mounts->mount(volume);
    // The evaluation at 1 s has passed and the eject is pending for 16 s, so the unmount has a
    // real timer to cancel. The 60 s below run well past it.
    scheduler.advance(5); // scheduled, waiting
    mounts->unmount(volumePath);
    EXPECT_TRUE(manager->mountedInstallers().empty());
    scheduler.advance(60);
    EXPECT_TRUE(mounts->detachCalls.empty());
    EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace orvo
