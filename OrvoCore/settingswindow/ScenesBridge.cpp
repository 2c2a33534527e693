#include "settingswindow/ScenesBridge.h"

#include "appcore/AppState.h"
#include "presentation/SceneColors.h"
#include "platform/CoreBundle.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "settings/SceneConfigManager.h"
#include "settingswindow/ApplicationRows.h"

#include <algorithm>

namespace orvo {

QVariant SceneListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case IdRole:
        return row.id;
    case NameRole:
        return row.name;
    case IconNameRole:
        return row.iconName;
    case ColorRole:
        return row.color;
    case IsActiveRole:
        return row.isActive;
    case CanDeleteRole:
        return row.canDelete;
    }
    return {};
}

QHash<int, QByteArray> SceneListModel::roleNames() const
{
    return {{IdRole, "sceneId"}, {NameRole, "name"}, {IconNameRole, "iconName"}, {ColorRole, "tint"}, {IsActiveRole, "isActive"}, {CanDeleteRole, "canDelete"}};
}

void SceneListModel::setRows(std::vector<Row> rows)
{
    if (rows == rows_)
        return;
    const bool sameKeys = rows.size() == rows_.size()
        && std::equal(rows.begin(), rows.end(), rows_.begin(), [](const Row& a, const Row& b) { return a.id == b.id; });
    ++revision_;
    if (sameKeys) {
        rows_ = std::move(rows);
        Q_EMIT dataChanged(index(0), index(count() - 1));
    } else {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    Q_EMIT countChanged();
}

QVariantMap SceneListModel::rowAt(int i) const
{
    QVariantMap map;
    if (i < 0 || i >= count())
        return map;
    const auto names = roleNames();
    for (auto it = names.begin(); it != names.end(); ++it)
        map.insert(QString::fromLatin1(it.value()), data(index(i), it.key()));
    return map;
}

int SceneListModel::indexOf(const QString& id) const
{
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id)
            return int(i);
    return -1;
}

QString SceneListModel::colorOf(const QString& colorName) { return sceneColor(colorName).name(); }

ScenesBridge::ScenesBridge(QObject* parent) : ScenesBridge(AppState::shared().sceneManager, parent) {}

ScenesBridge::ScenesBridge(SceneConfigManager* manager, QObject* parent)
    : QObject(parent), manager_(manager), scenes_(new SceneListModel(this)), whitelist_(new ApplicationListModel(this)),
      blacklist_(new ApplicationListModel(this))
{
    if (manager_) {
        scenesSub_ = manager_->scenes.subscribeAfterChange([this](const std::vector<SceneConfig>&) { refresh(); });
        activeSub_ = manager_->activeSceneId.subscribeAfterChange([this](const std::optional<QUuid>&) { refresh(); });
    }
    iconsSub_ = NotificationCenter::defaultCenter().addObserver(QStringLiteral("AppIconDidUpdate"), [this](const Notification&) { refresh(); });
    refresh();
}

ScenesBridge::~ScenesBridge() = default;

void ScenesBridge::refresh()
{
    std::vector<SceneListModel::Row> rows;
    const SceneConfig* shown = nullptr;
    if (manager_) {
        const auto active = manager_->activeSceneId.get();
        for (const auto& scene : manager_->scenes.get()) {
            const QString id = uuidString(scene.id);
            rows.push_back({id, scene.displayName(), scene.icon, SceneListModel::colorOf(scene.colorName), active == scene.id, scene.canDelete});
            if (id == selected_)
                shown = &scene;
        }
        if (!shown && !manager_->scenes.get().empty())
            shown = &manager_->scenes.get().front();
    }
    scenes_->setRows(std::move(rows));
    whitelist_->setRows(shown ? liveApplicationRows(shown->whitelistAdditions) : std::vector<ApplicationListModel::Row>{});
    blacklist_->setRows(shown ? liveApplicationRows(shown->blacklistAdditions) : std::vector<ApplicationListModel::Row>{});
    const QString shownId = shown ? uuidString(shown->id) : QString();
    if (shownId != shown_) {
        shown_ = shownId;
        Q_EMIT selectedChanged();
    }
}

void ScenesBridge::setSelected(const QString& id)
{
    // The same row again writes the same value: nothing to announce.
    if (id == selected_)
        return;
    selected_ = id;
    Q_EMIT selectedChanged();
    refresh();
}

QString ScenesBridge::shownScene() const { return shown_; }

void ScenesBridge::addScene()
{
    if (!manager_)
        return;
    QUuid added;
    const auto templates = manager_->availableTemplates();
    if (!templates.empty() && manager_->addScene(templates.front())) {
        added = templates.front().id;
    } else {
        added = manager_->addCustomScene(CoreBundle::localizedCore().localizedString(QStringLiteral("New Focus Mode")), QStringLiteral("sparkles"),
                                         QStringLiteral("blue"));
    }
    manager_->save();
    setSelected(uuidString(added));
}

void ScenesBridge::deleteScene(const QString& id)
{
    const auto uuid = parseCanonicalUuid(id);
    if (!manager_ || !uuid)
        return;
    const auto& scenes = manager_->scenes.get();
    const auto it = std::find_if(scenes.begin(), scenes.end(), [&](const SceneConfig& scene) { return scene.id == *uuid; });
    if (it == scenes.end() || !it->canDelete)
        return;
    // The selection goes first, so nothing is left pointing at a scene that is gone.
    setSelected(QString());
    manager_->deleteScene(*uuid);
    manager_->save();
}

void ScenesBridge::editList(const QString& list, const std::function<bool(std::vector<QString>&)>& edit)
{
    const auto uuid = parseCanonicalUuid(shown_);
    if (!manager_ || !uuid)
        return;
    auto scenes = manager_->scenes.get();
    for (auto& scene : scenes) {
        if (scene.id != *uuid)
            continue;
        auto* target = list == QLatin1String("sceneWhitelist") ? &scene.whitelistAdditions
            : list == QLatin1String("sceneBlacklist")          ? &scene.blacklistAdditions
                                                               : nullptr;
        if (!target || !edit(*target))
            return;
        manager_->scenes = std::move(scenes);
        manager_->save();
        return;
    }
}

void ScenesBridge::addApplication(const QString& list, const QString& bundleIdentifier)
{
    if (bundleIdentifier.trimmed().isEmpty())
        return;
    editList(list, [&](std::vector<QString>& ids) {
        if (std::find(ids.begin(), ids.end(), bundleIdentifier) != ids.end())
            return false;
        ids.push_back(bundleIdentifier);
        return true;
    });
}

void ScenesBridge::removeApplication(const QString& list, const QString& bundleIdentifier)
{
    editList(list, [&](std::vector<QString>& ids) {
        const auto before = ids.size();
        ids.erase(std::remove(ids.begin(), ids.end(), bundleIdentifier), ids.end());
        return ids.size() != before;
    });
}

} // namespace orvo
