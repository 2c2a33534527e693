// The menu-bar shell needs a widgets application on a real X display (the tray icon, the Qt Quick
// windows), so this test program starts its own display and session bus before the application
// object, instead of the shared test main.
#include "support/FakeDBusService.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QCoreApplication>
#include <cstdio>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace orvo::test {

bool shellDisplayReady = false;
// The status area's watcher, started before the application object for the tests that want one
// (their names hold "TrayItem"): Qt decides once, early, whether there is a status area.
QProcess* shellWatcher = nullptr;
QString shellDisplayProblem;
// The private display, for the tests that stop or replace its window manager.
PrivateXDisplay* shellDisplay = nullptr;

} // namespace orvo::test

namespace {

std::unique_ptr<QProcess> startSessionBus()
{
    auto daemon = std::make_unique<QProcess>();
    daemon->start(QStringLiteral("dbus-daemon"), orvo::test::privateSessionBusArguments());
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

// The desktop's status area, played in a process of its own: Qt asks the watcher synchronously,
// which a service on this process's own loop could not answer. Prints each registered item.
int runFakeWatcher(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    orvo::test::FakeDBusService watcher(QStringLiteral("org.kde.StatusNotifierWatcher"));
    const QString path = QStringLiteral("/StatusNotifierWatcher");
    const QString iface = QStringLiteral("org.kde.StatusNotifierWatcher");
    watcher.setProperties(path, iface,
                          {{QStringLiteral("IsStatusNotifierHostRegistered"), true},
                           {QStringLiteral("ProtocolVersion"), 0},
                           {QStringLiteral("RegisteredStatusNotifierItems"), QStringList{}}});
    // Qt reads the watcher through an introspected interface.
    watcher.setIntrospection(path, QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierWatcher\">"
        "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
        "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
        "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
        "<method name=\"RegisterStatusNotifierItem\"><arg type=\"s\" direction=\"in\"/></method>"
        "<method name=\"RegisterStatusNotifierHost\"><arg type=\"s\" direction=\"in\"/></method>"
        "</interface>"));
    watcher.setMethod(path, iface, QStringLiteral("RegisterStatusNotifierItem"), [](const QDBusMessage& call) {
        const QString argument = call.arguments().value(0).toString();
        const QString item = argument.isEmpty() || argument.startsWith(QLatin1Char('/')) ? call.service() : argument;
        std::printf("item %s\n", qPrintable(item));
        std::fflush(stdout);
        return orvo::test::FakeDBusService::Answer{};
    });
    watcher.setMethod(path, iface, QStringLiteral("RegisterStatusNotifierHost"),
                      [](const QDBusMessage&) { return orvo::test::FakeDBusService::Answer{}; });
    std::printf(watcher.isValid() ? "ready\n" : "failed\n");
    std::fflush(stdout);
    return app.exec();
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--fake-sni-watcher") == 0)
        return runFakeWatcher(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    qunsetenv("LANGUAGE");
    qputenv("PULSE_SERVER", "unix:/nonexistent/orvo-test-pulse");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvo-test-bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvo-test-system-bus");

    // Listing the tests (CTest's discovery) needs no display.
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    auto display = listing ? nullptr : orvo::test::startPrivateXDisplay();
    orvo::test::shellDisplayReady = display && display->isReady();
    orvo::test::shellDisplayProblem = display ? display->error() : QString();
    orvo::test::shellDisplay = orvo::test::shellDisplayReady ? display.get() : nullptr;
    auto bus = orvo::test::shellDisplayReady ? startSessionBus() : nullptr;
    if (orvo::test::shellDisplayReady && !bus) {
        orvo::test::shellDisplayReady = false;
        orvo::test::shellDisplayProblem = QStringLiteral("no dbus-daemon");
    }
    std::unique_ptr<QProcess> watcher;
    if (orvo::test::shellDisplayReady && QString::fromStdString(::testing::GTEST_FLAG(filter)).contains(QLatin1String("TrayItem"))) {
        watcher = std::make_unique<QProcess>();
        watcher->start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--fake-sni-watcher")});
        QByteArray out;
        while (!out.contains('\n') && watcher->waitForReadyRead(10000))
            out += watcher->readAllStandardOutput();
        if (out.startsWith("ready"))
            orvo::test::shellWatcher = watcher.get();
    }
    // The xcb platform where there is a display, so the tray icon is the desktop's own kind.
    qputenv("QT_QPA_PLATFORM", orvo::test::shellDisplayReady ? "xcb" : "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
    }
    orvo::test::shellWatcher = nullptr;
    if (watcher) {
        watcher->kill();
        watcher->waitForFinished(2000);
    }
    if (bus) {
        bus->kill();
        bus->waitForFinished(2000);
    }
    return result;
}
