/*
 * Carries out the URL commands' demo actions by passing them on to the one shared DemoModeManager,
 * so the class keeps no state of its own. install hands an instance to the URL command handler and
 * gives the status file writer a function that reads the same flag, which keeps both on one demo
 * state. Exceptions thrown while a batch capture request is parsed or run are caught here and come
 * back as text, with an empty optional meaning success.
 */
#include "demo/DemoURLCommands.h"

#include "appcore/AppState.h"
#include "appcore/StatusFileWriter.h"
#include "demo/DemoModeManager.h"

#include <limits>

namespace orvo {

bool DemoURLCommands::isDemoModeActive() const { return DemoModeManager::shared().isDemoModeActive.get(); }

void DemoURLCommands::setDemoModeActive(bool active) { DemoModeManager::shared().isDemoModeActive = active; }

namespace {
std::optional<DemoScenario> scenarioAt(std::int64_t index)
{
    // The range is checked before the narrowing cast, as 4294967296 would otherwise wrap to 0 and
    // could pick a scenario nobody asked for.
    if (index < std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max())
        return std::nullopt;
    return demoScenarioFromRawValue(int(index));
}
} // namespace

bool DemoURLCommands::hasScenario(std::int64_t index) const { return scenarioAt(index).has_value(); }

std::optional<QString> DemoURLCommands::batchCaptureRefusal(const QUrl& url) const
{
    try {
        (void)DemoBatchCaptureRequestParser::production().parse(url);
    } catch (...) {
        return demoErrorDescription(std::current_exception());
    }
    return std::nullopt;
}

bool DemoURLCommands::activateScenario(std::int64_t index)
{
    const auto scenario = scenarioAt(index);
    if (!scenario)
        return false;
    auto& demo = DemoModeManager::shared();
    // Reached only with a known scenario, so an unknown index leaves both the mode and the current
    // scenario as they were.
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
