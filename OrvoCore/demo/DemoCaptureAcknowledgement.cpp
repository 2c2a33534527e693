/*
 * Reports what a window presents to the shared demo mode manager, by a task posted to the main
 * scheduler after each request change, scenario change or direct call.
 */
#include "demo/DemoCaptureAcknowledgement.h"

#include "demo/DemoModeManager.h"
#include "platform/Scheduler.h"

namespace orvo {

DemoCaptureAcknowledgement::DemoCaptureAcknowledgement(std::function<std::optional<DemoCaptureSurface>()> presented, QObject* parent)
    : QObject(parent), presented_(std::move(presented))
{
    auto& demo = DemoModeManager::shared();
    request_ = demo.activeCaptureRequest.subscribeAfterChange([this](const auto&) { presentedChanged(); });
    scenario_ = demo.currentScenario.subscribeAfterChange([this](const auto&) { presentedChanged(); });
    presentedChanged();
}

DemoCaptureAcknowledgement::~DemoCaptureAcknowledgement() = default;

void DemoCaptureAcknowledgement::presentedChanged()
{
    // The surface is read when the task runs, not when it is posted. The task may outlive this
    // object, so the weak pointer is checked before any member is touched.
    Scheduler::main().post([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired())
            return;
        if (const auto surface = presented_())
            DemoModeManager::shared().acknowledgeActiveCaptureRequest(*surface);
    });
}

std::optional<DemoCaptureSurface> demoPopoverSurface()
{
    const auto& demo = DemoModeManager::shared();
    const auto& request = demo.activeCaptureRequest.get();
    const DemoScenario current = demo.currentScenario.get();
    // Request and current scenario must both be popover ones, or nothing is reported.
    if (!request || !isPopoverUI(request->scenario) || !isPopoverUI(current))
        return std::nullopt;
    return DemoCaptureSurface(int(current));
}

} // namespace orvo
