#pragma once

#include "processes/SmartSuggestionScanning.h"

#include "vocabulary/AppInfo.h"
#include "protection/ProtectionDecision.h"
#include "vocabulary/SmartSuggestionKind.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace orvo {

// The one protection manager of the application: the protection decision, plus the question the
// smart-suggestion scan asks of it. Runs on the main thread.
class SmartGuardManager : public ProtectionDecision, public SmartSuggestionSource {
public:
    using ProtectionDecision::ProtectionDecision;

    // The protection that the application's current activity calls for while its rule leaves that
    // guard off; none when nothing calls for one. Never fails. No activity is seen yet, so it
    // answers none until the traffic and playback monitors are installed.
    QCoro::Task<std::optional<SmartSuggestionKind>> missingProtectionSuggestionKind(AppInfo app) override;
};

} // namespace orvo
