#include "platform/x11/X11IdleTimeProvider.h"
#include "platform/x11/X11Connection.h"

#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orvo;
using orvo::test::LogCapture;

namespace {

TEST(IdleTimeProviderTest, ReadsTheIdleCounterOfTheDisplay)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    LogCapture logs;
    X11IdleTimeProvider fromEnvironment; // DISPLAY names the private display now
    X11IdleTimeProvider named(display->name().toUtf8());
    for (auto* provider : {static_cast<IdleTimeProvider*>(&fromEnvironment), static_cast<IdleTimeProvider*>(&named)}) {
        const auto idle = provider->getSystemIdleTime();
        ASSERT_TRUE(idle.has_value());
        // Nobody touched the fresh server: idle since it started, which was moments ago.
        EXPECT_GE(*idle, 0.0);
        EXPECT_LT(*idle, 120.0);
    }
    EXPECT_TRUE(logs.messages(QStringLiteral("IdleTime")).isEmpty());

    // The display goes away: unknown, and said. Only the first read is checked: another test's
    // server may take the freed display number at once, and the provider rightly reconnects to it.
    display.reset();
    EXPECT_EQ(named.getSystemIdleTime(), std::nullopt);
    EXPECT_EQ(logs.messages(QStringLiteral("IdleTime")).size(), 1);
}

// Only the first question waits for the server; later answers are the reply to the question sent
// with the previous one, carried forward on the scheduler's clock. A waited-for answer would know
// nothing of the virtual minutes below and read the fresh server's few real seconds instead.
TEST(IdleTimeProviderTest, AnswersAfterTheFirstCarryTheLastReplyForwardWithoutWaiting)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    test::ManualScheduler scheduler;
    X11IdleTimeProvider provider(display->name().toUtf8());
    const auto first = provider.getSystemIdleTime();
    ASSERT_TRUE(first.has_value());
    // A round trip on the same connection: the reply to the question in flight is in after it.
    const auto connection = X11Connection::forDisplay(display->name());
    ASSERT_TRUE(connection);
    const auto roundTrip = [&] {
        std::free(xcb_get_input_focus_reply(connection->xcb(), xcb_get_input_focus(connection->xcb()), nullptr));
    };
    // Otherwise the second answer could still carry the first, waited-for reading, and the question
    // in flight at the third would be the one sent at the first.
    roundTrip();
    scheduler.advance(600);
    const auto second = provider.getSystemIdleTime();
    ASSERT_TRUE(second.has_value());
    EXPECT_GE(*second, *first + 600);
    EXPECT_LT(*second, *first + 600 + 120);
    roundTrip();
    scheduler.advance(5);
    const auto third = provider.getSystemIdleTime();
    ASSERT_TRUE(third.has_value());
    // The reply to the question sent at the second answer, carried forward 5 s.
    EXPECT_GE(*third, *first + 5);
    EXPECT_LT(*third, *second) << "the reply replaced the carried-forward reading";
}

TEST(IdleTimeProviderTest, WithoutADisplayTheIdleTimeIsUnknownAndSaidOnce)
{
    LogCapture logs;
    const QByteArray previous = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    X11IdleTimeProvider provider;
    EXPECT_EQ(provider.getSystemIdleTime(), std::nullopt);
    EXPECT_EQ(provider.getSystemIdleTime(), std::nullopt);
    if (!previous.isEmpty())
        qputenv("DISPLAY", previous);

    X11IdleTimeProvider unreachable(QByteArray(":9876"));
    EXPECT_EQ(unreachable.getSystemIdleTime(), std::nullopt);

    const QStringList lines = logs.messages(QStringLiteral("IdleTime"));
    ASSERT_EQ(lines.size(), 2); // one per provider
    EXPECT_EQ(lines[0], QStringLiteral("system idle time is unknown: no X display"));
}

} // namespace
