// The end of the program's bus use: the connections close and Qt's D-Bus thread has exited before
// the application object goes, so nothing of that thread is left for the leak checker at exit.
#include "platform/freedesktop/OrvoSessionBus.h"

#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The process's threads that Qt named after its D-Bus connection manager.
int busThreads()
{
    int count = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("QDBusConnection"))
            ++count;
    }
    return count;
}

// In a process of its own, which ends as the program does: nothing after it may use the bus.
TEST(OrvoSessionBusDeathTest, TheBusThreadHasExitedWhenTheEndReturns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool connected = orvo::test::startPrivateSessionBus() && QDBusConnection::sessionBus().isConnected();
            const int before = busThreads();
            orvo::sessionbus::endBusThread();
            const int after = busThreads();
            const bool closed = !QDBusConnection::sessionBus().isConnected();
            orvo::test::stopPrivateSessionBus();
            std::fprintf(stderr, "connected %d, bus threads %d then %d, closed %d\n", connected, before, after, closed);
            std::exit(connected && before == 1 && after == 0 && closed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "connected 1, bus threads 1 then 0, closed 1");
}

} // namespace
