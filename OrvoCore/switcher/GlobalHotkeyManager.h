#pragma once

#include "platform/GlobalKeyGrab.h"
#include "switcher/GlobalHotKey.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace orvo {

class Scheduler;
class UserSettings;

// The per-application proxy shortcuts: one global key per rule that has its proxy shortcut on and a
// key. A press brings the rule's application forward (launching it when needed) and sends it the
// rule's keystroke. Presses within 0.5 s of the last accepted one, or while one is being carried
// out, are ignored. Main thread only.
class GlobalHotkeyManager {
public:
    struct Services {
        std::function<std::shared_ptr<UserSettings>()> settings; // the live settings
        std::function<std::unique_ptr<GlobalKeyGrab>()> makeGrab;
        Scheduler* scheduler = nullptr; // nullptr: Scheduler::main()
        // Sends the keystroke to the application; calls done once it is sent or given up.
        std::function<void(std::uint16_t keyCode, std::uint64_t modifiers, QString bundleId, std::function<void()> done)> simulate;
    };

    // Ids of the fixed shortcuts; a rule's id never takes one of them.
    static constexpr std::uint32_t kReservedIds[] = {kWindowSwitcherHotKeyId, kMenuBarPanelHotKeyId, kDemoScreenshotHotKeyId};

    explicit GlobalHotkeyManager(Services services);
    ~GlobalHotkeyManager();

    void start() { updateHotkeys(); }
    // Releases every key and takes the keys of the current rules.
    void updateHotkeys();
    // Presses are ignored while false (a shortcut is being recorded); the keys stay held.
    bool isEnabled = true;
    // Lets go of every key while a keystroke of ours is typed, and takes them again after.
    void setSuspended(bool suspended);

    void handleHotkey(std::uint32_t id);

    // The id of a bundle identifier: stable within one run, never one of the reserved ids.
    static std::uint32_t derivedId(const QString& bundleId);
    // Registered keys: id -> bundle identifier.
    const std::map<std::uint32_t, QString>& hotkeys() const { return hotkeys_; }
    // Rules whose key another client holds, or that this layout cannot type.
    const std::map<QString, GlobalKeyGrab::Result>& failures() const { return failures_; }
    bool isProcessing() const { return isProcessing_; }

private:
    Scheduler& scheduler() const;
    void releaseAll();

    Services services_;
    std::map<std::uint32_t, QString> hotkeys_;
    std::map<std::uint32_t, std::unique_ptr<GlobalKeyGrab>> grabs_;
    std::map<QString, GlobalKeyGrab::Result> failures_;
    bool isProcessing_ = false;
    double lastTriggerTime_ = -1e18;
    bool suspended_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
