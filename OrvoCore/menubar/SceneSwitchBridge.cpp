#include "menubar/SceneSwitchBridge.h"

#include "platform/Json.h"
#include "settings/SceneConfigManager.h"

#include <algorithm>

namespace orvo {

SceneSwitchBridge::SceneSwitchBridge(SceneConfigManager* manager, QObject* parent) : QObject(parent), manager_(manager)
{
    if (manager_) {
        scenesSub_ = manager_->scenes.subscribeAfterChange([this](const auto&) { refresh(); });
        activeSub_ = manager_->activeSceneId.subscribeAfterChange([this](const auto&) { refresh(); });
    }
    refresh();
}

SceneSwitchBridge::~SceneSwitchBridge() = default;

void SceneSwitchBridge::refresh()
{
    QVariantList list;
    if (manager_) {
        const auto active = manager_->activeSceneId.get();
        for (const auto& scene : manager_->scenes.get())
            list.push_back(QVariantMap{{QStringLiteral("sceneId"), uuidString(scene.id)},
                                       {QStringLiteral("name"), scene.displayName()},
                                       {QStringLiteral("iconName"), scene.icon},
                                       {QStringLiteral("colorName"), scene.colorName},
                                       {QStringLiteral("isActive"), active == scene.id}});
    }
    if (list == scenes_)
        return;
    scenes_ = std::move(list);
    Q_EMIT scenesChanged();
}

QVariantMap SceneSwitchBridge::activeScene() const
{
    for (const QVariant& scene : scenes_)
        if (scene.toMap().value(QStringLiteral("isActive")).toBool())
            return scene.toMap();
    return {};
}

void SceneSwitchBridge::toggle(const QString& sceneId)
{
    if (const auto id = parseCanonicalUuid(sceneId); id && manager_)
        toggle(*manager_, *id);
}

void SceneSwitchBridge::toggle(SceneConfigManager& manager, const QUuid& id)
{
    const auto& list = manager.scenes.get();
    if (std::none_of(list.begin(), list.end(), [&](const SceneConfig& s) { return s.id == id; }))
        return;
    if (manager.activeSceneId.get() == id)
        manager.deactivate();
    else
        manager.activate(id);
}

} // namespace orvo
