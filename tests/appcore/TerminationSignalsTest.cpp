/*
 * Raises the ending signals in the test's own process and checks that an installed relay hands
 * them to its callback in order, and that no second relay installs until the first is released.
 */
#include "appcore/TerminationSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace orvo {
namespace {

TEST(TerminationSignals, EachEndingSignalReachesTheEventLoopInsteadOfEndingTheProcess)
{
    std::vector<int> received;
    auto relay = TerminationSignals::install([&](int signal) { received.push_back(signal); });
    ASSERT_TRUE(relay);
    // Only one relay at a time: a second would steal the first one's signals.
    EXPECT_FALSE(TerminationSignals::install([](int) {}));

    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::raise(signal);
    QElapsedTimer clock;
    clock.start();
    // Pumping in slices of 50 ms for up to 10 seconds makes a lost signal fail the comparison
    // below instead of hanging.
    while (received.size() < 3 && clock.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));

    relay.reset();
    EXPECT_TRUE(TerminationSignals::install([](int) {})) << "a relay can be installed again once the first is gone";
}

} // namespace
} // namespace orvo
