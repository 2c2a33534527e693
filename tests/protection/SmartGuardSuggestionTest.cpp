#include "protection/SmartGuardManager.h"

#include "settings/UserSettings.h"
#include "support/FakeProtectionMonitors.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeDiskMonitor;
using orvo::test::FakeMediaSignalAggregator;
using orvo::test::ManualScheduler;
using orvo::test::TaskResult;
using Kind = SmartSuggestionKind;

namespace {

class SmartGuardSuggestionTest : public ::testing::Test {
protected:
    SmartGuardSuggestionTest() { manager.setSettings(settings); }

    std::optional<Kind> suggestion(const AppInfo& app)
    {
        TaskResult<std::optional<Kind>> result(manager.missingProtectionSuggestionKind(app));
        scheduler.advance(3);
        EXPECT_TRUE(result.isDone());
        return result.isDone() ? result.value() : std::nullopt;
    }

    static AppInfo app(std::int32_t pid, const QString& id) { return AppInfo(pid, id, id); }

    ManualScheduler scheduler;
    FakeMediaSignalAggregator media;
    std::shared_ptr<FakeDiskMonitor> disk = std::make_shared<FakeDiskMonitor>();
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    SmartGuardManager manager{nullptr, nullptr, disk, 0.5, {}};
};

TEST_F(SmartGuardSuggestionTest, TrafficAboveTheGuardThresholdsSuggestsItsGuard)
{
    const QString chrome = QStringLiteral("com.google.Chrome");
    disk->downloadRate[1] = 1'000'000;
    EXPECT_EQ(suggestion(app(1, chrome)), std::nullopt);
    disk->downloadRate[1] = 1'048'577;
    EXPECT_EQ(suggestion(app(1, chrome)), Kind::download);

    // A browser's upload is asked without a threshold: the monitor's own default.
    disk->downloadRate.clear();
    disk->uploadRate[1] = 60'000;
    EXPECT_EQ(suggestion(app(1, chrome)), Kind::upload);
    EXPECT_EQ(disk->readThresholds.back(), std::nullopt);

    media.states[2] = MediaSignalAggregator::MediaState::playingVideo(QStringLiteral("test"));
    disk->downloadRate[2] = 2'000'000;
    EXPECT_EQ(suggestion(app(2, QStringLiteral("org.videolan.vlc"))), Kind::videoPlayback);
}

TEST_F(SmartGuardSuggestionTest, OnlySupportedApplicationsWithoutARuleAreOffered)
{
    disk->downloadRate[3] = 2'000'000;
    EXPECT_EQ(suggestion(app(3, QStringLiteral("org.example.Unknown"))), std::nullopt);
    EXPECT_TRUE(disk->writeThresholds.empty());

    // Both playback guards on: playback is not looked at, traffic still is, but a rule means no offer.
    AppConfig rule(QStringLiteral("com.spotify.client"), QStringLiteral("Spotify"));
    rule.enableAudioGuard = rule.enableVideoGuard = true;
    settings->appConfigs.modify([&](auto& rules) { rules[rule.bundleIdentifier] = rule; });
    media.states[3] = MediaSignalAggregator::MediaState::playingVideo(QStringLiteral("test"));
    EXPECT_EQ(suggestion(app(3, QStringLiteral("com.spotify.client"))), std::nullopt);
    EXPECT_EQ(media.calls, 0);
    EXPECT_EQ(disk->writeThresholds.size(), 1u);
    EXPECT_EQ(disk->readThresholds.size(), 1u);
}

// An application that can be offered a suggestion has no rule, so no traffic guard of its own:
// the sampler runs for it while it runs and suggestions can be made, and only then.
TEST(SmartGuardSuggestionSampler, RunsWhileAnApplicationWithoutARuleCanBeOfferedTraffic)
{
    ManualScheduler scheduler;
    FakeMediaSignalAggregator media;
    auto sampler = std::make_shared<FakeDiskMonitor>();
    const AppInfo chrome(4, QStringLiteral("com.google.Chrome"), QStringLiteral("Chrome"));
    sampler->downloadRate[chrome.id] = 2'000'000;
    auto settings = std::make_shared<UserSettings>();
    SmartGuardManager manager(nullptr, nullptr, nullptr, 0.5, [sampler] { return sampler; });
    manager.setSettings(settings);
    const auto suggestion = [&] {
        TaskResult<std::optional<Kind>> result(manager.missingProtectionSuggestionKind(chrome));
        scheduler.advance(3);
        EXPECT_TRUE(result.isDone());
        return result.isDone() ? result.value() : std::nullopt;
    };

    // Not running yet, or not one that can be offered anything: nothing is measured.
    EXPECT_FALSE(manager.networkSamplerIsRunning());
    manager.updateRunningApps({AppInfo(5, QStringLiteral("org.example.Unknown"), QStringLiteral("Unknown"))});
    EXPECT_FALSE(manager.networkSamplerIsRunning());

    manager.updateRunningApps({chrome});
    EXPECT_TRUE(manager.networkSamplerIsRunning());
    EXPECT_EQ(sampler->starts, 1);
    EXPECT_EQ(suggestion(), Kind::download);

    // Suggestions switched off, or the switch of every protection: the sampler stops.
    settings->notificationSettings.modify([](UserSettings::NotificationSettings& n) { n.notifySmartSuggestions = false; });
    EXPECT_FALSE(manager.networkSamplerIsRunning());
    settings->notificationSettings.modify([](UserSettings::NotificationSettings& n) { n.notifySmartSuggestions = true; });
    EXPECT_TRUE(manager.networkSamplerIsRunning());
    settings->enableSmartGuards = false;
    EXPECT_FALSE(manager.networkSamplerIsRunning());
    settings->enableSmartGuards = true;

    // Given a rule, the application is no candidate any more; nor once it has quit.
    settings->appConfigs.modify([&](auto& rules) { rules.insert_or_assign(*chrome.bundleIdentifier, AppConfig(*chrome.bundleIdentifier, chrome.name)); });
    manager.updateRunningApps({chrome});
    EXPECT_FALSE(manager.networkSamplerIsRunning());
    settings->appConfigs = {};
    manager.updateRunningApps({chrome});
    EXPECT_TRUE(manager.networkSamplerIsRunning());
    manager.updateRunningApps({});
    EXPECT_FALSE(manager.networkSamplerIsRunning());
    EXPECT_EQ(sampler->starts, 4);
    EXPECT_EQ(sampler->stops, 4);
}

} // namespace
