#include "appcore/DefaultNetworkSampler.h"

#include "protection/DiskIOFallbackMonitor.h"
#include "protection/DiskIOMonitor.h"
#include "protection/PrivilegedNetworkMonitor.h"
#include "support/FakeHelperToolClient.h"

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeHelperToolClient;

TEST(DefaultNetworkSampler, HelperFirstThenTheUserSamplerThenDiskTraffic)
{
    FakeHelperToolClient helper;
    const QString sampler = QStringLiteral(ORVO_NETSAMPLE);

    helper.installed = true;
    EXPECT_TRUE(std::dynamic_pointer_cast<PrivilegedNetworkMonitor>(makeDefaultNetworkSampler(helper, sampler)));
    helper.installed = false;
    EXPECT_TRUE(std::dynamic_pointer_cast<DiskIOMonitor>(makeDefaultNetworkSampler(helper, sampler)));
    EXPECT_TRUE(std::dynamic_pointer_cast<DiskIOFallbackMonitor>(makeDefaultNetworkSampler(helper, QString())));
}
