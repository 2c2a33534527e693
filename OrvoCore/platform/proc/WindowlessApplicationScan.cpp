/*
 * Walks the process table and reports processes launched as an application that belong to this
 * user and login session and whose DISPLAY is unset or ours. Where the table can list instances, a
 * walk compares them with the previous one and judges only processes that are new or whose parent
 * changed; otherwise it judges a whole snapshot. Both ways use the same test, which caches
 * identity, session and display by pid and start time. A walk ends by dropping the cached facts of
 * processes it did not find.
 */
#include "platform/proc/WindowlessApplicationScan.h"

#include "platform/Logging.h"

#include <algorithm>

#include <unistd.h>

namespace orvo {

WindowlessApplicationScan::WindowlessApplicationScan(Options options)
    : options_(std::move(options)), table_(options_.table ? *options_.table : ProcessTable::shared())
{
    // The fallback captures this to reach table_, so it holds only while this object stays in
    // place.
    if (!options_.loginSession)
        options_.loginSession = [this](pid_t pid) { return loginSession(table_, pid); };
}

// Reads only the processes the last walk did not see: one seen then, under the same instance, has
// been judged, unless its parent has gone since (an orphan of an application may be one now).
void WindowlessApplicationScan::scan(
    const std::function<bool(pid_t)>& known,
    const std::function<void(const ProcessStat&, const std::optional<ApplicationIdentity>&)>& found)
{
    const auto instances = ProcessListingScope::instances(table_);
    if (!instances) {
        // seenProcesses_ is left as it was: the next walk that gets instances compares with the
        // last one that had them.
        scanWholeTable(known, found);
        return;
    }
    const auto instanceOf = [&](pid_t pid) { return listedInstance(*instances, pid); };
    std::unordered_map<pid_t, SeenProcess> seen;
    seen.reserve(instances->size());
    for (const ProcessTable::Instance& instance : *instances) {
        // Say pid 500 was seen under parent 400. When 400 ends, the lookup no longer gives the
        // stored parent instance, so 500 is judged again although it has not changed itself.
        if (const auto old = seenProcesses_.find(instance.pid); old != seenProcesses_.end()
            && old->second.instance == instance.id && old->second.parentInstance == instanceOf(old->second.ppid)) {
            seen.emplace(instance.pid, old->second);
            continue;
        }
        // A process that ended since the listing is left out of seen, so it counts as new if a
        // later walk lists it.
        const auto s = table_.stat(instance.pid);
        if (!s)
            continue;
        // Recorded before known() and the test: a process skipped or rejected here is not judged
        // again by later walks while its own and its parent's instance stay the same.
        seen.emplace(instance.pid, SeenProcess{instance.id, s->ppid, instanceOf(s->ppid), s->startTime});
        if (known(s->pid))
            continue;
        // Declared outside the lambda because the lambda returns a pointer into it, which the test
        // still uses after the call.
        std::optional<ProcessStat> parent;
        const auto parentOf = [&]() -> const ProcessStat* {
            parent = table_.stat(s->ppid);
            return parent ? &*parent : nullptr;
        };
        if (isWindowlessApplication(*s, parentOf))
            found(*s, launchedIdentity(*s));
    }
    // Must come before the cleanup, whose predicate looks processes up in seenProcesses_.
    // Comparing start times there also drops the facts of an earlier process that had the same
    // pid.
    seenProcesses_ = std::move(seen);
    forgetProcessesOtherThan([&](pid_t pid, std::uint64_t startTime) {
        const auto it = seenProcesses_.find(pid);
        return it != seenProcesses_.end() && it->second.startTime == startTime;
    });
}

void WindowlessApplicationScan::forgetProcessesOtherThan(const std::function<bool(pid_t, std::uint64_t)>& lives)
{
    const auto gone = [&](const auto& entry) { return !lives(entry.first.first, entry.first.second); };
    std::erase_if(launchedCache_, gone);
    std::erase_if(factsCache_, gone);
}

// Without instances to tell processes apart, every process is read at every walk.
void WindowlessApplicationScan::scanWholeTable(
    const std::function<bool(pid_t)>& known,
    const std::function<void(const ProcessStat&, const std::optional<ApplicationIdentity>&)>& found)
{
    auto snapshot = table_.snapshot();
    // find below is a binary search and needs the snapshot in pid order.
    const auto byPid = [](const ProcessStat& a, const ProcessStat& b) { return a.pid < b.pid; };
    if (!std::is_sorted(snapshot.begin(), snapshot.end(), byPid))
        std::sort(snapshot.begin(), snapshot.end(), byPid);
    const auto find = [&](pid_t pid) -> const ProcessStat* {
        const auto it = std::lower_bound(snapshot.begin(), snapshot.end(), pid,
                                         [](const ProcessStat& s, pid_t p) { return s.pid < p; });
        return it != snapshot.end() && it->pid == pid ? &*it : nullptr;
    };
    for (const ProcessStat& s : snapshot) {
        if (known(s.pid))
            continue;
        if (isWindowlessApplication(s, [&] { return find(s.ppid); }))
            found(s, launchedIdentity(s));
    }
    forgetProcessesOtherThan([&](pid_t pid, std::uint64_t startTime) {
        const ProcessStat* s = find(pid);
        return s && s->startTime == startTime;
    });
}

const std::optional<ApplicationIdentity>& WindowlessApplicationScan::launchedIdentity(const ProcessStat& stat)
{
    const LaunchKey key{stat.pid, stat.startTime};
    if (auto it = launchedCache_.find(key); it != launchedCache_.end())
        return it->second;
    // An empty identity is cached as well, so identifyLaunched runs once per cached process.
    // Inserting into a std::map leaves references to other entries valid, which lets the test hold
    // one identity while it fetches the parent's.
    return launchedCache_.emplace(key, options_.identifyLaunched(stat.pid)).first->second;
}

const std::optional<QString>& WindowlessApplicationScan::ourSession()
{
    if (!ownSession_) {
        // The outer optional says whether the question was asked, the inner one whether it had an
        // answer, so a missing session is remembered too and logged once.
        ownSession_ = options_.loginSession(::getpid());
        if (!*ownSession_)
            qCInfo(log::workspace(), "this program is in no login session that can be told (no session scope in its "
                                     "cgroup, no audit session id): processes without a window on this display are "
                                     "not listed");
    }
    return *ownSession_;
}

WindowlessApplicationScan::DisplayFact WindowlessApplicationScan::displayOf(const ProcessStat& stat)
{
    // Each outcome is kept, unknown included, so the environment is not read again while the entry
    // lives.
    ProcessFacts& facts = factsCache_[{stat.pid, stat.startTime}];
    if (!facts.display) {
        static const QString display = QStringLiteral("DISPLAY");
        const auto values = table_.environmentValues(stat.pid, {display});
        if (!values)
            facts.display = DisplayFact::unknown;
        else if (const auto it = values->find(display); it == values->end())
            facts.display = DisplayFact::unset;
        else
            facts.display = options_.isOurDisplay(it->second) ? DisplayFact::ours : DisplayFact::other;
    }
    return *facts.display;
}

bool WindowlessApplicationScan::isWindowlessApplication(const ProcessStat& s,
                                                        const std::function<const ProcessStat*()>& parentOf)
{
    const uid_t uid = ::getuid();
    // Kernel threads, other users' processes and the dead.
    if (s.pid <= 2 || s.ppid == 2 || s.uid != uid || s.isZombie())
        return false;
    // The same user may be logged in elsewhere, on another display or with no display at all;
    // without a session of our own to compare with, nothing is read of the process.
    const auto& ours = ourSession();
    if (!ours)
        return false;
    const auto& identity = launchedIdentity(s);
    if (!identity)
        return false;
    // A helper process of an application shares its launch identity with its parent.
    if (const ProcessStat* parent = parentOf(); parent && parent->uid == uid) {
        // If 700 and its parent 600 both carry the same desktop id, 700 is refused and only 600
        // can be reported. A parent with another id or none, such as a launcher, rules nothing
        // out.
        const auto& parentIdentity = launchedIdentity(*parent);
        if (parentIdentity && parentIdentity->desktopId == identity->desktopId)
            return false;
    }
    ProcessFacts& facts = factsCache_[{s.pid, s.startTime}];
    if (!facts.session)
        facts.session = options_.loginSession(s.pid);
    // ours holds a value here, so a process whose session could not be told compares unequal and
    // is refused.
    if (*facts.session != ours)
        return false;
    // Comes last because it may need the process's environment. An unreadable environment is
    // refused just like another display.
    const DisplayFact display = displayOf(s);
    return display == DisplayFact::unset || display == DisplayFact::ours;
}

} // namespace orvo
