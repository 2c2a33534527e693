#include "protection/SmartGuardManager.h"

namespace orvo {

QCoro::Task<std::optional<SmartSuggestionKind>> SmartGuardManager::missingProtectionSuggestionKind(AppInfo)
{
    co_return std::nullopt;
}

} // namespace orvo
