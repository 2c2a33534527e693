// The installer-volume cleanup over the real UDisks2 client, against a fake UDisks2 on a private
// bus standing in for the system bus; time is the manual scheduler's.
#include "helperclient/VolumeCleanupManager.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"
#include "platform/freedesktop/UDisks2VolumeMounts.h"
#include "support/FakeDBusService.h"
#include "support/FakeUserNotificationCenter.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using Action = ActivityHistoryEvent::Action;
using test::FakeDBusService;
using test::pumpEventsUntil;

// The fake claims UDisks2's own bus name and uses its object paths, so the real client finds it
// without any special setting.
const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kRoot = QStringLiteral("/org/freedesktop/UDisks2");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kLoop = QStringLiteral("org.freedesktop.UDisks2.Loop");
const QString kLoopPath = QStringLiteral("/org/freedesktop/UDisks2/block_devices/loop3");

using InterfaceProperties = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceProperties>;

// UDisks2 sends paths as byte arrays ending in a NUL, not as D-Bus strings, so the terminator has
// to be part of the data.
QByteArray bytes(const QString& text) { return QFile::encodeName(text) + '\0'; }

// UDisks2's object tree of block devices. Unmount clears a file system's mount points, Delete
// takes a loop device away (a loop set to clear itself goes with its unmount, as the kernel does
// it); both are recorded and announced the way UDisks2 announces them.
class FakeUDisks2 {
public:
    // The tests fill this by position, so the order of the fields matters; a trailing autoclear
    // may be left out and is then false.
    struct Device {
        QString label;
        bool readOnly = true;
        QStringList mountPoints;
        std::optional<QString> backingFile; // absent: no loop device
        bool autoclear = false;
    };
    // The signature is kept so that a test can check the argument types sent over the bus, not
    // just which method was called. The defaulted comparison lets whole call lists be compared in
    // order.
    struct Call {
        QString member;
        QString device;
        QString signature;
        bool operator==(const Call&) const = default;
    };

    FakeUDisks2() : service(kService)
    {
        // The hook is looked up at each request, so a test can make the listing fail after an
        // earlier one has succeeded.
        service.setMethod(kRoot, kObjectManager, QStringLiteral("GetManagedObjects"), [this](const QDBusMessage&) {
            return listing ? listing() : FakeDBusService::Answer{{QVariant::fromValue(managedObjects())}, {}, {}};
        });
    }

    void add(const QString& path, Device device)
    {
        // The device is stored before the signal at the end, because the signal's interface map is
        // built from this table.
        devices[path] = std::move(device);
        // The handlers hold their own copy of the path and look the device up again on each call,
        // since they stay registered after the device has been removed.
        service.setMethod(path, kFilesystem, QStringLiteral("Unmount"), [this, path](const QDBusMessage& call) {
            // Recorded before an answer is chosen, so refused calls are in the list as well.
            calls.push_back({QStringLiteral("Unmount"), path, call.signature()});
            if (unmountAnswer)
                if (auto answer = unmountAnswer(); !answer.errorName.isEmpty())
                    return answer;
            auto it = devices.find(path);
            if (it == devices.end())
                return FakeDBusService::Answer::error(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
            // The mount points are cleared before anything is announced, so a client that lists
            // again on the signal already sees the device unmounted. With autoclear, remove erases
            // the entry, and the iterator must not be used after it.
            it->second.mountPoints.clear();
            if (it->second.autoclear)
                remove(path);
            else
                announceChange(path);
            return FakeDBusService::Answer{};
        });
        service.setMethod(path, kLoop, QStringLiteral("Delete"), [this, path](const QDBusMessage& call) {
            calls.push_back({QStringLiteral("Delete"), path, call.signature()});
            if (deleteAnswer)
                if (auto answer = deleteAnswer(); !answer.errorName.isEmpty())
                    return answer;
            // This is the normal course for an autoclear loop: its Unmount has already removed the
            // device, so the Delete that follows gets this error, which the client has to take as
            // released.
            if (!devices.count(path))
                return FakeDBusService::Answer::error(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                      QStringLiteral("No such interface “org.freedesktop.UDisks2.Loop” on object at path ") + path);
            remove(path);
            return FakeDBusService::Answer{};
        });
        service.emitSignal(kRoot, kObjectManager, QStringLiteral("InterfacesAdded"),
                           {QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(managedObjects().value(QDBusObjectPath(path)))});
    }

    void remove(const QString& path)
    {
        // Erased before the signal, so a listing requested in response no longer contains the
        // device.
        devices.erase(path);
        service.emitSignal(kRoot, kObjectManager, QStringLiteral("InterfacesRemoved"),
                           {QVariant::fromValue(QDBusObjectPath(path)), QStringList{kBlock, kFilesystem, kLoop}});
    }

    // The signal carries an empty list of mount points whatever the device holds. The last test
    // sends it for a device that is still mounted, just to provoke a new listing.
    void announceChange(const QString& path)
    {
        service.emitSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                           {kFilesystem, QVariant::fromValue(QVariantMap{{QStringLiteral("MountPoints"), QVariant::fromValue(QByteArrayList())}}),
                            QStringList()});
    }

