// The file manager's open folders read from a fake org.freedesktop.FileManager1 on a private bus.
#include "platform/freedesktop/DBusFileManagerWindows.h"
#include "support/FakeDBusService.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QDBusMetaType>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace orvo;
using orvo::test::FakeDBusService;

namespace {

const QString kFileManager = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

} // namespace

TEST(DBusFileManagerWindows, ReadsOpenWindowsWithLocationsAndTheServingProcess)
{
    ASSERT_TRUE(orvo::test::startPrivateSessionBus()) << "dbus-daemon is needed for this test";
    qDBusRegisterMetaType<QMap<QString, QStringList>>();
    DBusFileManagerWindows reader(QDBusConnection::sessionBus(), 500);

    // Nobody serves the interface.
    EXPECT_FALSE(QCoro::waitFor(reader.openWindowsWithLocations()));

    FakeDBusService service(kFileManager);
    ASSERT_TRUE(service.isValid());
    // A file manager that serves the interface without this property does not tell.
    service.setProperties(kFileManagerPath, kFileManager, {{QStringLiteral("OpenLocations"), QStringList{}}});
    EXPECT_FALSE(QCoro::waitFor(reader.openWindowsWithLocations()));

    QMap<QString, QStringList> windows;
    windows[QStringLiteral("/org/gnome/Nautilus/window/1")] = {QStringLiteral("file:///home/u/Downloads"), QStringLiteral("file:///tmp")};
    windows[QStringLiteral("12582915")] = {QStringLiteral("trash:///")};
    service.setProperties(kFileManagerPath, kFileManager, {{QStringLiteral("OpenWindowsWithLocations"), QVariant::fromValue(windows)}});
    const auto listing = QCoro::waitFor(reader.openWindowsWithLocations());
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->owner, ::getpid()); // the fake runs in this process
    ASSERT_EQ(listing->locations.size(), 2u);
    EXPECT_EQ(listing->locations.at(QStringLiteral("12582915")), QStringList{QStringLiteral("trash:///")});
    EXPECT_EQ(listing->locations.at(QStringLiteral("/org/gnome/Nautilus/window/1")).size(), 2);

    // A property of the wrong type is not read as a listing.
    service.setProperties(kFileManagerPath, kFileManager, {{QStringLiteral("OpenWindowsWithLocations"), QStringLiteral("oops")}});
    EXPECT_FALSE(QCoro::waitFor(reader.openWindowsWithLocations()));

    // A hung file manager is given up on after the time limit.
    service.setProperties(kFileManagerPath, kFileManager, {{QStringLiteral("OpenWindowsWithLocations"), QVariant::fromValue(windows)}});
    service.setSilent(true);
    EXPECT_FALSE(QCoro::waitFor(reader.openWindowsWithLocations()));
}
