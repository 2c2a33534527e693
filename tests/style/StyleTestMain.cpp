// The view kit under test: the symbol images, the icon provider and the host need a GUI
// application, drawn off screen; the shared test main has none, so this program has its own.
#include "support/TestEnvironment.h"

#include <QGuiApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    orvo::test::isolateFromTheSession();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    orvo::test::installIsolatedHome();
    return orvo::test::exitStatus(RUN_ALL_TESTS());
}
