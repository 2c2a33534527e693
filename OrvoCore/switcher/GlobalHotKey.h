#pragma once

#include "platform/GlobalKeyGrab.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace orvo {

// The fixed shortcuts' ids. Every system-wide shortcut of Orvo is grabbed through a GlobalHotKey
// (these) or GlobalHotkeyManager (the rules' proxy shortcuts, never one of these ids).
inline constexpr std::uint32_t kWindowSwitcherHotKeyId = 1;
inline constexpr std::uint32_t kMenuBarPanelHotKeyId = 2;
inline constexpr std::uint32_t kDemoScreenshotHotKeyId = 998;

// One system-wide shortcut of the process under a fixed id (above). The handler runs on the main thread in a later turn than
// the press. A combination another client holds is reported as taken and logged; nothing is held
// then, and the owner decides the fallback.
class GlobalHotKey {
public:
    GlobalHotKey(std::uint32_t id, std::unique_ptr<GlobalKeyGrab> grab);
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // keyCode and eventFlags in the stored form. Any earlier key of this instance is released first.
    GlobalKeyGrab::Result registerKey(std::uint16_t keyCode, std::uint64_t eventFlags, std::function<void()> handler);
    void unregister();
    bool isRegistered() const { return registered_; }
    std::uint32_t id() const { return id_; }

private:
    std::uint32_t id_;
    std::unique_ptr<GlobalKeyGrab> grab_;
    bool registered_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
