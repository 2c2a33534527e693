#include "platform/x11/X11IdleTimeProvider.h"

#include "support/LogCapture.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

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
