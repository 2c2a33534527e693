/*
 * Removes settings entries that were made for one particular process, keyed by its pid, once that
 * process is gone. prune() gathers such keys from four lists and the per-application rules, finds
 * the start time of each pid's present holder and compares it with the remembered owner. The first
 * call takes the owners from a state file tied to the boot id; later calls use the owners in
 * memory. Owners are saved when they change, and the settings only when an entry was dropped.
 */
#include "processes/ProcessEntries.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/PrivateFile.h"
#include "platform/ProcessTable.h"
#include "settings/UserSettings.h"

#include <QFile>

#include <algorithm>
#include <optional>
#include <set>

namespace orvo {

namespace {
constexpr qint64 kMaxStateBytes = 1 << 20;
} // namespace

ProcessEntries::ProcessEntries(QString statePath, std::optional<QString> bootId)
    : statePath_(std::move(statePath))
    , bootId_(std::move(bootId))
{
}

QString ProcessEntries::defaultStatePath() { return paths::dataHome() + QStringLiteral("/Orvo/process-entries.json"); }

// Read at most once: a failed open is remembered too, as an empty id, which loadOwners takes as a
// boot that cannot be told.
const QString& ProcessEntries::bootId()
{
    if (!bootId_) {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        bootId_ = file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.read(64)).trimmed() : QString();
    }
    return *bootId_;
}

// The owners the record names; none from another boot, or from a file that cannot be read. Where
// either boot cannot be told (no boot id), the pid and start time alone name the process.
ProcessEntries::Owners ProcessEntries::loadOwners(bool& fromAnotherBoot)
{
    // Turns true only when two known boot ids differ. Every other failure also returns no owners,
    // and prune uses the flag just to word its log message.
    fromAnotherBoot = false;
    Owners owners;
    if (statePath_.isEmpty())
        return owners;
    const PrivateFileRead read = readPrivateFile(statePath_, kMaxStateBytes);
    if (!read.ok()) {
        if (read.status != PrivateFileRead::Status::missing)
            qCWarning(log::processMonitor(), "the record of entries made for processes was not read: %s", qUtf8Printable(read.error));
        return owners;
    }
    const std::optional<Json> document = tryParseJson(read.bytes);
    if (!document || !document->is_object()) {
        qCWarning(log::processMonitor(), "the record of entries made for processes is damaged; it is written again");
        return owners;
    }
    const auto boot = document->find("bootId");
    const auto entries = document->find("entries");
    if (boot == document->end() || !boot->is_string() || entries == document->end() || !entries->is_object())
        return owners;
    const QString recordedBoot = QString::fromStdString(boot->get<std::string>());
    if (!recordedBoot.isEmpty() && !bootId().isEmpty() && recordedBoot != bootId()) {
        fromAnotherBoot = true;
        return owners;
    }
    for (const auto& [key, start] : entries->items()) {
        const QString name = QString::fromStdString(key);
        // Entries are judged one by one, so a key of another form or a start time that is not an
        // unsigned number is skipped without losing the rest.
        if (AppInfo::pidOfUnknownApplicationKey(name) && start.is_number_unsigned())
            owners.emplace(name, start.get<std::uint64_t>());
    }
    return owners;
}

void ProcessEntries::saveOwners()
{
    if (statePath_.isEmpty() || owners_ == saved_)
        return;
    Json entries = Json::object();
    for (const auto& [key, start] : owners_)
        entries[key.toStdString()] = start;
    const Json document{{"bootId", bootId().toStdString()}, {"entries", std::move(entries)}};
    QString error;
    if (!writeFileAtomically(statePath_, dumpJson(document), FilePrivacy::privateToUser, &error)) {
        // Not fatal: the entries hold while Orvo runs, and are dropped at its next start.
        qCWarning(log::processMonitor(), "the record of entries made for processes was not saved: %s", qUtf8Printable(error));
        return;
    }
    // Set only after a successful write, so a failed one is tried again at the next prune even if
    // the owners have not changed.
    saved_ = owners_;
}

