#pragma once

#include "processes/AppInfo.h"
#include "protection/SmartSuggestionKind.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace orvo {

// The protection decision. For now it only answers the smart-suggestion scan, and sees no
// activity that calls for a protection.
class SmartGuardManager {
public:
    virtual ~SmartGuardManager() = default;

    // The protection that the application's current activity calls for while its rule leaves that
    // guard off; none when nothing calls for one. Never fails. Runs on the main thread.
    virtual QCoro::Task<std::optional<SmartSuggestionKind>> missingProtectionSuggestionKind(AppInfo app);
};

} // namespace orvo
