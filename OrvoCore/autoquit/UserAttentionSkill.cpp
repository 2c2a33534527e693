/*
 * Turns the watching flag into notification priorities and a text, and lets others follow its
 * changes; resolvePriority goes by the quit's source alone.
 */
#include "autoquit/UserAttentionSkill.h"

namespace orvo {

Subscription UserAttentionSkill::subscribeIsUserWatching(std::function<void(bool)> onValue)
{
    // The current value is delivered before subscribing, so a listener starts with a known state;
    // this call also has to precede the move out of onValue.
    onValue(isUserWatching.get());
    return isUserWatching.subscribe([onValue = std::move(onValue)](const bool& value) { onValue(value); });
}

NotificationManager::NotificationPriority UserAttentionSkill::summaryPriority() const
{
    return isUserWatching.get() ? NotificationManager::NotificationPriority::active : NotificationManager::NotificationPriority::passive;
}

QString UserAttentionSkill::modeDescription() const
{
    return isUserWatching.get() ? QStringLiteral("Showmanship (Audible/Active)") : QStringLiteral("Stealth (Silent/Efficient)");
}

NotificationManager::NotificationPriority UserAttentionSkill::resolvePriority(NotificationManager::QuitSource source)
{
    return source == NotificationManager::QuitSource::manual ? NotificationManager::NotificationPriority::timeSensitive
                                                             : NotificationManager::NotificationPriority::active;
}

} // namespace orvo
