/*
 * Copies the displayed parts of a scene configuration into a small value and derives its title and
 * symbol.
 */
#include "appcore/SceneEntity.h"

#include "platform/StringTables.h"

namespace orvo {

SceneEntity SceneEntity::from(const SceneConfig& scene)
{
    return {scene.id, scene.name, scene.icon, scene.colorName, scene.localizationKey};
}

QString SceneEntity::displayTitle() const
{
    return StringTables::localizedCore().localizedString(localizationKey.value_or(name));
}

QString SceneEntity::displayImage() const
{
    // Case-sensitive and tested first, so an icon named "workgame" shows the lanyard card.
    if (icon.contains(QLatin1String("work")))
        return QStringLiteral("lanyardcard.fill");
    if (icon.contains(QLatin1String("game")))
        return QStringLiteral("gamecontroller.fill");
    return icon;
}

} // namespace orvo
