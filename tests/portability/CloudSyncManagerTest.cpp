#include "portability/CloudSyncManager.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Until a sync folder exists nothing is pulled or uploaded, and the log must not say otherwise.
TEST(CloudSyncManagerTest, SwitchingSyncLogsOnlyWhatHappens)
{
    test::LogCapture logs;
    auto& manager = CloudSyncManager::shared();
    manager.setSyncEnabled(true);
    EXPECT_TRUE(manager.isSyncEnabled.get());
    manager.setSyncEnabled(false);
    const QStringList lines = logs.messages(QStringLiteral("CloudSync"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("cloud sync enabled; no sync folder is available yet, so nothing is pulled or uploaded."));
    EXPECT_EQ(lines[1], QStringLiteral("cloud sync disabled."));
}

} // namespace
} // namespace orvo
