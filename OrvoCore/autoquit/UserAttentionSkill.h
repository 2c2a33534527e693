#pragma once

#include "history/NotificationManager.h"
#include "platform/Observable.h"

#include <QString>

#include <functional>

namespace orvo {

// Whether the user is looking at our own interface (the menu-bar popover or the window switcher)
// right now. The root object writes it; the auto-quit engine follows it. Main thread only.
class UserAttentionSkill final : public ObservableObject {
public:
    enum class OperationMode { showmanship, stealth };

    UserAttentionSkill() = default;
    UserAttentionSkill(const UserAttentionSkill&) = delete;
    UserAttentionSkill& operator=(const UserAttentionSkill&) = delete;

    Published<bool> isUserWatching{*this, false};

    // The current value at once, then every write (also a write of the same value).
    [[nodiscard]] Subscription subscribeIsUserWatching(std::function<void(bool)> onValue);

    // Seconds between scans: 1 while watching, else 5.
    double refreshInterval() const { return isUserWatching.get() ? 1.0 : 5.0; }
    OperationMode currentMode() const { return isUserWatching.get() ? OperationMode::showmanship : OperationMode::stealth; }
    bool shouldSilentlyWork() const { return !isUserWatching.get(); }
    NotificationManager::NotificationPriority summaryPriority() const;
    QString modeDescription() const;

    // A manual quit's failure is time-sensitive, an automatic one's active, whoever watches.
    static NotificationManager::NotificationPriority resolvePriority(NotificationManager::QuitSource source);
};

} // namespace orvo
