#pragma once

#include "switcher/WindowHUDController.h"

#include <memory>

class QQuickView;

namespace orvo {

class WindowSwitcherBridge;

// The switcher's window: frameless, above other windows, never in a taskbar or pager. While shown
// it holds the keyboard (a keyboard grab), so every key reaches the panel; hiding releases it.
class SwitcherPanelWindow final : public SwitcherPanel {
public:
    SwitcherPanelWindow(WindowSwitcherBridge& bridge, WindowHUDController& controller);
    ~SwitcherPanelWindow() override;

    void showPanel(bool followMouse) override;
    void hidePanel() override;
    bool isPanelVisible() const override;

    QQuickView& view() { return *view_; }
    // Whether the keyboard is ours now.
    bool hasKeyboardGrab() const { return keyboardGrabbed_; }

private:
    void place(bool followMouse);
    void grabKeyboard();

    WindowSwitcherBridge& bridge_;
    WindowHUDController& controller_;
    std::unique_ptr<QQuickView> view_;
    bool keyboardGrabbed_ = false;
};

} // namespace orvo
