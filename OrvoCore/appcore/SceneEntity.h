#pragma once

#include "settings/SceneConfig.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace orvo {

// One scene as the Focus filter and the shortcuts see it.
struct SceneEntity {
    QUuid id;
    QString name;
    QString icon;
    QString colorName;
    std::optional<QString> localizationKey;

    static SceneEntity from(const SceneConfig& scene);

    // The localization key's text for a built-in scene, else the name (looked up as a key too).
    QString displayTitle() const;
    // The symbol shown for the icon: work-like icons show "lanyardcard.fill", game-like ones
    // "gamecontroller.fill", any other icon itself.
    QString displayImage() const;

    bool operator==(const SceneEntity&) const = default;
};

} // namespace orvo
