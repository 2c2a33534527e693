#pragma once

#include "protection/SmartGuardSuggestion.h"

#include <QCoro/QCoroTask>

namespace orvo {

// Shows a suggestion to the user.
class SmartSuggestionNotifying {
public:
    virtual ~SmartSuggestionNotifying() = default;
    // True once the notification service accepted the notification; false when it refused it.
    virtual QCoro::Task<bool> notifySmartGuardSuggestion(SmartGuardSuggestion suggestion) = 0;
};

} // namespace orvo
