#include "protection/AudioOutputAttributionMonitor.h"

#include "protection/ProtectionDecision.h"
#include "settings/UserSettings.h"
#include "support/FakeAudioServer.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {

const QString kPlayer = QStringLiteral("org.example.Player");
constexpr std::int32_t kPid = 70;

// The attribution monitor's level meters, driven by the protection decision from the rules of the
// running applications.
class AudioMeteringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        decision.setSettings(settings);
        decision.setAudioMetering(output);
        stream.index = 3;
        stream.pid = kPid;
        server->playing = {stream};
    }
    void guard(const std::function<void(AppConfig&)>& edit, const QString& key = kPlayer)
    {
        settings->appConfigs.modify([&](auto& rules) {
            AppConfig rule(key, key);
            edit(rule);
            rules.insert_or_assign(key, rule);
        });
    }
    bool playing() const { return output->isOutputActive(kPid, {}, std::nullopt); }

    ManualScheduler scheduler;
    std::shared_ptr<FakeAudioServer> server = std::make_shared<FakeAudioServer>();
    AudioTapEngine engine;
    std::shared_ptr<AudioOutputAttributionMonitor> output
        = std::make_shared<AudioOutputAttributionMonitor>(server, engine, [](pid_t) { return std::nullopt; });
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    ProtectionDecision decision;
    AudioPlaybackStream stream;
};

TEST_F(AudioMeteringTest, MetersRunOnlyWhileARunningApplicationHasAnAudioOrVideoGuard)
{
    // Nothing guarded: no meters, and a stream that is not paused counts as playing.
    EXPECT_EQ(server->measuringCount(), 0u);
    EXPECT_TRUE(playing());

    // A guard for an application that does not run changes nothing.
    guard([](AppConfig& rule) { rule.enableAudioGuard = true; });
    EXPECT_FALSE(decision.audioMeteringIsRunning());
    EXPECT_EQ(server->measuringCount(), 0u);

    // It runs (as a variant: its base identifier's rule holds): the meters start.
    decision.updateRunningApps({AppInfo(kPid, kPlayer + QStringLiteral("#beta"), QStringLiteral("Player"))});
    EXPECT_TRUE(decision.audioMeteringIsRunning());
    EXPECT_EQ(server->measuringCount(), 1u);
    EXPECT_TRUE(playing()) << "no level has come in yet";
    server->sendLevel(stream, 0.0f);
    EXPECT_FALSE(playing()) << "measured silent";
    server->sendLevel(stream, 0.4f);
    EXPECT_TRUE(playing());

    // The guard is switched to video only: still metering. Then none: the meters stop, and what they
    // measured is forgotten.
    guard([](AppConfig& rule) { rule.enableVideoGuard = true; });
    EXPECT_EQ(server->measuringCount(), 1u);
    guard([](AppConfig& rule) { rule.enableDownloadGuard = true; });
    EXPECT_FALSE(decision.audioMeteringIsRunning());
    EXPECT_EQ(server->measuringCount(), 0u);
    EXPECT_FALSE(engine.hasAudioEnergy(kPid, AudioEnergyFeed::kAudibleLevel));
    EXPECT_TRUE(playing());

    // Started again, then the application goes: stopped.
    guard([](AppConfig& rule) { rule.enableAudioGuard = true; });
    EXPECT_EQ(server->measuringCount(), 1u);
    decision.updateRunningApps({});
    EXPECT_EQ(server->measuringCount(), 0u);
}

TEST_F(AudioMeteringTest, WithoutSettingsOrWhenReplacedTheMetersStop)
{
    guard([](AppConfig& rule) { rule.enableAudioGuard = true; });
    decision.updateRunningApps({AppInfo(kPid, kPlayer, QStringLiteral("Player"))});
    ASSERT_EQ(server->measuringCount(), 1u);

    auto other = std::make_shared<AudioOutputAttributionMonitor>(server, engine, [](pid_t) { return std::nullopt; });
    decision.setAudioMetering(other);
    EXPECT_FALSE(output->isMetering());
    EXPECT_TRUE(other->isMetering());
    EXPECT_EQ(server->measuringCount(), 1u);

    decision.setSettings(nullptr);
    EXPECT_FALSE(other->isMetering());
    EXPECT_EQ(server->measuringCount(), 0u);
}

} // namespace
