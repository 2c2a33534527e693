/*
 * Offers the history button unconditionally and adds the force-quit button only when a usable
 * identifier, a rule that allows it and a matching running application come together.
 */
#include "history/QuitFailureNotificationActionResolver.h"

#include <algorithm>

namespace orvo {

std::vector<QuitFailureNotificationAction> QuitFailureNotificationActionResolver::actions(const std::optional<QString>& bundleIdentifier,
                                                                                          const std::optional<AppConfig>& config,
                                                                                          const std::vector<AppInfo>& runningApps)
{
    std::vector<QuitFailureNotificationAction> result{QuitFailureNotificationAction::openHistory};
    const bool hasBundleIdentifier = bundleIdentifier && !bundleIdentifier->trimmed().isEmpty();
    // The trim above only rejects blank identifiers; the comparison uses the untrimmed text, so "
    // com.a" does not match a running "com.a".
    if (hasBundleIdentifier && config && config->enableForceQuit
        && std::any_of(runningApps.begin(), runningApps.end(),
                       [&](const AppInfo& app) { return app.bundleIdentifier == *bundleIdentifier; }))
        result.push_back(QuitFailureNotificationAction::forceQuit);
    return result;
}

} // namespace orvo
