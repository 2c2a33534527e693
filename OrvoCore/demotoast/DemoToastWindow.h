#pragma once

#include "platform/Signal.h"

#include <QPointer>

class QQuickView;

namespace orvo {

class DemoModeManager;

// The capture toast on screen while the demo mode manager's showScreenshotToast is on: a bubble
// at the top of the screen that names the picture saved, never taking the focus and never itself
// photographed. Needs a QGuiApplication; shows nothing without one.
class DemoToastWindow {
public:
    explicit DemoToastWindow(DemoModeManager& demo);
    ~DemoToastWindow();
    DemoToastWindow(const DemoToastWindow&) = delete;
    DemoToastWindow& operator=(const DemoToastWindow&) = delete;

    bool isShown() const;

private:
    void follow(bool shown);

    DemoModeManager& demo_;
    Subscription toast_;
    QPointer<QQuickView> view_;
};

} // namespace orvo
