// The popover's own windows under test: a widgets application (the interface's kind), drawn by Qt
// Quick's software renderer, with fresh folders for each test case. The shared test main has no
// windows, so this program has its own.
#include "portability/SettingsSyncWiring.h"
#include "support/TestEnvironment.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    orvo::installSettingsSyncHooks();
    orvo::test::isolateFromTheSession();
    // No display server: the tests' windows are drawn off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    orvo::test::installIsolatedHome();
    return orvo::test::exitStatus(RUN_ALL_TESTS());
}
