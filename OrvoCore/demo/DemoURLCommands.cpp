#include "demo/DemoURLCommands.h"

#include "appcore/AppState.h"
#include "appcore/StatusFileWriter.h"
#include "demo/DemoModeManager.h"

#include <limits>

namespace orvo {

bool DemoURLCommands::isDemoModeActive() const { return DemoModeManager::shared().isDemoModeActive.get(); }

void DemoURLCommands::setDemoModeActive(bool active) { DemoModeManager::shared().isDemoModeActive = active; }

bool DemoURLCommands::activateScenario(std::int64_t index)
{
    if (index < std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max())
        return false;
    const auto scenario = demoScenarioFromRawValue(int(index));
    if (!scenario)
        return false;
    auto& demo = DemoModeManager::shared();
    demo.isDemoModeActive = true;
    demo.currentScenario = *scenario;
    return true;
}

void DemoURLCommands::captureActiveAppScreenshot() { DemoModeManager::shared().captureActiveAppScreenshot(); }

QCoro::Task<std::optional<QString>> DemoURLCommands::batchCaptureAllScreenshots(QUrl url)
{
    // Refusals and failures come back as their description; the paths are not needed here.
    std::optional<QString> failure;
    try {
        const auto request = DemoBatchCaptureRequestParser::production().parse(url);
        auto& demo = DemoModeManager::shared();
        QCoro::Task<QStringList> run = demo.batchCaptureAllScreenshots(request, demo.exitCancellation());
        co_await run;
    } catch (...) {
        failure = demoErrorDescription(std::current_exception());
    }
    co_return failure;
}

void DemoURLCommands::install(AppState& state)
{
    if (state.urlCommandHandler)
        state.urlCommandHandler->demo = std::make_shared<DemoURLCommands>();
    if (state.statusFileWriter)
        state.statusFileWriter->demoModeActive = [] { return DemoModeManager::shared().isDemoModeActive.get(); };
}

} // namespace orvo
