/*
 * Asks a CombinedCameraMonitor over two fake cameras for all four yes/no pairs and compares both
 * the answer and how often each fake was asked.
 */
#include "platform/CombinedCameraMonitor.h"

#include <gtest/gtest.h>

using namespace orvo;

namespace {

class CountingCamera final : public CameraMonitor {
public:
    explicit CountingCamera(bool inUse) : inUse_(inUse) {}
    bool isCameraInUse() override
    {
        ++asked;
        return inUse_;
    }
    int asked = 0;

private:
    bool inUse_;
};

} // namespace

// Either monitor's yes is the answer; once one says yes the costlier ones after it are not asked.
TEST(CombinedCameraMonitorTest, AnyMonitorsYesCountsAndStopsTheAsking)
{
    struct Case {
        bool first;
        bool second;
        bool inUse;
        int secondAsked;
    };
    // A yes from the first leaves the second at 0 questions, a no at 1.
    for (const Case c : {Case{false, false, false, 1}, Case{true, false, true, 0}, Case{false, true, true, 1}, Case{true, true, true, 0}}) {
        // The test keeps its own shared pointers so that the counters can be read after the call.
        auto first = std::make_shared<CountingCamera>(c.first);
        auto second = std::make_shared<CountingCamera>(c.second);
        CombinedCameraMonitor combined({first, second});
        EXPECT_EQ(combined.isCameraInUse(), c.inUse) << c.first << c.second;
        EXPECT_EQ(first->asked, 1);
        EXPECT_EQ(second->asked, c.secondAsked) << c.first << c.second;
    }
}
