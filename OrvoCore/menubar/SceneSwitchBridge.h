#pragma once

#include "platform/Observable.h"
#include "presentation/FieldTable.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantList>

namespace orvo {

class SceneConfigManager;

// The scenes a user turns on and off outside the settings window: the popover's header and the
// tray icon's menu. Choosing the scene that is on turns it off; choosing another turns that one
// on in its place. Both are recorded in the history by the scene manager.
//
// values: scenes ([{sceneId, name, iconName, colorName, isActive}], in stored order; names in the
// interface language), activeScene (the same map for the scene that is on; empty for none);
// toggle(sceneId).
class SceneSwitchBridge final : public FieldTable {
    Q_OBJECT

public:
    // Follows the given store, which must outlive the bridge (none: no scenes).
    explicit SceneSwitchBridge(SceneConfigManager* manager, QObject* parent = nullptr);
    ~SceneSwitchBridge() override;

    Q_INVOKABLE void toggle(const QString& sceneId);
    // Follows another store from now on (demo mode's sample scenes, and back).
    void setManager(SceneConfigManager* manager);

    // On when off, off when on; an identifier of no scene changes nothing.
    static void toggle(SceneConfigManager& manager, const QUuid& id);

private:
    void rebuild();
    void follow();

    SceneConfigManager* manager_;
    Subscription scenesSub_;
    Subscription activeSub_;
    Subscription language_;
    QVariantList scenes_;
};

} // namespace orvo
