#pragma once

#include "protection/SmartSuggestionPromptStoring.h"

#include <memory>

namespace orvo {

class UserDefaults;

// Keeps the prompt dates in the user defaults: one dictionary under `key` from prompt key to the
// time of the last offer in seconds since 1970. A dictionary with any value that is not a number
// counts as empty, and the next write replaces it. Main thread only.
class UserDefaultsSmartSuggestionPromptStore final : public SmartSuggestionPromptStoring {
public:
    static constexpr const char* key = "com.brumix.Orvo.SmartSuggestions.LastPromptByKey";

    // Null defaults: the standard store, looked up at each use.
    explicit UserDefaultsSmartSuggestionPromptStore(std::shared_ptr<UserDefaults> defaults = nullptr);

    static UserDefaultsSmartSuggestionPromptStore& shared();

    std::optional<Date> lastPromptDate(const QString& promptKey) const override;
    void setLastPromptDate(Date date, const QString& promptKey) override;

private:
    std::shared_ptr<UserDefaults> defaults() const;

    std::shared_ptr<UserDefaults> defaults_;
};

} // namespace orvo
