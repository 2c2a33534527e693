#pragma once

#include "settings/SceneConfig.h"
#include "vocabulary/AppInfo.h"
#include "vocabulary/SmartSuggestionKind.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <set>

namespace orvo {

// What the process monitor's suggestion scan asks of the protection layer built on top of it.
class SmartSuggestionSource {
public:
    virtual ~SmartSuggestionSource() = default;
    // The protection the application is seen to need and its rule lacks, if any.
    virtual QCoro::Task<std::optional<SmartSuggestionKind>> missingProtectionSuggestionKind(AppInfo app) = 0;
};

namespace smartSuggestions {

// The only applications (by base bundle identifier) that can be offered a suggestion: the stored
// identifiers and the desktop ids of their Linux counterparts.
const std::set<QString>& supportedBundleIdentifiers();
// Whether the scene's keep-running or quit additions name the identifier or its base identifier;
// false without a scene.
bool isCoveredByScene(const QString& bundleIdentifier, const std::optional<SceneConfig>& activeScene);

} // namespace smartSuggestions

} // namespace orvo
