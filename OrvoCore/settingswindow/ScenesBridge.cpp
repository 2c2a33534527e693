/*
 * Backs the scenes tab: it turns the scene store into list models and named values for QML, and
 * turns QML calls into edits of that store. An edit writes to the manager, the manager's published
 * values announce the change, and refresh() then rebuilds the rows, the two application lists, the
 * templates and the shown scene from the store. The selection is held here as an identifier
 * string; shown_ is derived from it and names the scene whose application lists are edited. Edits
 * of a single scene go through editScene(), which replaces the whole stored list and saves.
 * Without a manager the body stays empty and the edits do nothing.
 */
#include "settingswindow/ScenesBridge.h"

#include "appcore/AppState.h"
#include "vocabulary/AppInfo.h"
#include "vocabulary/ApplicationIdCheck.h"
#include "platform/StringTables.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "settings/SceneConfigManager.h"
#include "sceneeditor/FocusColor.h"
#include "sceneeditor/SceneAppearance.h"
#include "settings/UserSettings.h"
#include "settingswindow/ApplicationRows.h"
#include "settingswindow/ShownSettings.h"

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
    case ColorNameRole:
        return row.colorName;
    case CanCustomizeRole:
        return row.canCustomize;
    case CanTuneIconRole:
        return row.canTuneIcon;
    case IsLinkedRole:
        return row.isLinked;
    }
    return {};
}

// These names are what QML delegates bind to, and rowAt() uses them as its map keys, so renaming
// one changes both. ColorRole goes out as "tint", the computed colour, while "colorName" is the
// stored palette name.
QHash<int, QByteArray> SceneListModel::roleNames() const
{
    return {{IdRole, "sceneId"},           {NameRole, "name"},
            {IconNameRole, "iconName"},     {ColorRole, "tint"},
            {IsActiveRole, "isActive"},     {CanDeleteRole, "canDelete"},
            {ColorNameRole, "colorName"},   {CanCustomizeRole, "canCustomize"},
            {CanTuneIconRole, "canTuneIcon"}, {IsLinkedRole, "isLinked"}};
}

