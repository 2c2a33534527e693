/*
 * Passes made-up times to one limiter to check when it lets a line through and what count that
 * line carries.
 */
#include "Shared/LogRateLimiter.h"

#include <gtest/gtest.h>

#include <limits>


TEST(LogRateLimiterTest, OneLineAPeriodWithTheNumberHeldBack)
{
    orvo::LogRateLimiter limiter(60);
    EXPECT_EQ(limiter.nextFlushAt(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(limiter.record(0), 1u) << "the first is logged at once";
    for (int i = 1; i <= 999; ++i)
        EXPECT_EQ(limiter.record(i * 0.01), std::nullopt);
    EXPECT_EQ(limiter.nextFlushAt(), 60);
    EXPECT_EQ(limiter.flush(59.9), std::nullopt);
    EXPECT_EQ(limiter.flush(60), 999u);
    // An empty flush must not open a new period: the record at 121 passes because the period still
    // runs from the summary at 60.
    EXPECT_EQ(limiter.flush(200), std::nullopt) << "nothing held back";
    EXPECT_EQ(limiter.record(61), std::nullopt) << "within a period of the summary";
    EXPECT_EQ(limiter.record(121), 2u) << "the period is over: this one and the one held back";
    EXPECT_EQ(limiter.record(500), 1u);
}
