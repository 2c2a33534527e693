/*
 * Turns the process table into a JSON list with one typed entry per process. run() lists the pids,
 * reads a record for each, lets classify() assign the types and only then reads the path and
 * arguments for each entry. classify() makes two passes: the first judges each process by its
 * state, parent and path, the second climbs from zombies and orphans to relabel their running
 * ancestors. It gets paths through a callback, so it touches no files itself.
 */
#include "ProcessScan.h"

#include "HelperLog.h"

#include <unordered_map>

namespace orvo::helper {

using helperprotocol::Json;

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Parents and running processes share the normal reason.
const char* reasonFor(const std::string& type)
{
    if (type == helperprotocol::kTypeZombie)
        return helperprotocol::kReasonZombie;
    if (type == helperprotocol::kTypeOrphan)
        return helperprotocol::kReasonOrphan;
    return helperprotocol::kReasonNormal;
}

std::string joined(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const auto& argument : arguments) {
        // No space goes in while the text is still empty; as ProcFs::arguments leaves out empty
        // strings, its results end up with exactly one space between neighbours.
        if (!text.empty())
            text += ' ';
        text += argument;
    }
    return text;
}

} // namespace

// The system folders are tested first and win: a deleted program in /usr/bin/ is no orphan,
// whereas /usr/local/bin/node matches none of them and is caught by "/node". An unreadable path
// counts as no orphan.
bool ProcessScan::orphanByPath(const std::optional<std::string>& path)
{
    if (!path)
        return false;
    for (const char* system : {"/usr/lib/", "/usr/libexec/", "/usr/sbin/", "/usr/bin/", "/lib/", "/sbin/", "/bin/"})
        if (startsWith(*path, system))
            return false;
    if (endsWith(*path, " (deleted)"))
        return true;
    return path->find("/node") != std::string::npos || path->find("/npm") != std::string::npos;
}

ProcessScan::Classified ProcessScan::classify(const std::vector<ProcRecord>& records, pid_t caller,
                                              const std::set<std::string>& subreaperNames, const PathReader& pathOf)
{
    // The map points into records, which must stay unchanged while it is used. It also holds the
    // processes left out of the result, so the climb below can pass through them.
    std::unordered_map<pid_t, const ProcRecord*> byPid;
    byPid.reserve(records.size());
    for (const auto& record : records)
        byPid[record.pid] = &record;

    Classified entries;
    entries.reserve(records.size());
    for (const auto& record : records) {
        if (record.pid < 2 || record.pid == caller)
            continue;
        std::string type = helperprotocol::kTypeRunning;
        if (record.state == 'Z') {
            type = helperprotocol::kTypeZombie;
        } else {
            bool reparented = record.ppid == 1;
            if (!reparented && record.ppid > 1) {
                const auto parent = byPid.find(record.ppid);
                reparented = parent != byPid.end() && subreaperNames.contains(parent->second->comm);
            }
            // The path is asked for only once a process is known to be re-parented, which saves a
            // lookup for the others.
            if (reparented && orphanByPath(pathOf(record.pid)))
                type = helperprotocol::kTypeOrphan;
        }
        entries.emplace_back(record.pid, std::move(type));
    }

    // Positions are stored instead of pointers, and entries no longer grows from here on, so they
    // stay valid.
    std::unordered_map<pid_t, std::size_t> indexByPid;
    indexByPid.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        indexByPid[entries[i].first] = i;
    const std::size_t count = entries.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i].second != helperprotocol::kTypeZombie && entries[i].second != helperprotocol::kTypeOrphan)
            continue;
        const auto own = byPid.find(entries[i].first);
        if (own == byPid.end())
            continue;
        pid_t ancestor = own->second->ppid;
        // With zombie 50 under 40, 40 under 30 and 30 under 1, both 40 and 30 become parents and
        // the climb stops at 1. The step limit also ends it if records read at different moments
        // form a loop.
        for (int step = 0; step < kMaxAncestors && ancestor >= 2; ++step) {
            // Only a running entry is relabelled, so an ancestor that is itself a zombie or orphan
            // keeps its type. The climb goes on past it either way.
            if (const auto at = indexByPid.find(ancestor); at != indexByPid.end() && entries[at->second].second == helperprotocol::kTypeRunning)
                entries[at->second].second = helperprotocol::kTypeParent;
            const auto record = byPid.find(ancestor);
            if (record == byPid.end())
                break;
            ancestor = record->second->ppid;
        }
    }
    return entries;
}

