#pragma once

#include "appcore/URLCommandHandler.h"
#include "platform/UserDefaults.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace orvo::test {

// Windows that only remember what they were asked.
struct RecordingWindows final : URLCommandWindows {
    std::vector<QString> calls;
    std::vector<std::optional<QString>> tabs;
    void togglePopover() override { calls.push_back(QStringLiteral("popover")); }
    void openSettings(const std::optional<QString>& tab) override
    {
        calls.push_back(QStringLiteral("settings"));
        tabs.push_back(tab);
    }
    void showActivityHistoryNotClosed() override { calls.push_back(QStringLiteral("history")); }
    void showOnboarding() override { calls.push_back(QStringLiteral("onboarding")); }
    void showAbout() override { calls.push_back(QStringLiteral("about")); }
};

// Two scenarios (0 and 1); batch captures fail with a fixed reason, refused at once without an output folder.
struct RecordingDemo final : URLCommandDemo {
    std::optional<std::int64_t> scenario;
    int captures = 0;
    int batches = 0;
    bool activateScenario(std::int64_t index) override
    {
        if (index < 0 || index > 1)
            return false;
        setDemoModeActive(true);
        scenario = index;
        return true;
    }
    bool hasScenario(std::int64_t index) const override { return index == 0 || index == 1; }
    void captureActiveAppScreenshot() override { ++captures; }
    QCoro::Task<std::optional<QString>> batchCaptureAllScreenshots(QUrl) override
    {
        ++batches;
        co_return QStringLiteral("no output folder");
    }
    // Batches that name an output folder start; the others are refused up front.
    std::optional<QString> batchCaptureRefusal(const QUrl& url) const override
    {
        if (url.query().contains(QLatin1String("out=")))
            return std::nullopt;
        return QStringLiteral("no output folder");
    }
};

// A handler over live settings (in memory), a scene manager with two custom scenes, and counters
// for the scan and the status file.
class URLCommandFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::setStandard(std::make_shared<UserDefaults>());
        defaults = std::make_shared<UserDefaults>();
        settings = std::make_shared<UserSettings>();
        settings->attach(defaults);
        scenes = std::make_unique<SceneConfigManager>();
        workId = scenes->addCustomScene(QStringLiteral("Work"), QStringLiteral("briefcase"), QStringLiteral("blue"));
        playId = scenes->addCustomScene(QStringLiteral("Play"), QStringLiteral("gamecontroller"), QStringLiteral("red"));
        scheduler.advance(1);
        handler.settings = [this] { return settings; };
        handler.sceneManager = [this] { return scenes.get(); };
        handler.checkAndQuit = [this]() -> QCoro::Task<void> {
            events.push_back(QStringLiteral("scan"));
            co_return;
        };
        handler.writeStatusFile = [this]() -> QCoro::Task<void> {
            events.push_back(QStringLiteral("status"));
            co_return;
        };
        handler.windows = windows;
        handler.demo = demo;
    }
    void TearDown() override { UserDefaults::setStandard(nullptr); }

    // Hands the URL over as the desktop would and lets the command run to its end.
    void open(const QString& url)
    {
        handler.handleGetURLEvent(url);
        scheduler.advance(1);
    }
    int statusWrites() const { return int(std::count(events.begin(), events.end(), QStringLiteral("status"))); }
    void allowExternalControl(bool on = true) { settings->enableExternalControl = on; }

    ManualScheduler scheduler;
    LogCapture logs;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<UserSettings> settings;
    std::unique_ptr<SceneConfigManager> scenes;
    QUuid workId;
    QUuid playId;
    std::vector<QString> events;
    std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
    std::shared_ptr<RecordingDemo> demo = std::make_shared<RecordingDemo>();
    URLCommandHandler handler;
};

} // namespace orvo::test
