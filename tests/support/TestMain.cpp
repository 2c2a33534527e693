#include "support/TestEnvironment.h"

#include "portability/SettingsSyncWiring.h"
#include "processes/ProcessMonitor.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    // The running program connects settings to backups and sync at start-up; so does every test.
    orvo::installSettingsSyncHooks();
    // Test desktops are made up and their pids may be real ones: a force quit kills through the
    // fake helper, and only a test that starts its own process lets the monitor kill it itself.
    orvo::ProcessMonitor::setDefaultOwnProcessKiller([](pid_t, std::optional<std::uint64_t>) { return std::optional<orvo::SignalOutcome>(); });
    orvo::test::isolateFromTheSession();
    QCoreApplication app(argc, argv);
    orvo::test::installIsolatedHome();
    const int result = RUN_ALL_TESTS();
    orvo::test::stopPrivateSessionBus();
    return orvo::test::exitStatus(result);
}