    // Built from the table on each call, so a reply shows the devices as they are at that moment.
    ManagedObjects managedObjects() const
    {
        ManagedObjects objects;
        for (const auto& [path, device] : devices) {
            InterfaceProperties interfaces;
            interfaces[kBlock] = {{QStringLiteral("IdLabel"), device.label}, {QStringLiteral("ReadOnly"), device.readOnly}};
            QByteArrayList mounts;
            for (const auto& mount : device.mountPoints)
                mounts << bytes(mount);
            interfaces[kFilesystem] = {{QStringLiteral("MountPoints"), QVariant::fromValue(mounts)}};
            // The Loop interface is present only with a backing file. That is what separates a
            // disk image from a stick: both have the Block and Filesystem interfaces.
            if (device.backingFile)
                interfaces[kLoop] = {{QStringLiteral("BackingFile"), bytes(*device.backingFile)}, {QStringLiteral("Autoclear"), device.autoclear}};
            objects[QDBusObjectPath(path)] = interfaces;
        }
        return objects;
    }

    FakeDBusService service;
    std::map<QString, Device> devices;
    std::vector<Call> calls;
    // Set: answers in place of the real thing (an answer without error name goes on as usual).
    std::function<FakeDBusService::Answer()> listing;
    std::function<FakeDBusService::Answer()> unmountAnswer;
    std::function<FakeDBusService::Answer()> deleteAnswer;
};

// The four bytes and the owner's execute bit are enough for the manager to take the file for an
// application; it is never run.
void makeUDisksImage(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x7f" "ELF");
    file.close();
    file.setPermissions(file.permissions() | QFile::ExeOwner);
}

