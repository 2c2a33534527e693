#include "menubar/SceneSwitchBridge.h"

#include "platform/Json.h"
#include "platform/LanguageChanges.h"
#include "settings/SceneConfigManager.h"

#include <algorithm>

namespace orvo {

SceneSwitchBridge::SceneSwitchBridge(SceneConfigManager* manager, QObject* parent) : FieldTable(parent), manager_(manager)
{
    rebuild();
    declareFields({
        shown("scenes", [this] { return QVariant(scenes_); }),
        shown("activeScene", [this] {
            for (const QVariant& scene : scenes_)
                if (scene.toMap().value(QStringLiteral("isActive")).toBool())
                    return scene;
            return QVariant(QVariantMap());
        }),
    });
    follow();
}

void SceneSwitchBridge::follow()
{
    scenesSub_ = {};
    activeSub_ = {};
    language_ = {};
    if (!manager_)
        return;
    const auto changed = [this](const auto&) {
        rebuild();
        refreshValues();
    };
    scenesSub_ = manager_->scenes.subscribeAfterChange(changed);
    activeSub_ = manager_->activeSceneId.subscribeAfterChange(changed);
    // The built-in scenes are named in the interface language.
    language_ = observeLanguageChanges([changed] { changed(0); });
}

void SceneSwitchBridge::setManager(SceneConfigManager* manager)
{
    if (manager == manager_)
        return;
    manager_ = manager;
    follow();
    rebuild();
    refreshValues();
}

SceneSwitchBridge::~SceneSwitchBridge() = default;

void SceneSwitchBridge::rebuild()
{
    scenes_.clear();
    if (!manager_)
        return;
    const auto active = manager_->activeSceneId.get();
    for (const auto& scene : manager_->scenes.get())
        scenes_.push_back(QVariantMap{{QStringLiteral("sceneId"), uuidString(scene.id)},
                                      {QStringLiteral("name"), scene.displayName()},
                                      {QStringLiteral("iconName"), scene.icon},
                                      {QStringLiteral("colorName"), scene.colorName},
                                      {QStringLiteral("isActive"), active == scene.id}});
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

#include "moc_SceneSwitchBridge.cpp"
