#include "processes/ProcessEntries.h"

#include "platform/Logging.h"
#include "platform/ProcessTable.h"
#include "settings/UserSettings.h"

#include <algorithm>
#include <optional>
#include <set>

namespace orvo {

void ProcessEntries::prune(UserSettings& settings, const std::vector<AppInfo>& listed, const ProcessTable& table)
{
    std::set<QString> keys;
    const auto collect = [&](const std::vector<QString>& list) {
        for (const QString& key : list)
            if (AppInfo::pidOfUnknownApplicationKey(key))
                keys.insert(key);
    };
    collect(settings.whitelist.get());
    collect(settings.blacklist.get());
    collect(settings.instantTaskApps.get());
    collect(settings.dockAutoQuitExclusions.get());
    for (const auto& [key, rule] : settings.appConfigs.get())
        if (AppInfo::pidOfUnknownApplicationKey(key))
            keys.insert(key);

    // The process that holds the entry's pid now, as the listing knows it, else as the table does.
    const auto holder = [&](const QString& key) -> std::optional<std::uint64_t> {
        const auto app = std::find_if(listed.begin(), listed.end(), [&](const AppInfo& a) { return a.bundleIdentifier == key; });
        if (app != listed.end())
            return app->runningApp->processStartTime();
        const auto stat = table.stat(*AppInfo::pidOfUnknownApplicationKey(key));
        if (!stat || stat->isZombie())
            return std::nullopt;
        return stat->startTime;
    };
    std::set<QString> gone;
    for (const QString& key : keys) {
        const std::optional<std::uint64_t> now = holder(key);
        const auto owner = owners_.find(key);
        if (!startedUp_ || !now || (owner != owners_.end() && owner->second != *now))
            gone.insert(key);
        else if (owner == owners_.end())
            owners_.emplace(key, *now);
    }
    std::erase_if(owners_, [&](const auto& owner) { return !keys.count(owner.first) || gone.count(owner.first); });
    for (const QString& key : gone)
        qCInfo(log::processMonitor(), "dropping the rule and list entries of %s: %s", qUtf8Printable(key),
               startedUp_ ? "the process they were made for has ended" : "they were made for a process of an earlier run");
    startedUp_ = true;
    if (gone.empty())
        return;

    const auto without = [&](Published<std::vector<QString>>& list) {
        if (std::none_of(list->begin(), list->end(), [&](const QString& key) { return gone.count(key) > 0; }))
            return;
        list.modify([&](std::vector<QString>& members) { std::erase_if(members, [&](const QString& key) { return gone.count(key) > 0; }); });
    };
    without(settings.whitelist);
    without(settings.blacklist);
    without(settings.instantTaskApps);
    without(settings.dockAutoQuitExclusions);
    if (std::any_of(gone.begin(), gone.end(), [&](const QString& key) { return settings.appConfigs->count(key) > 0; }))
        settings.appConfigs.modify([&](auto& rules) { std::erase_if(rules, [&](const auto& rule) { return gone.count(rule.first) > 0; }); });
    settings.save();
}

} // namespace orvo