// The fake service is not a member: a test creates its own, adds the devices and then calls
// start(). Two kinds of waiting are needed throughout: scheduler.advance for the timers and
// pumpEventsUntil for messages on the bus.
class VolumeCleanupUDisks2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so nothing below is tried
        // without a bus.
        ASSERT_TRUE(test::startPrivateSessionBus()) << "dbus-daemon is needed for this test";
        // Qt can only send or read these nested containers over D-Bus once they are registered, so
        // this comes before the first fake or client is made.
        qDBusRegisterMetaType<QByteArrayList>();
        qDBusRegisterMetaType<InterfaceProperties>();
        qDBusRegisterMetaType<ManagedObjects>();
        UserNotificationCenter::setCurrent(&notifications);
        volumePath = dir.path() + QStringLiteral("/media/Tool 1.2");
        applications = dir.path() + QStringLiteral("/Applications");
        QDir().mkpath(applications);
        makeUDisksImage(volumePath + QStringLiteral("/Tool-1.2.0-x86_64.AppImage"));
        defaults->setBool(QStringLiteral("autoEjectInstallers"), true);
    }
    void TearDown() override
    {
        // The manager shares ownership of the mounts, so it is dropped first; the second reset
        // then releases the fixture's last hold on the client.
        manager.reset();
        mounts.reset();
        UserNotificationCenter::setCurrent(nullptr);
    }

    // The backing file is only a string in the fake's answer; no file is created at that path.
    FakeUDisks2::Device image() const { return {QStringLiteral("Tool 1.2"), true, {volumePath}, dir.path() + QStringLiteral("/Downloads/Tool-1.2.img")}; }

    // Devices added beforehand are in the first listing. Its reply arrives through the event loop,
    // so the mounted volumes can be relied on only after the wait at the end.
    void start()
    {
        mounts = std::make_shared<UDisks2VolumeMounts>(QDBusConnection::sessionBus());
        manager = std::make_unique<VolumeCleanupManager>(VolumeCleanupManager::Dependencies{mounts, &workspace, defaults, applications});
        // Set before monitoring starts, so that no event can be missed. startMonitoring also sets
        // the client going, which is why mounts->start() is not called here.
        manager->activityHistoryRecorder = [this](const ActivityHistoryEvent& e) { events.push_back(e); };
        manager->startMonitoring();
        ASSERT_TRUE(pumpEventsUntil([&] { return mounts->hasLoaded(); }));
    }
    void install() { makeUDisksImage(applications + QStringLiteral("/Tool-1.2.0-x86_64.AppImage")); }
    std::vector<Action> actions() const
    {
        std::vector<Action> list;
        for (const auto& e : events)
            list.push_back(e.action);
        return list;
    }

    test::ManualScheduler scheduler;
    test::FakeUserNotificationCenter notifications;
    test::FakeWorkspace workspace;
    QTemporaryDir dir;
    QString volumePath;
    QString applications;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
    std::shared_ptr<UDisks2VolumeMounts> mounts;
    std::unique_ptr<VolumeCleanupManager> manager;
    std::vector<ActivityHistoryEvent> events;
};