// The first call and later ones treat an entry without a known owner in opposite ways. At the
// first it is dropped, as nothing tells whose it was; later it was added while Orvo runs, so the
// present holder of the pid becomes its owner.
void ProcessEntries::prune(UserSettings& settings, const std::vector<AppInfo>& listed, const ProcessTable& table)
{
    // A key may stand in several lists and in the rules; the set has it judged once for all of
    // them.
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

    // Entries found at the start are kept only where the record names the process that holds the
    // pid now; the file is read only when there is such an entry.
    Owners recorded;
    bool recordedInAnotherBoot = false;
    if (!startedUp_ && !keys.empty()) {
        recorded = loadOwners(recordedInAnotherBoot);
        // What was read counts as already saved, so a record that comes out of this pass unchanged
        // is not written again.
        saved_ = recorded;
    }

    // The process that holds the entry's pid now, as the listing knows it, else as the table does.
    const auto holder = [&](const QString& key) -> std::optional<std::uint64_t> {
        const auto app = std::find_if(listed.begin(), listed.end(), [&](const AppInfo& a) { return a.bundleIdentifier == key; });
        if (app != listed.end())
            return app->runningApp->processStartTime();
        // The dereference relies on each key having passed this same test when it was collected.
        const auto stat = table.stat(*AppInfo::pidOfUnknownApplicationKey(key));
        // A zombie has ended although its pid is still taken, so its entries go as well.
        if (!stat || stat->isZombie())
            return std::nullopt;
        return stat->startTime;
    };
    // Each entry that goes, and why.
    std::map<QString, const char*> gone;
    for (const QString& key : keys) {
        const std::optional<std::uint64_t> now = holder(key);
        // Suppose the record gives start time 5000 for a key. If the pid's holder now started at
        // 5000, the entry stays and the owner is carried over; if it started at 9000, the pid was
        // reused and the entry goes.
        if (!startedUp_) {
            const auto record = recorded.find(key);
            if (record == recorded.end())
                gone.emplace(key, recordedInAnotherBoot ? "they were made in an earlier boot"
                                                        : "no record tells which process they were made for");
            else if (!now)
                gone.emplace(key, "the process they were made for is no longer running");
            else if (record->second != *now)
                gone.emplace(key, "the process they were made for has ended and another one has its pid");
            else
                owners_.emplace(key, *now);
            continue;
        }
        // The owner is compared on each later call too, so a pid that ended and was reused between
        // two calls is still noticed.
        const auto owner = owners_.find(key);
        if (!now)
            gone.emplace(key, "the process they were made for has ended");
        else if (owner != owners_.end() && owner->second != *now)
            gone.emplace(key, "the process they were made for has ended and another one has its pid");
        else if (owner == owners_.end())
            owners_.emplace(key, *now);
    }
    // Also forgets owners whose entry is no longer in the settings. Otherwise an entry made later
    // for a new process with the same pid would be compared with the old start time and dropped.
    std::erase_if(owners_, [&](const auto& owner) { return !keys.count(owner.first) || gone.count(owner.first); });
    for (const auto& [key, why] : gone)
        qCInfo(log::processMonitor(), "dropping the rule and list entries of %s: %s", qUtf8Printable(key), why);
    // Set even when there were no keys, so the state file is consulted in the first call or not at
    // all.
    startedUp_ = true;
    // Saved before the settings change. Should Orvo stop in between, the dropped entries are still
    // in the settings but have no record, and the next start drops them again.
    saveOwners();
    if (gone.empty())
        return;

    const auto without = [&](Published<std::vector<QString>>& list) {
        // A list that holds none of the dropped keys is left unmodified.
        if (std::none_of(list->begin(), list->end(), [&](const QString& key) { return gone.count(key) > 0; }))
            return;
        list.modify([&](std::vector<QString>& members) { std::erase_if(members, [&](const QString& key) { return gone.count(key) > 0; }); });
    };
    without(settings.whitelist);
    without(settings.blacklist);
    without(settings.instantTaskApps);
    without(settings.dockAutoQuitExclusions);
    if (std::any_of(gone.begin(), gone.end(), [&](const auto& entry) { return settings.appConfigs->count(entry.first) > 0; }))
        settings.appConfigs.modify([&](auto& rules) { std::erase_if(rules, [&](const auto& rule) { return gone.count(rule.first) > 0; }); });
    // One save covers the four lists and the rules, after all of them have been changed.
    settings.save();
}

} // namespace orvo
