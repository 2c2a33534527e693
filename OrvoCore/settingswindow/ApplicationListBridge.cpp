/*
 * Connects one stored application list, picked by kind, to a model that QML shows. Two levels of
 * subscription keep it current: one on the field that holds the settings object, one on the list
 * inside the object held now; a notification about icons joins them. Each of these leads to
 * refresh(), which rebuilds the rows from the stored keys. Edits go the other way: they toggle the
 * stored list, and the rows follow through the subscription.
 */
#include "settingswindow/ApplicationListBridge.h"

#include "appcore/AppState.h"
#include "platform/NotificationCenter.h"
#include "settings/UserSettings.h"
#include "settingswindow/ApplicationRows.h"
#include "settingswindow/ShownSettings.h"
#include "vocabulary/AppInfo.h"
#include "vocabulary/ApplicationIdCheck.h"

#include <algorithm>
#include <utility>

namespace orvo {

ApplicationListBridge::ApplicationListBridge(OrvoApplicationListKind kind, QObject* parent)
    : ApplicationListBridge(kind, shownSettings(), parent)
{
}

ApplicationListBridge::ApplicationListBridge(OrvoApplicationListKind kind, Published<std::shared_ptr<UserSettings>>& settings, QObject* parent)
    : FieldTable(parent), kind_(kind), settings_(settings), rows_(new ApplicationListModel(this))
{
    declareFields({{QStringLiteral("kind"), [this] { return QVariant(rawValue(kind_)); }, {}}});
    // A replaced settings object has a list of its own, so the list subscription moves over before
    // the rows are read again.
    settingsReplaced_ = settings_.subscribeAfterChange([this](const std::shared_ptr<UserSettings>&) {
        bind();
        refresh();
    });
    iconsSub_ = NotificationCenter::defaultCenter().addObserver(QStringLiteral("AppIconDidUpdate"), [this](const Notification&) { refresh(); });
    bind();
}

ApplicationListBridge::~ApplicationListBridge() = default;

Published<std::vector<QString>>* ApplicationListBridge::list(UserSettings& settings) const
{
    return kind_ == OrvoApplicationListKind::whitelist ? &settings.whitelist : &settings.blacklist;
}

void ApplicationListBridge::bind()
{
    // Dropping the old subscription first matters when the new settings pointer is null: the
    // bridge then listens to no list at all.
    listSub_ = {};
    if (const auto& settings = settings_.get())
        listSub_ = list(*settings)->subscribeAfterChange([this](const std::vector<QString>&) { refresh(); });
}

ApplicationListModel* ApplicationListBridge::rows() const
{
    // std::exchange sets the flag and returns its old value, so only the first call fills the rows
    // here, and refresh() already finds the flag set.
    if (!std::exchange(rowsAsked_, true))
        refresh();
    return rows_;
}

void ApplicationListBridge::refresh() const
{
    if (!rowsAsked_)
        return;
    const auto& settings = settings_.get();
    // Without settings the keys are empty, which clears the rows of the previous object.
    const std::vector<QString> keys = settings ? list(*settings)->get() : std::vector<QString>{};
    rows_->setRows(liveApplicationRows(keys));
}

void ApplicationListBridge::add(const QString& bundleIdentifier, const QString& displayName)
{
    if (bundleIdentifier.isEmpty())
        return;
    if (kind_ == OrvoApplicationListKind::blacklist && AppInfo::isSystemBundleId(bundleIdentifier)) {
        Q_EMIT systemApplicationWarning(bundleIdentifier, displayName.isEmpty() ? bundleIdentifier : displayName);
        return;
    }
    confirmAdd(bundleIdentifier);
}

// The toggles add what is missing and remove what is there; checking first makes both edits
// idempotent, so a double click or an edit that arrives after another window's never undoes it.
void ApplicationListBridge::confirmAdd(const QString& bundleIdentifier)
{
    // The copied shared pointer keeps the settings object alive through the toggle, even if a
    // subscriber replaces the field meanwhile.
    const std::shared_ptr<UserSettings> settings = settings_.get();
    if (!settings || !acceptApplicationId(bundleIdentifier, "settings window list"))
        return;
    const auto& keys = list(*settings)->get();
    if (std::find(keys.begin(), keys.end(), bundleIdentifier) != keys.end())
        return;
    if (kind_ == OrvoApplicationListKind::whitelist)
        settings->toggleWhitelist(bundleIdentifier);
    else
        settings->toggleBlacklist(bundleIdentifier);
}

void ApplicationListBridge::remove(const QString& bundleIdentifier)
{
    const std::shared_ptr<UserSettings> settings = settings_.get();
    if (!settings)
        return;
    const auto& keys = list(*settings)->get();
    if (std::find(keys.begin(), keys.end(), bundleIdentifier) == keys.end())
        return;
    if (kind_ == OrvoApplicationListKind::whitelist)
        settings->toggleWhitelist(bundleIdentifier);
    else
        settings->toggleBlacklist(bundleIdentifier);
}

} // namespace orvo

#include "moc_ApplicationListBridge.cpp"
