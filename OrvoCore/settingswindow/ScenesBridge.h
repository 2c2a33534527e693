#pragma once

#include "platform/Observable.h"
#include "settingswindow/ApplicationListModel.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace orvo {

class SceneConfigManager;
struct SceneConfig;

// The scenes of the scenes body. Roles: sceneId (canonical upper-case UUID), name, iconName,
// tint (the scene's colour as "#rrggbb"), isActive, canDelete.
class SceneListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Bumps with every change of the rows, so bindings over rowAt() follow edits in place.
    Q_PROPERTY(int revision READ revision NOTIFY countChanged)

public:
    struct Row {
        QString id;
        QString name;
        QString iconName;
        QString color;
        bool isActive = false;
        bool canDelete = false;
        bool operator==(const Row&) const = default;
    };
    enum Role { IdRole = Qt::UserRole + 1, NameRole, IconNameRole, ColorRole, IsActiveRole, CanDeleteRole };

    explicit SceneListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows_.size()); }
    const std::vector<Row>& rows() const { return rows_; }
    // Keeps the delegates when only texts or flags changed.
    void setRows(std::vector<Row> rows);
    // The row's index, -1 when absent.
    Q_INVOKABLE int indexOf(const QString& id) const;
    // The row's roles by name; empty when out of range.
    Q_INVOKABLE QVariantMap rowAt(int index) const;
    int revision() const { return revision_; }

    // A colour name of the scenes as "#rrggbb".
    static QString colorOf(const QString& colorName);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Row> rows_;
    int revision_ = 0;
};

// The scenes body over the live scenes store: the scenes in stored order, the selected one
// (by identifier; when it matches none, the first scene is shown and no row is highlighted), and
// the shown scene's whitelist and blacklist additions. Every edit is saved by the store at once.
// Adding takes the first built-in scene not yet there, else a new custom one; a deleted scene's
// selection is cleared first; adding an application already on the list changes nothing.
//
// QML: scenes (SceneListModel), selected (writable), shownScene (the shown scene's id, "" for
// none), whitelist and blacklist (ApplicationListModel), addScene(), deleteScene(id),
// addApplication(list, id), removeApplication(list, id); lists are "sceneWhitelist" and
// "sceneBlacklist".
class ScenesBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(SceneListModel* scenes READ scenes CONSTANT)
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(QString shownScene READ shownScene NOTIFY selectedChanged)
    Q_PROPERTY(ApplicationListModel* whitelist READ whitelist CONSTANT)
    Q_PROPERTY(ApplicationListModel* blacklist READ blacklist CONSTANT)

public:
    // Follows AppState::shared().sceneManager (none: an empty body).
    explicit ScenesBridge(QObject* parent = nullptr);
    // Follows the given store, which must outlive the bridge.
    ScenesBridge(SceneConfigManager* manager, QObject* parent);
    ~ScenesBridge() override;

    SceneListModel* scenes() const { return scenes_; }
    QString selected() const { return selected_; }
    void setSelected(const QString& id);
    QString shownScene() const;
    ApplicationListModel* whitelist() const { return whitelist_; }
    ApplicationListModel* blacklist() const { return blacklist_; }

    Q_INVOKABLE void addScene();
    Q_INVOKABLE void deleteScene(const QString& id);
    Q_INVOKABLE void addApplication(const QString& list, const QString& bundleIdentifier);
    Q_INVOKABLE void removeApplication(const QString& list, const QString& bundleIdentifier);

Q_SIGNALS:
    void selectedChanged();

private:
    void refresh();
    // Edits the shown scene's list and saves when the edit changed it.
    void editList(const QString& list, const std::function<bool(std::vector<QString>&)>& edit);

    SceneConfigManager* manager_;
    Subscription scenesSub_;
    Subscription activeSub_;
    Subscription iconsSub_;
    SceneListModel* scenes_;
    ApplicationListModel* whitelist_;
    ApplicationListModel* blacklist_;
    QString selected_;
    QString shown_;
};

} // namespace orvo
