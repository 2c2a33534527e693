// The menu-bar shell needs a widgets application on a real X display (the tray icon, the Qt Quick
// windows), so this test program starts its own display and session bus before the application
// object, instead of the shared test main.
#include "support/XDisplay.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace orvo::test {

bool shellDisplayReady = false;
QString shellDisplayProblem;

} // namespace orvo::test

namespace {

std::unique_ptr<QProcess> startSessionBus()
{
    auto daemon = std::make_unique<QProcess>();
    daemon->start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon->waitForStarted(5000))
        return nullptr;
    QByteArray address;
    while (!address.contains('\n') && daemon->waitForReadyRead(5000))
        address += daemon->readAllStandardOutput();
    address = address.trimmed();
    if (address.isEmpty())
        return nullptr;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return daemon;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    qunsetenv("LANGUAGE");
    qputenv("PULSE_SERVER", "unix:/nonexistent/orvo-test-pulse");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvo-test-bus");

    // Listing the tests (CTest's discovery) needs no display.
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    auto display = listing ? nullptr : orvo::test::startPrivateXDisplay();
    orvo::test::shellDisplayReady = display && display->isReady();
    orvo::test::shellDisplayProblem = display ? display->error() : QString();
    auto bus = orvo::test::shellDisplayReady ? startSessionBus() : nullptr;
    if (orvo::test::shellDisplayReady && !bus) {
        orvo::test::shellDisplayReady = false;
        orvo::test::shellDisplayProblem = QStringLiteral("no dbus-daemon");
    }
    // The xcb platform where there is a display, so the tray icon is the desktop's own kind.
    qputenv("QT_QPA_PLATFORM", orvo::test::shellDisplayReady ? "xcb" : "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
    }
    if (bus) {
        bus->kill();
        bus->waitForFinished(2000);
    }
    return result;
}
