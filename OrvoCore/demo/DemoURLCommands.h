#pragma once

#include "appcore/URLCommandHandler.h"

namespace orvo {

class AppState;

// The URL commands' demo actions on the shared demo mode manager.
class DemoURLCommands final : public URLCommandDemo {
public:
    bool isDemoModeActive() const override;
    void setDemoModeActive(bool active) override;
    bool activateScenario(std::int64_t index) override;
    bool hasScenario(std::int64_t index) const override;
    std::optional<QString> batchCaptureRefusal(const QUrl& url) const override;
    void captureActiveAppScreenshot() override;
    QCoro::Task<std::optional<QString>> batchCaptureAllScreenshots(QUrl url) override;

    // Points the application state's URL commands and status file at the demo mode manager.
    static void install(AppState& state);
};

} // namespace orvo
