#include "settingswindow/ApplicationRows.h"

#include "demo/DemoModeManager.h"
#include "platform/Workspace.h"
#include "presentation/AppIconSources.h"
#include "settings/UserSettings.h"
#include "processes/AppIconLoader.h"
#include "vocabulary/AppInfo.h"

#include <algorithm>

namespace orvo {

namespace {

// An identifier the default lists carry (other systems' among them), as opposed to one the user chose.
bool isDefaultListIdentifier(const QString& bundleIdentifier)
{
    for (const auto* list : {&UserSettings::defaultWhitelist(), &UserSettings::defaultDockAutoQuitExclusions(),
                             &UserSettings::defaultInstantTaskApps()})
        if (std::find(list->begin(), list->end(), bundleIdentifier) != list->end())
            return true;
    return false;
}

} // namespace

std::vector<ApplicationListModel::Row> liveApplicationRows(const std::vector<QString>& keys)
{
    std::vector<ApplicationListModel::Row> rows;
    rows.reserve(keys.size());
    const int revision = AppIconSources::iconRevision();
    // The demo's sample lists are shown whole, as they are made to be photographed.
    const bool samples = DemoModeManager::shared().isDemoModeActive.get();
    for (const QString& key : keys) {
        ApplicationListModel::Row row;
        row.bundleIdentifier = key;
        const QString base = AppInfo::baseBundleIdentifier(key);
        row.installed = Workspace::shared().urlForApplication(base).has_value();
        // The defaults name the same roles on several systems; only what is installed here is shown.
        if (!row.installed && !samples && isDefaultListIdentifier(base))
            continue;
        row.displayName = row.installed ? AppInfo::resolveName(key) : key;
        if (const auto pid = AppInfo::pidOfUnknownApplicationKey(key)) {
            // Named as the listing names the process while it runs.
            row.processOnly = true;
            if (const auto running = Workspace::shared().runningApplication(*pid))
                row.displayName = running->localizedName().value_or(key);
        }
        if (row.displayName.isEmpty())
            row.displayName = key;
        // Asking also starts the load; "AppIconDidUpdate" brings the icon with the next rows.
        if (AppIconLoader::shared().icon(key))
            row.iconSource = AppIconSources::liveSource(key, revision);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<ApplicationListModel::Row> presentedApplicationRows(const std::vector<OrvoSettingsApplicationListRow>& rows,
                                                                const QString& imageKeyPrefix)
{
    std::vector<ApplicationListModel::Row> result;
    result.reserve(rows.size());
    for (const auto& row : rows) {
        ApplicationListModel::Row out;
        out.bundleIdentifier = row.bundleIdentifier;
        out.displayName = row.displayName;
        out.processOnly = AppInfo::pidOfUnknownApplicationKey(row.bundleIdentifier).has_value();
        if (!row.icon.isNull())
            out.iconSource = AppIconSources::registerFixedImage(imageKeyPrefix + row.bundleIdentifier, row.icon);
        result.push_back(std::move(out));
    }
    return result;
}

} // namespace orvo
