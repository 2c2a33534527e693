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

    // The protection that the application's current activity (playback, then download, then
    // upload) calls for while its rule leaves that guard off and the application may be offered
    // it; none otherwise. Never fails; records no activity and uses no hold.
    QCoro::Task<std::optional<SmartSuggestionKind>> missingProtectionSuggestionKind(AppInfo app) override;

protected:
    // While a running application may be offered a suggestion, its traffic is measured: the
    // applications that can be offered one have no rule, so no traffic guard runs the sampler.
    bool suggestionsWatchTraffic() const override;
};

} // namespace orvo