// Equal rows end here without a signal, which also means that two empty lists never reach the
// dataChanged below, where count() - 1 would be -1.
void SceneListModel::setRows(std::vector<Row> rows)
{
    if (rows == rows_)
        return;
    // The sizes are compared first because std::equal reads as many elements of rows_ as rows has.
    // The same identifiers in the same order count as an edit in place; a reordered, added or
    // removed scene takes the full reset.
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
    // Sent even when the number of rows stayed the same, because it is also the notify signal of
    // revision: a renamed scene leaves count alone but must still wake the bindings over rowAt().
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

QString SceneListModel::colorOf(const QString& colorName) { return FocusColor::color(colorName).name(); }

ScenesBridge::ScenesBridge(QObject* parent) : ScenesBridge(shownScenes(), parent, &shownSettings()) {}

ScenesBridge::ScenesBridge(SceneConfigManager* manager, QObject* parent, Published<std::shared_ptr<UserSettings>>* settings)
    : FieldTable(parent), manager_(manager), scenes_(new SceneListModel(this)), whitelist_(new ApplicationListModel(this)),
      blacklist_(new ApplicationListModel(this))
{
    // The getters read members and the store at the time of the call, so a change becomes visible
    // to QML once refreshValues() has run. A value written to "selected" that is not a string is
    // ignored.
    declareFields({
        {QStringLiteral("selected"), [this] { return QVariant(selected_); },
         [this](const QVariant& value) {
             if (value.typeId() == QMetaType::QString)
                 setSelected(value.toString());
         }},
        shown("shownScene", [this] { return QVariant(shown_); }),
        shown("templates", [this] { return QVariant(templates_); }),
        shown("symbols", [] { return QVariant(SceneAppearance::symbols()); }),
        shown("colorNames", [] {
            QStringList names;
            for (const auto& c : FocusColor::allCases())
                names << QString::fromLatin1(c.name);
            return QVariant(names);
        }),
        shown("nameProblem", [this] { return QVariant(nameProblem_); }),
        shown("linkAvailable", [this] { return QVariant(linkAvailable()); }),
        shown("nameLimit", [] { return QVariant(int(SceneAppearance::nameLimit)); }),
    });
    if (manager_) {
        scenesSub_ = manager_->scenes.subscribeAfterChange([this](const std::vector<SceneConfig>&) { refresh(); });
        activeSub_ = manager_->activeSceneId.subscribeAfterChange([this](const std::optional<QUuid>&) { refresh(); });
        linkedSub_ = manager_->linkedSceneId.subscribeAfterChange([this](const std::optional<QUuid>&) { refresh(); });
    }
    if (settings) {
        // The link acts only while Focus integration is on; the settings object may be replaced.
        const auto bind = [this](const std::shared_ptr<UserSettings>& current) {
            // The shared pointer is kept because linkAvailable() reads the switch from it later.
            // The subscription is tied to this one object, so it is made anew for each replacement
            // and is empty when there is none.
            settings_ = current;
            linkAvailableSub_ = settings_ ? settings_->enableFocusIntegration.subscribeAfterChange([this](const bool&) { refreshValues(); })
                                          : Subscription{};
            refreshValues();
        };
        // The present object is bound by hand first; the subscription covers the replacements that
        // come after it.
        bind(settings->get());
        settingsSub_ = settings->subscribeAfterChange(bind);
    }
    iconsSub_ = NotificationCenter::defaultCenter().addObserver(QStringLiteral("AppIconDidUpdate"), [this](const Notification&) { refresh(); });
    refresh();
}

ScenesBridge::~ScenesBridge() = default;

// Rebuilds everything from the store instead of patching single rows, so it can follow any change.
// SceneListModel::setRows() drops an unchanged list, which keeps repeated calls cheap for the
// views.
void ScenesBridge::refresh()
{
    std::vector<SceneListModel::Row> rows;
    const SceneConfig* shown = nullptr;
    QVariantList templates;
    if (manager_) {
        const auto active = manager_->activeSceneId.get();
        const auto linked = manager_->linkedSceneId.get();
        for (const auto& scene : manager_->scenes.get()) {
            const QString id = uuidString(scene.id);
            // Whether the icon can be tuned follows the stored name, not the displayed one, so a
            // translated title does not affect it. With no active or linked scene the empty
            // optional equals no identifier, and the flags are false in each row.
            rows.push_back({id, scene.displayName(), scene.icon, SceneListModel::colorOf(scene.colorName), active == scene.id,
                            scene.canDelete, scene.colorName, scene.canCustomize, scene.name == QLatin1String("Work"), linked == scene.id});
            // Points into the manager's own list, so that list must stay unchanged until the last
            // use of shown below. A selection that matches nothing leaves it null, which empties
            // both application lists and shown_.
            if (!shown && id == selected_)
                shown = &scene;
        }
        // Offered once each, and never one whose identifier or stored name is already taken.
        const auto& list = manager_->scenes.get();
        for (const auto& t : manager_->availableTemplates()) {
            if (std::any_of(list.begin(), list.end(), [&](const SceneConfig& s) { return s.name == t.name; }))
                continue;
            templates.push_back(QVariantMap{{QStringLiteral("templateId"), uuidString(t.id)},
                                            {QStringLiteral("name"), t.displayName()},
                                            {QStringLiteral("iconName"), t.icon},
                                            {QStringLiteral("colorName"), t.colorName}});
        }
    }
    scenes_->setRows(std::move(rows));
    whitelist_->setRows(shown ? liveApplicationRows(shown->whitelistAdditions) : std::vector<ApplicationListModel::Row>{});
    blacklist_->setRows(shown ? liveApplicationRows(shown->blacklistAdditions) : std::vector<ApplicationListModel::Row>{});
    templates_ = std::move(templates);
    shown_ = shown ? uuidString(shown->id) : QString();
    // Last, so that the values announced here agree with the models and members set above.
    refreshValues();
}

// The identifier is not checked against the store: an unknown one is kept as the selection while
// shown_ becomes empty. The name problem belonged to the scene selected before, so it goes too.
void ScenesBridge::setSelected(const QString& id)
{
    // The same row again writes the same value: nothing to announce.
    if (id == selected_)
        return;
    selected_ = id;
    nameProblem_.clear();
    refresh();
}

// Without a settings object there is no switch to ask, and the link counts as available.
bool ScenesBridge::linkAvailable() const { return !settings_ || settings_->enableFocusIntegration.get(); }

void ScenesBridge::setNameProblem(const QString& key)
{
    if (key == nameProblem_)
        return;
    nameProblem_ = key;
    refreshValues();
}

void ScenesBridge::addTemplate(const QString& templateId)
{
    if (!manager_)
        return;
    for (const QVariant& offered : std::as_const(templates_)) {
        if (offered.toMap().value(QStringLiteral("templateId")).toString() != templateId)
            continue;
        // The new scene is shown at once, ready to be edited.
        for (const auto& t : SceneConfig::templates())
            if (uuidString(t.id) == templateId && manager_->addScene(t))
                setSelected(templateId);
        // The loop must end here: selecting the new scene runs refresh(), which replaces
        // templates_, the very list being walked.
        return;
    }
}

void ScenesBridge::addCustomScene()
{
    if (!manager_)
        return;
    const QString base = StringTables::localizedCore().localizedString(QStringLiteral("Custom Focus Mode"));
    const QUuid id =
        manager_->addCustomScene(SceneAppearance::freeName(base, manager_->scenes.get()), QStringLiteral("smiley.fill"), QStringLiteral("blue"));
    setSelected(uuidString(id));
}

void ScenesBridge::deleteScene(const QString& id)
{
    const auto uuid = parseCanonicalUuid(id);
    if (!manager_ || !uuid)
        return;
    const auto& scenes = manager_->scenes.get();
    const auto it = std::find_if(scenes.begin(), scenes.end(), [&](const SceneConfig& scene) { return scene.id == *uuid; });
    // Checked before the selection is touched, so a refused deletion leaves the tab as it was.
    if (it == scenes.end() || !it->canDelete)
        return;
    // The selection goes first, so nothing is left pointing at a scene that is gone.
    if (selected_ == id)
        setSelected(QString());
    manager_->deleteScene(*uuid);
}

// The edit works on a copy of the list and answers whether it changed anything. On false the copy
// is dropped, with nothing announced or saved; on true the list is assigned once, so the
// subscribers see the finished edit. After the move the loop's reference must not be used again,
// hence the return.
void ScenesBridge::editScene(const QString& id, const std::function<bool(SceneConfig&)>& edit, bool customizableOnly)
{
    const auto uuid = parseCanonicalUuid(id);
    if (!manager_ || !uuid)
        return;
    auto scenes = manager_->scenes.get();
    for (auto& scene : scenes) {
        if (scene.id != *uuid)
            continue;
        if ((customizableOnly && !scene.canCustomize) || !edit(scene))
            return;
        manager_->scenes = std::move(scenes);
        manager_->save();
        return;
    }
}

void ScenesBridge::rename(const QString& id, const QString& text)
{
    if (!manager_)
        return;
    const auto checked = SceneAppearance::checkedName(text, manager_->scenes.get(), id);
    // Set before the outcome is looked at, so a refusal gives its reason and an accepted name
    // replaces the reason of an earlier refusal.
    setNameProblem(SceneAppearance::problemKey(checked.problem));
    if (checked.problem != SceneAppearance::NameProblem::none)
        return;
    editScene(id, [&](SceneConfig& scene) {
        // The same text still counts as a change while a localization key is set. A scene stored
        // as "Work" with a key, renamed to "Work", loses the key and from then on shows that text
        // untranslated.
        if (scene.name == checked.text && !scene.localizationKey)
            return false;
        // From the first edit on the scene shows the name as stored, in every language.
        scene.name = checked.text;
        scene.localizationKey = std::nullopt;
        return true;
    });
}

void ScenesBridge::setIcon(const QString& id, const QString& iconName)
{
    if (!SceneAppearance::symbols().contains(iconName))
        return;
    editScene(id, [&](SceneConfig& scene) {
        const auto suggested = SceneAppearance::suggestedColorName(iconName);
        // Worked out before the assignments below, which would make both comparisons equal. An
        // icon with a suggested colour brings it along, so picking the present icon again can
        // still change the colour; without a suggestion the colour stays.
        const bool changed = scene.icon != iconName || (suggested && scene.colorName != *suggested);
        scene.icon = iconName;
        if (suggested)
            scene.colorName = *suggested;
        return changed;
    });
}

void ScenesBridge::setColor(const QString& id, const QString& colorName)
{
    if (!FocusColor::fromRawValue(colorName))
        return;
    // std::exchange returns the former colour, so setting "blue" over "blue" answers false and
    // saves nothing.
    editScene(id, [&](SceneConfig& scene) { return std::exchange(scene.colorName, colorName) != colorName; });
}

void ScenesBridge::setLinked(const QString& id, bool linked)
{
    const auto uuid = parseCanonicalUuid(id);
    if (!manager_ || !uuid)
        return;
    const auto& scenes = manager_->scenes.get();
    if (std::none_of(scenes.begin(), scenes.end(), [&](const SceneConfig& s) { return s.id == *uuid; }))
        return;
    const std::optional<QUuid> next = linked ? std::optional<QUuid>(*uuid) : std::nullopt;
    // Switching off a scene that is not the linked one must not clear another scene's link. With A
    // linked, (B, false) changes nothing, (B, true) moves the link from A to B, and (A, false)
    // clears it.
    if (!linked && manager_->linkedSceneId.get() != uuid)
        return;
    if (manager_->linkedSceneId.get() == next)
        return;
    manager_->linkedSceneId = next;
    manager_->save();
}

void ScenesBridge::addApplication(const QString& list, const QString& bundleIdentifier, const QString& displayName)
{
    if (bundleIdentifier.trimmed().isEmpty() || shown_.isEmpty())
        return;
    const bool white = list == QLatin1String("sceneWhitelist");
    if (!white && list != QLatin1String("sceneBlacklist"))
        return;
    // Holds for the blacklist alone; a system application goes into the whitelist without a
    // question. Nothing is remembered while the user decides, so the confirmation has to pass the
    // identifier again.
    if (!white && AppInfo::isSystemBundleId(bundleIdentifier)) {
        Q_EMIT systemApplicationWarning(bundleIdentifier, displayName.isEmpty() ? bundleIdentifier : displayName);
        return;
    }
    addToList(white, bundleIdentifier);
}

// Goes straight to addToList(), since addApplication() would raise the same warning again. The
// identifier checks made there still apply.
void ScenesBridge::confirmBlacklistAddition(const QString& bundleIdentifier)
{
    if (!bundleIdentifier.trimmed().isEmpty() && !shown_.isEmpty())
        addToList(false, bundleIdentifier);
}

void ScenesBridge::addToList(bool white, const QString& bundleIdentifier)
{
    // A key made for a process would outlive it in the scene and name another process later.
    if (!acceptApplicationId(bundleIdentifier, "scene editor list") || AppInfo::pidOfUnknownApplicationKey(bundleIdentifier))
        return;
    // An application is kept or closed by a scene, not both: adding it to one list takes it off the other.
    editScene(shown_, [&](SceneConfig& scene) {
        auto& into = white ? scene.whitelistAdditions : scene.blacklistAdditions;
        auto& other = white ? scene.blacklistAdditions : scene.whitelistAdditions;
        const auto before = other.size();
        other.erase(std::remove(other.begin(), other.end(), bundleIdentifier), other.end());
        // Already in the wanted list: the edit counts as a change only if the other list lost the
        // entry above. An application found in both lists thus ends up in one and is saved; one
        // that was already in place alone causes no save.
        if (std::find(into.begin(), into.end(), bundleIdentifier) != into.end())
            return other.size() != before;
        into.push_back(bundleIdentifier);
        return true;
    }, false);
}

void ScenesBridge::removeApplication(const QString& list, const QString& bundleIdentifier)
{
    const bool white = list == QLatin1String("sceneWhitelist");
    // Without this check an unknown list name would be taken for the blacklist, because white is
    // false for it too.
    if (!white && list != QLatin1String("sceneBlacklist"))
        return;
    editScene(shown_, [&](SceneConfig& scene) {
        auto& ids = white ? scene.whitelistAdditions : scene.blacklistAdditions;
        const auto before = ids.size();
        // Takes out duplicates as well; the size comparison then tells whether the identifier was
        // there at all, and removing an absent one saves nothing.
        ids.erase(std::remove(ids.begin(), ids.end(), bundleIdentifier), ids.end());
        return ids.size() != before;
    }, false);
}

} // namespace orvo

#include "moc_ScenesBridge.cpp"