std::variant<Json, helperprotocol::Error> ProcessScan::run(pid_t caller, const std::set<std::string>& subreaperNames) const
{
    std::vector<pid_t> pids;
    bool readFailed = false;
    if (!proc_.listPids(pids, readFailed))
        return helperprotocol::scanSizeFailed();
    // A listing that broke off is dropped whole, so a caller does not take a partial table for a
    // full one.
    if (readFailed)
        return helperprotocol::scanDataFailed();

    std::string block = "=== Comprehensive sysctl Scan Start (v2.2.8 Tree) ===\n";
    block += "Sysctl retrieved " + std::to_string(pids.size()) + " processes.\n";

    // A process that ends between the listing and its read is simply not there.
    std::vector<ProcRecord> records;
    records.reserve(pids.size());
    for (const pid_t pid : pids)
        if (auto record = proc_.record(pid))
            records.push_back(std::move(*record));
    // Built only after records is complete, because growing the vector could move the elements the
    // map points to. classify() returns only pids from these records, so at() below finds each
    // one.
    std::unordered_map<pid_t, const ProcRecord*> byPid;
    byPid.reserve(records.size());
    for (const auto& record : records)
        byPid[record.pid] = &record;

    const auto classified = classify(records, caller, subreaperNames, [this](pid_t pid) { return proc_.executablePath(pid); });
    Json entries = Json::array();
    std::size_t zombies = 0;
    for (const auto& [pid, type] : classified) {
        const ProcRecord& record = *byPid.at(pid);
        if (type == helperprotocol::kTypeZombie)
            ++zombies;
        // The parent may have no record, for example when the ppid is 0 or the parent ended before
        // its read; its name is then "unknown".
        const auto parent = byPid.find(record.ppid);
        const auto arguments = proc_.arguments(pid, [this, pid](std::size_t count) {
            if (log_)
                log_->line("[HelperTool] WARNING: argc=" + std::to_string(count) + " for PID " + std::to_string(pid)
                           + " is invalid, capping to " + std::to_string(ProcFs::kMaxArguments));
        });
        Json entry = Json::object();
        entry[helperprotocol::kScanUid] = record.uid;
        entry[helperprotocol::kScanPid] = record.pid;
        entry[helperprotocol::kScanPpid] = record.ppid;
        entry[helperprotocol::kScanPgid] = record.pgid;
        entry[helperprotocol::kScanPname] = parent != byPid.end() ? parent->second->comm : "unknown";
        entry[helperprotocol::kScanName] = record.comm.empty() ? "unknown" : record.comm;
        // This is a fresh read, separate from the one used for classifying, so a process that has
        // ended since gets an empty path but keeps its entry and type.
        entry[helperprotocol::kScanPath] = proc_.executablePath(pid).value_or("");
        entry[helperprotocol::kScanArgs] = joined(arguments);
        entry[helperprotocol::kScanType] = type;
        entry[helperprotocol::kScanReason] = reasonFor(type);
        entry[helperprotocol::kScanStartTime] = record.startTime;
        entries.push_back(std::move(entry));
    }
    block += "Scan finished. Total items: " + std::to_string(entries.size()) + " (Zombies: " + std::to_string(zombies) + ")\n";
    // The text is gathered during the scan and logged in one call, so a scan that fails to list
    // the table leaves no block behind.
    if (log_)
        log_->block(block);
    return entries;
}

} // namespace orvo::helper
