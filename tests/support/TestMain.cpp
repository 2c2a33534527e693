#include "support/TestEnvironment.h"

#include "portability/SettingsSyncWiring.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    // The running program connects settings to backups and sync at start-up; so does every test.
    orvo::installSettingsSyncHooks();
    orvo::test::isolateFromTheSession();
    QCoreApplication app(argc, argv);
    orvo::test::installIsolatedHome();
    const int result = RUN_ALL_TESTS();
    orvo::test::stopPrivateSessionBus();
    return orvo::test::exitStatus(result);
}
