#pragma once

#include "vocabulary/SmartSuggestionKind.h"

#include <QString>

namespace orvo {

// What one suggestion notification carries.
struct SmartGuardSuggestion {
    QString bundleIdentifier; // as the application record gives it
    QString appName;
    SmartSuggestionKind kind;

    bool operator==(const SmartGuardSuggestion&) const = default;
};

// The outcome of applying an accepted suggestion.
enum class SmartSuggestionApplyResult { applied, rejected };

} // namespace orvo
