/*
 * Keeps one key grab per rule that has a proxy key switched on, and answers a press by having
 * services_.simulate send that rule's key to its application. updateHotkeys() rebuilds the state
 * from the settings: hotkeys_ maps ids to bundle identifiers, grabs_ owns the grabs under the same
 * ids, failures_ holds the refused rules. A press is posted to the scheduler with its id, and
 * handleHotkey() looks up the rule and its settings only then. isProcessing_ and lastTriggerTime_
 * keep presses from overlapping.
 */
#include "switcher/GlobalHotkeyManager.h"

#include "platform/Scheduler.h"
#include "settings/UserSettings.h"
#include "switcher/ShortcutKeys.h"
#include "switcher/SwitcherLog.h"

#include <QHash>

#include <algorithm>
#include <cstdlib>

namespace orvo {

GlobalHotkeyManager::GlobalHotkeyManager(Services services) : services_(std::move(services)) {}

GlobalHotkeyManager::~GlobalHotkeyManager()
{
    *alive_ = false;
    releaseAll();
}

Scheduler& GlobalHotkeyManager::scheduler() const { return services_.scheduler ? *services_.scheduler : Scheduler::main(); }

std::uint32_t GlobalHotkeyManager::derivedId(const QString& bundleId)
{
    // The fixed seed 0 gives an identifier the same hash on each call. The remainder lies between
    // -0x7FFFFFFE and 0x7FFFFFFE, and llabs folds it to zero or above.
    const auto hash = static_cast<std::int64_t>(qHash(bundleId, 0));
    std::uint32_t id = std::uint32_t(std::llabs(hash % 0x7FFFFFFF));
    if (id == 101)
        id = 102;
    // Steps over reserved ids one at a time: 998 becomes 999, and 1 passes 2, also reserved, to
    // end at 3.
    while (std::find(std::begin(kReservedIds), std::end(kReservedIds), id) != std::end(kReservedIds))
        ++id;
    return id;
}

void GlobalHotkeyManager::releaseAll()
{
    grabs_.clear();
    hotkeys_.clear();
}

void GlobalHotkeyManager::updateHotkeys()
{
    qCInfo(log::hotKeys(), "⌨️ [HotkeyManager] Refreshing global hotkeys...");
    // Comes before the suspended check, so a refresh during suspension also forgets the ids;
    // setSuspended(false) then rebuilds them from the settings of that moment.
    releaseAll();
    failures_.clear();
    if (suspended_)
        return;
    const auto settings = services_.settings ? services_.settings() : nullptr;
    if (!settings || !services_.makeGrab)
        return;
    for (const auto& [bundleId, config] : settings->appConfigs.get()) {
        if (!config.enableProxyTrigger || !config.proxyKeyCode)
            continue;
        const std::uint16_t keyCode = *config.proxyKeyCode;
        const std::uint64_t modifiers = config.proxyModifiers.value_or(0);
        // Two identifiers may hash alike: the later one moves to the next free id.
        std::uint32_t id = derivedId(bundleId);
        while (hotkeys_.count(id) || std::find(std::begin(kReservedIds), std::end(kReservedIds), id) != std::end(kReservedIds))
            ++id;
        auto grab = services_.makeGrab();
        std::weak_ptr<bool> alive = alive_;
        const auto result = grab ? grab->grab(keyCode, modifiers,
                                              [this, alive, id] {
                                                  scheduler().post([this, alive, id] {
                                                      if (alive.lock())
                                                          handleHotkey(id);
                                                  });
                                              })
                                 : GlobalKeyGrab::Result::unavailable;
        // A refused rule uses up no id, and its grab is destroyed as this pass of the loop ends;
        // the remaining rules are still tried.
        if (result != GlobalKeyGrab::Result::grabbed) {
            failures_[bundleId] = result;
            qCWarning(log::hotKeys(), "❌ [HotkeyManager] Failed to register hotkey for %s: %s (%s)", qUtf8Printable(bundleId),
                      result == GlobalKeyGrab::Result::taken ? "Conflict (taken by another application)" : "Unknown Error",
                      qUtf8Printable(shortcutkeys::displayText(keyCode, modifiers)));
            continue;
        }
        hotkeys_[id] = bundleId;
        grabs_[id] = std::move(grab);
        qCInfo(log::hotKeys(), "✅ [HotkeyManager] Registered hotkey for %s (Key: %u, Mods: %llu)", qUtf8Printable(bundleId), unsigned(keyCode),
               static_cast<unsigned long long>(modifiers));
    }
}

void GlobalHotkeyManager::setSuspended(bool suspended)
{
    if (suspended == suspended_)
        return;
    suspended_ = suspended;
    if (suspended) {
        // Only the grabs go: which rule holds which id is kept for presses already queued.
        grabs_.clear();
        return;
    }
    updateHotkeys();
}

void GlobalHotkeyManager::handleHotkey(std::uint32_t id)
{
    if (!isEnabled)
        return;
    const auto it = hotkeys_.find(id);
    if (it == hotkeys_.end())
        return;
    const QString bundleId = it->second;
    const double now = scheduler().now();
    // With a press accepted at 10.0, one at 10.4 is dropped and one at 10.5 passes if the earlier
    // one is finished. Dropped presses leave lastTriggerTime_ alone, so they don't lengthen the
    // wait.
    if (isProcessing_ || now - lastTriggerTime_ < 0.5) {
        qCInfo(log::hotKeys(), "🛑 [HotkeyManager] Ignored hotkey for %s (Loop protection or debounce)", qUtf8Printable(bundleId));
        return;
    }
    isProcessing_ = true;
    lastTriggerTime_ = now;
    qCInfo(log::hotKeys(), "🔥 [HotkeyManager] Hotkey triggered for bundleId: %s", qUtf8Printable(bundleId));
    const auto settings = services_.settings ? services_.settings() : nullptr;
    const auto config = settings ? settings->config(bundleId) : std::nullopt;
    if (!config || !config->proxyKeyCode || !services_.simulate) {
        isProcessing_ = false;
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    // isProcessing_ stays true until 0.2 s after done is called, so simulate must call it when it
    // gives up too, or later presses would all be ignored.
    services_.simulate(*config->proxyKeyCode, config->proxyModifiers.value_or(0), bundleId, [this, alive] {
        if (!alive.lock())
            return;
        scheduler().after(0.2, [this, alive] {
            if (alive.lock())
                isProcessing_ = false;
        });
    });
}

} // namespace orvo
