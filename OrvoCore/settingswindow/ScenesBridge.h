#pragma once

#include "platform/Observable.h"
#include "presentation/FieldTable.h"
#include "settingswindow/ApplicationListModel.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace orvo {

class SceneConfigManager;
class UserSettings;
struct SceneConfig;

// The scenes of the scenes body. Roles: sceneId (canonical upper-case UUID), name, iconName,
// tint (the scene's colour as "#rrggbb"), isActive, canDelete, colorName (as stored), canCustomize,
// canTuneIcon (stored as "Work"), isLinked (linked with the desktop's do-not-disturb).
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
        QString colorName;
        bool canCustomize = false;
        bool canTuneIcon = false;
        bool isLinked = false;
        bool operator==(const Row&) const = default;
    };
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        IconNameRole,
        ColorRole,
        IsActiveRole,
        CanDeleteRole,
        ColorNameRole,
        CanCustomizeRole,
        CanTuneIconRole,
        IsLinkedRole
    };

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

// The scenes tab over the live scenes store: the scenes in stored order, the selected one (by
// identifier; none at first, and a selection that matches no scene shows no scene), the shown
// scene's whitelist and blacklist additions, the built-in templates still to add and the
// appearance edits. Every edit is saved at once. Adding never selects; a deleted scene's selection
// is cleared first. Names are checked (SceneAppearance): a refused name is not stored and
// `nameProblem` says why until the next accepted edit or another selection. Only offered icons
// and palette colours are taken.
//
// QML: scenes (SceneListModel), whitelist and blacklist (ApplicationListModel); values: selected
// (writable: a string), shownScene ("" for none), templates (list of {templateId, name, iconName,
// colorName}), symbols, colorNames, nameProblem, linkAvailable, nameLimit; addTemplate(id), addCustomScene(),
// deleteScene(id), rename(id, text), setIcon(id, name), setColor(id, name), setLinked(id, on),
// addApplication(list, id), removeApplication(list, id); lists are "sceneWhitelist" and
// "sceneBlacklist".
class ScenesBridge final : public FieldTable {
    Q_OBJECT
    Q_PROPERTY(SceneListModel* scenes READ scenes CONSTANT)
    Q_PROPERTY(ApplicationListModel* whitelist READ whitelist CONSTANT)
    Q_PROPERTY(ApplicationListModel* blacklist READ blacklist CONSTANT)

public:
    // Follows AppState::shared().sceneManager (none: an empty body).
    explicit ScenesBridge(QObject* parent = nullptr);
    // Follows the given store, which must outlive the bridge, and whether the link with the
    // desktop's do-not-disturb acts: while the settings' Focus integration is on (the settings
    // object may be replaced); without settings it always does.
    ScenesBridge(SceneConfigManager* manager, QObject* parent, Published<std::shared_ptr<UserSettings>>* settings = nullptr);
    ~ScenesBridge() override;

    SceneListModel* scenes() const { return scenes_; }
    void setSelected(const QString& id);
    ApplicationListModel* whitelist() const { return whitelist_; }
    ApplicationListModel* blacklist() const { return blacklist_; }

    // Adds the built-in template of that identifier when it is still offered.
    Q_INVOKABLE void addTemplate(const QString& templateId);
    // Adds a custom scene named in the current language, with a number when the name is taken.
    Q_INVOKABLE void addCustomScene();
    Q_INVOKABLE void deleteScene(const QString& id);
    Q_INVOKABLE void rename(const QString& id, const QString& text);
    Q_INVOKABLE void setIcon(const QString& id, const QString& iconName);
    Q_INVOKABLE void setColor(const QString& id, const QString& colorName);
    Q_INVOKABLE void setLinked(const QString& id, bool linked);
    // A system application bound for the scene's blacklist is held back: systemApplicationWarning
    // asks the user, and confirmBlacklistAddition adds it once they agree.
    Q_INVOKABLE void addApplication(const QString& list, const QString& bundleIdentifier, const QString& displayName = QString());
    Q_INVOKABLE void confirmBlacklistAddition(const QString& bundleIdentifier);
    Q_INVOKABLE void removeApplication(const QString& list, const QString& bundleIdentifier);

Q_SIGNALS:
    void systemApplicationWarning(const QString& bundleIdentifier, const QString& displayName);

private:
    bool linkAvailable() const;
    void refresh();
    void addToList(bool white, const QString& bundleIdentifier);
    void setNameProblem(const QString& key);
    // Edits one customizable scene and saves when the edit changed it.
    void editScene(const QString& id, const std::function<bool(SceneConfig&)>& edit, bool customizableOnly = true);

    SceneConfigManager* manager_;
    std::shared_ptr<UserSettings> settings_;
    Subscription scenesSub_;
    Subscription activeSub_;
    Subscription linkedSub_;
    Subscription linkAvailableSub_;
    Subscription settingsSub_;
    Subscription iconsSub_;
    SceneListModel* scenes_;
    ApplicationListModel* whitelist_;
    ApplicationListModel* blacklist_;
    QVariantList templates_;
    QString selected_;
    QString shown_;
    QString nameProblem_;
};

} // namespace orvo
