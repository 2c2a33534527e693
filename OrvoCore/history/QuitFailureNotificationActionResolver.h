#pragma once

#include "history/QuitFailureNotificationAction.h"
#include "vocabulary/AppInfo.h"
#include "settings/AppConfig.h"

#include <QString>

#include <optional>
#include <vector>

namespace orvo {

// Chooses the buttons of an automatic quit-failure notification.
struct QuitFailureNotificationActionResolver {
    // openHistory, followed by forceQuit when the rule allows force quit and the application is
    // listed under exactly this (non-blank) bundle identifier.
    static std::vector<QuitFailureNotificationAction> actions(const std::optional<QString>& bundleIdentifier,
                                                              const std::optional<AppConfig>& config,
                                                              const std::vector<AppInfo>& runningApps);
};

} // namespace orvo
