#pragma once

#include "platform/Observable.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

namespace orvo {

class SceneConfigManager;

// The scenes a user turns on and off outside the settings window: the popover's header and the
// tray icon's menu. Choosing the scene that is on turns it off; choosing another turns that one
// on in its place. Both are recorded in the history by the scene manager.
//
// QML: scenes ([{sceneId, name, iconName, colorName, isActive}], in stored order), activeScene
// (the same map for the scene that is on; empty for none), toggle(sceneId).
class SceneSwitchBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList scenes READ scenes NOTIFY scenesChanged)
    Q_PROPERTY(QVariantMap activeScene READ activeScene NOTIFY scenesChanged)

public:
    // Follows the given store, which must outlive the bridge (none: no scenes).
    explicit SceneSwitchBridge(SceneConfigManager* manager, QObject* parent = nullptr);
    ~SceneSwitchBridge() override;

    QVariantList scenes() const { return scenes_; }
    QVariantMap activeScene() const;
    Q_INVOKABLE void toggle(const QString& sceneId);

    // On when off, off when on; an identifier of no scene changes nothing.
    static void toggle(SceneConfigManager& manager, const QUuid& id);

Q_SIGNALS:
    void scenesChanged();

private:
    void refresh();

    SceneConfigManager* manager_;
    Subscription scenesSub_;
    Subscription activeSub_;
    QVariantList scenes_;
};

} // namespace orvo
