#pragma once

#include "windows/SpaceFeedback.h"

#include <QPointer>

#include <memory>

class QQuickView;

namespace orvo {

class SpaceFeedbackBridge;

// The desktop-switch feedback panel: 220 x 200, centred on its screen, frameless, above other
// windows, out of the taskbar and the window cycle, taking neither the focus nor the pointer.
class SpaceFeedbackWindow final : public SpaceFeedbackPanel {
public:
    // The wait before the fade (which lasts SpaceFeedbackBridge::kFadeMilliseconds).
    static constexpr double kFadeDelay = 0.8;

    // Shown at once on the screen named displayID (the primary screen when none is); none without
    // a screen or a GUI.
    static std::unique_ptr<SpaceFeedbackWindow> show(const QString& displayID, const QString& label);
    ~SpaceFeedbackWindow() override;

    void fadeOutAndClose() override;
    void close() override;
    // The window while it is there (tests).
    QQuickView* view() const { return view_.data(); }

private:
    SpaceFeedbackWindow(QQuickView* view, SpaceFeedbackBridge* bridge);

    QPointer<QQuickView> view_;
    QPointer<SpaceFeedbackBridge> bridge_;
    bool ended_ = false;
};

} // namespace orvo