TEST_F(VolumeCleanupUDisks2Test, AnInstalledImageIsUnmountedAndItsLoopDeleted)
{
    // Whether the loop device goes by Delete or clears itself with the unmount, the eject succeeds.
    for (const bool autoclear : {false, true}) {
        SCOPED_TRACE(autoclear ? "autoclear" : "plain loop");
        // A new fake for each pass, so the second starts with an empty call list and its own
        // devices.
        FakeUDisks2 udisks;
        ASSERT_TRUE(udisks.service.isValid());
        auto device = image();
        device.autoclear = autoclear;
        udisks.add(kLoopPath, device);
        // Left alone: a read-only stick carrying the same application (no loop device), and a
        // read-only image with nothing to install.
        const QString stick = dir.path() + QStringLiteral("/media/STICK");
        makeUDisksImage(stick + QStringLiteral("/Tool-1.2.0-x86_64.AppImage"));
        // Without a backing file the device has no Loop interface, so it is not a disk image and
        // is ignored even though it carries the same application.
        udisks.add(QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdb1"), {QStringLiteral("STICK"), true, {stick}, std::nullopt});
        const QString photos = dir.path() + QStringLiteral("/media/Photos");
        QDir().mkpath(photos);
        udisks.add(QStringLiteral("/org/freedesktop/UDisks2/block_devices/loop4"),
                   {QStringLiteral("Photos"), true, {photos}, dir.path() + QStringLiteral("/photos.iso")});
        start();
        // All three are mounted volumes, but only one of them is an installer.
        EXPECT_EQ(mounts->mountedVolumes().size(), 3u);
        ASSERT_EQ(manager->mountedInstallers().size(), 1u);
        // A reference into the manager's map, valid only while the volume is tracked; it is not
        // used after the eject below.
        const auto& tracked = manager->mountedInstallers().begin()->second;
        EXPECT_EQ(tracked.mountPath, volumePath);
        EXPECT_EQ(tracked.volume.device, kLoopPath);
        EXPECT_TRUE(tracked.volume.isDiskImage);

        install();
        // Advancing fires the timers up to the eject at 16 s, but the Unmount and Delete replies
        // need the event loop, hence the wait for an event.
        scheduler.advance(1 + 15);
        ASSERT_TRUE(pumpEventsUntil([&] { return !events.empty(); }));
        // With autoclear, Delete finds the loop device gone ("no such interface").
        const std::vector<FakeUDisks2::Call> expected{{QStringLiteral("Unmount"), kLoopPath, QStringLiteral("a{sv}")},
                                                      {QStringLiteral("Delete"), kLoopPath, QStringLiteral("a{sv}")}};
        // The order counts: the file system is unmounted before its loop device is deleted. Each
        // call carries one options map, a{sv}.
        EXPECT_EQ(udisks.calls, expected);
        EXPECT_EQ(actions(), std::vector<Action>{Action::installerEjected});
        ASSERT_EQ(notifications.added.size(), 1u);
        EXPECT_EQ(notifications.added[0].title, QStringLiteral("Installer Ejected"));
        EXPECT_EQ(notifications.added[0].body, QStringLiteral("Tool 1.2 was effectively installed and the disk image has been ejected."));
        EXPECT_TRUE(manager->mountedInstallers().empty());
        // UDisks2's own announcement of the unmount reaches the list.
        EXPECT_TRUE(pumpEventsUntil([&] { return mounts->mountedVolumes().size() == 2; }));
        scheduler.advance(60);
        EXPECT_EQ(udisks.calls.size(), 2u) << "nothing else is detached";

        // The client goes before the fake does at the end of the pass. The installed copy is
        // deleted too, or the second pass would begin with the application already installed.
        manager.reset();
        mounts.reset();
        events.clear();
        notifications.added.clear();
        QFile::remove(applications + QStringLiteral("/Tool-1.2.0-x86_64.AppImage"));
    }
}

TEST_F(VolumeCleanupUDisks2Test, FailedAndSilentDetachesAreLoggedRecordedAndRetried)
{
    FakeUDisks2 udisks;
    udisks.add(kLoopPath, image());
    start();
    install();
    // Starts after the client has loaded, so messages from its start are not captured.
    test::LogCapture logs;

    // An error reply.
    udisks.unmountAnswer = [] { return FakeDBusService::Answer::error(QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"), QStringLiteral("target is busy")); };
    scheduler.advance(1 + 15);
    ASSERT_TRUE(pumpEventsUntil([&] { return !events.empty(); }));
    EXPECT_EQ(actions(), std::vector<Action>{Action::installerEjectFailed});
    EXPECT_TRUE(logs.contains(QStringLiteral("❌ Failed to eject ") + volumePath + QStringLiteral(": org.freedesktop.UDisks2.Error.DeviceBusy: target is busy")));
    ASSERT_EQ(manager->mountedInstallers().size(), 1u) << "still mounted, still tracked";

    // No answer at all: the time-out ends the attempt, which is retried like a failed one.
    udisks.unmountAnswer = nullptr;
    udisks.service.setSilent(true);
    // A failed attempt is repeated after 20 s, and this one meets a service that no longer
    // answers.
    scheduler.advance(20);
    // The request must have reached the fake before the clock moves on, so that the time-out below
    // applies to a call that is really pending.
    ASSERT_TRUE(pumpEventsUntil([&] { return udisks.service.callCount(QStringLiteral("Unmount")) == 2; }));
    logs.clear();
    scheduler.advance(UDisks2VolumeMounts::kReplyTimeout);
    ASSERT_TRUE(pumpEventsUntil([&] { return logs.contains(QStringLiteral("did not answer in time")); }));
    EXPECT_EQ(actions(), std::vector<Action>{Action::installerEjectFailed}) << "recorded once per mount";
    EXPECT_TRUE(notifications.added.empty());

    // Unmounted, but the loop device is refused: reported as a failure; the unmount that UDisks2
    // announces ends the tracking, so nothing is retried.
    udisks.service.setSilent(false);
    // unmountAnswer is still empty, so this time the Unmount goes through and only the Delete is
    // refused.
    udisks.deleteAnswer = [] { return FakeDBusService::Answer::error(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorized"), QStringLiteral("not authorized")); };
    logs.clear();
    scheduler.advance(20);
    // The refusal and UDisks2's announcement of the unmount arrive in either order.
    ASSERT_TRUE(pumpEventsUntil([&] { return manager->mountedInstallers().empty(); }));
    EXPECT_TRUE(pumpEventsUntil([&] { return logs.contains(QStringLiteral("could not release the loop device")); }));
    EXPECT_TRUE(notifications.added.empty());
    // The count is taken now and compared later, so the check is that no further Unmount follows.
    // 60 s would leave room for three retries at 20 s.
    const int unmounts = udisks.service.callCount(QStringLiteral("Unmount"));
    scheduler.advance(60);
    EXPECT_EQ(udisks.service.callCount(QStringLiteral("Unmount")), unmounts);
}

TEST_F(VolumeCleanupUDisks2Test, AListThatCannotBeReadIsLoggedAndChangesNothing)
{
    struct Case {
        const char* name;
        std::function<FakeDBusService::Answer()> listing; // empty: no UDisks2 on the bus
        bool silent = false;
    };
    // "absent" leaves the bus name without an owner, and "other shape" sends a string where the
    // object map belongs. "silent" has a function only so that the fake gets built, as an empty
    // one means no service.
    const std::vector<Case> cases{
        {"absent", nullptr},
        {"error", [] { return FakeDBusService::Answer::error(QStringLiteral("org.freedesktop.UDisks2.Error.Failed"), QStringLiteral("broken")); }},
        {"other shape", [] { return FakeDBusService::Answer{{QStringLiteral("nonsense")}, {}, {}}; }},
        {"silent", [] { return FakeDBusService::Answer{}; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture logs;
        std::unique_ptr<FakeUDisks2> udisks;
        if (c.listing) {
            udisks = std::make_unique<FakeUDisks2>();
            udisks->add(kLoopPath, image());
            udisks->listing = c.listing;
            udisks->service.setSilent(c.silent);
        }
        mounts = std::make_shared<UDisks2VolumeMounts>(QDBusConnection::sessionBus());
        // The client is started directly, without a manager, so the log line checked below comes
        // from the client itself.
        mounts->start();
        if (c.silent) {
            // Waiting for the request first makes sure that the time-out, not a late start, is
            // what ends the loading.
            ASSERT_TRUE(pumpEventsUntil([&] { return udisks->service.callCount(QStringLiteral("GetManagedObjects")) == 1; }));
            EXPECT_FALSE(mounts->hasLoaded());
            scheduler.advance(UDisks2VolumeMounts::kReplyTimeout);
        }
        // Loaded means that the first listing is over, not that it succeeded: after each of these
        // failures it becomes true with an empty list.
        ASSERT_TRUE(pumpEventsUntil([&] { return mounts->hasLoaded(); }));
        EXPECT_TRUE(mounts->mountedVolumes().empty());
        // Exactly one message per failure, whichever way the listing went wrong.
        EXPECT_EQ(logs.messages(QStringLiteral("VolumeCleanup")).filter(QStringLiteral("cannot list the mounted volumes from UDisks2")).size(), 1);
        mounts.reset();
    }

    // Once read, a list that fails later does not count as every volume unmounted.
    FakeUDisks2 udisks;
    udisks.add(kLoopPath, image());
    start();
    ASSERT_EQ(manager->mountedInstallers().size(), 1u);
    test::LogCapture logs;
    udisks.listing = [] { return FakeDBusService::Answer::error(QStringLiteral("org.freedesktop.UDisks2.Error.Failed")); };
    // The signal makes the client ask for the list again, and that request now gets the error.
    udisks.announceChange(kLoopPath);
    ASSERT_TRUE(pumpEventsUntil([&] { return logs.contains(QStringLiteral("cannot list the mounted volumes")); }));
    // The volumes from the last good listing are kept, so the manager goes on tracking the
    // installer.
    EXPECT_EQ(mounts->mountedVolumes().size(), 1u);
    EXPECT_EQ(manager->mountedInstallers().size(), 1u);
}

} // namespace
} // namespace orvo
