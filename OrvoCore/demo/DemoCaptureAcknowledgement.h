#pragma once

#include "demo/DemoCapture.h"
#include "platform/Signal.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// What a window that a capture may wait for does: after every new capture request, every scenario
// switch and every change of what it shows (and once when it is made), it tells the shared demo
// mode manager which surface it presents, once the change has been drawn into its view (the
// acknowledgement runs after the current work). The coordinator keeps only the one that matches.
class DemoCaptureAcknowledgement final : public QObject {
public:
    // presented: the surface shown now, or none.
    explicit DemoCaptureAcknowledgement(std::function<std::optional<DemoCaptureSurface>()> presented, QObject* parent = nullptr);
    ~DemoCaptureAcknowledgement() override;

    void presentedChanged();

private:
    std::function<std::optional<DemoCaptureSurface>()> presented_;
    Subscription request_;
    Subscription scenario_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The popover's and the HUD panel's surface: the current scenario while it is a popover one.
std::optional<DemoCaptureSurface> demoPopoverSurface();

} // namespace orvo
