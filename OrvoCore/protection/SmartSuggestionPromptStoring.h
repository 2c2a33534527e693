#pragma once

#include "platform/Date.h"

#include <QString>

#include <optional>

namespace orvo {

// When each suggestion (prompt key: bundle identifier, "#", kind) was last offered.
class SmartSuggestionPromptStoring {
public:
    virtual ~SmartSuggestionPromptStoring() = default;
    virtual std::optional<Date> lastPromptDate(const QString& promptKey) const = 0;
    virtual void setLastPromptDate(Date date, const QString& promptKey) = 0;
};

} // namespace orvo
