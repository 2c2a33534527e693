/*
 * Holds what the maintenance screen shows and runs the helper calls behind it. A successful scan
 * replaces processes_, is grouped into userGroups_ and selects the zombies, while a change of
 * filter only regroups the stored scan. The selection is a set of pids kept apart from the groups,
 * so a process hidden by the filter can still be selected and ended. Scanning and terminating set
 * a flag, emit changed and start a coroutine, which stores its result or error only after checking
 * that the model still exists.
 */
#include "helperclient/MaintenanceScreenModel.h"

#include "helperclient/HelperToolClient.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

namespace orvo {

namespace {

using ProcessType = MaintenanceProcess::ProcessType;

// Zombies and orphans of root do not count as system processes, so they stay visible while "Show
// System" is off.
bool isSystemProcess(const MaintenanceProcess& p)
{
    return p.uid == 0 && (p.type == ProcessType::running || p.type == ProcessType::parent);
}

// A lower rank is listed first, which puts the processes worth cleaning above the running ones.
int typeRank(ProcessType type)
{
    switch (type) {
    case ProcessType::zombie:
        return 0;
    case ProcessType::orphan:
        return 1;
    case ProcessType::parent:
        return 2;
    case ProcessType::running:
        return 3;
    }
    return 3;
}

// A process without a user id (-1) gets the key 4294967295, so such processes form a group of
// their own.
std::uint32_t groupKey(const MaintenanceProcess& p) { return std::uint32_t(p.uid); }

// Rethrows the stored exception to recover its type. The helper's own errors are caught before
// std::exception so that their localized text is used.
QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HelperToolError& e) {
        return e.localizedDescription();
    } catch (const HelperRemoteError& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// The maps and sets of one buildUserGroups() run.
struct MaintenanceScreenModel::Grouping {
    // Holds the children from the whole scan, hidden ones included; buildNode() picks out the
    // shown ones.
    std::map<std::int32_t, std::vector<MaintenanceProcess>> childrenByParent;
    std::set<std::int32_t> shown;
    // The shown pids of each user, which keep a tree from crossing into another user's group.
    std::map<std::uint32_t, std::set<std::int32_t>> groupPids;
};

QString MaintenanceScreenModel::rawValue(FilterMode mode)
{
    switch (mode) {
    case FilterMode::all:
        return QStringLiteral("All Processes");
    case FilterMode::zombie:
        return QStringLiteral("Zombies");
    case FilterMode::orphan:
        return QStringLiteral("Orphans");
    }
    return {};
}

QString MaintenanceScreenModel::rawValue(ViewMode mode)
{
    return mode == ViewMode::tree ? QStringLiteral("Tree View") : QStringLiteral("List View");
}

MaintenanceScreenModel::MaintenanceScreenModel(HelperToolClient* client) : client_(client), currentUid_(std::uint32_t(getuid())) {}

MaintenanceScreenModel::~MaintenanceScreenModel() { *alive_ = false; }

HelperToolClient& MaintenanceScreenModel::client() const { return client_ ? *client_ : HelperToolClient::shared(); }

void MaintenanceScreenModel::setFilterMode(FilterMode mode)
{
    if (mode == filterMode_)
        return;
    filterMode_ = mode;
    rebuildGroups();
}

void MaintenanceScreenModel::setShowSystemProcesses(bool show)
{
    if (show == showSystemProcesses_)
        return;
    showSystemProcesses_ = show;
    rebuildGroups();
}

void MaintenanceScreenModel::setViewMode(ViewMode mode)
{
    if (mode == viewMode_)
        return;
    viewMode_ = mode;
    // Tree and list are both made from the same groups, so nothing has to be regrouped.
    changed.emit();
}

std::vector<MaintenanceScreenModel::UserGroup> MaintenanceScreenModel::buildUserGroups(const std::vector<MaintenanceProcess>& input) const
{
    // Sorting once by pid gives the child lists and the per-user lists below their order. byPid
    // points into this vector, so it must not change after that map is filled.
    std::vector<MaintenanceProcess> sorted = input;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });

    Grouping grouping;
    std::map<std::int32_t, const MaintenanceProcess*> byPid;
    for (const auto& p : sorted) {
        grouping.childrenByParent[p.ppid].push_back(p);
        byPid[p.pid] = &p;
    }

    for (const auto& p : sorted) {
        const bool systemAllowed = showSystemProcesses_ || !isSystemProcess(p);
        const bool typeAllowed = filterMode_ == FilterMode::all || (filterMode_ == FilterMode::zombie && p.type == ProcessType::zombie)
            || (filterMode_ == FilterMode::orphan && p.type == ProcessType::orphan);
        if (systemAllowed && typeAllowed)
            grouping.shown.insert(p.pid);
    }

    // Adds the ancestors of each match, even those the filter or "Show System" hides, so that a
    // match keeps its place in the tree. With the zombie filter, zombie 300 under 200 under 100
    // under 1 turns {300} into {100, 200, 300}; the walk stops before pid 1. With nothing filtered
    // out, every process is in the set already.
    if (filterMode_ != FilterMode::all || !showSystemProcesses_) {
        // A copy, because the loop inserts into shown and only the original matches should start a
        // walk.
        const std::set<std::int32_t> firstPart = grouping.shown;
        for (const std::int32_t pid : firstPart) {
            const auto self = byPid.find(pid);
            if (self == byPid.end())
                continue;
            // A scan has no parent cycles; one seen anyway ends the walk instead of looping.
            std::set<std::int32_t> walked{pid};
            std::int32_t parent = self->second->ppid;
            while (parent >= 2 && walked.insert(parent).second) {
                const auto it = byPid.find(parent);
                if (it == byPid.end())
                    break;
                grouping.shown.insert(parent);
                parent = it->second->ppid;
            }
        }
    }

    std::map<std::uint32_t, std::vector<MaintenanceProcess>> byUser;
    for (const auto& p : sorted)
        if (grouping.shown.count(p.pid))
            byUser[groupKey(p)].push_back(p);
    for (const auto& [uid, list] : byUser)
        for (const auto& p : list)
            grouping.groupPids[uid].insert(p.pid);

    std::vector<UserGroup> groups;
    for (const auto& [uid, list] : byUser) {
        const auto& pids = grouping.groupPids[uid];
        std::vector<ProcessNode> roots;
        for (const auto& p : list) {
            // A process whose parent is hidden or belongs to another user becomes a root: pid 500
            // of user 1000, started by pid 400 of root, heads its own tree in the group of user
            // 1000.
            const bool parentHere = p.ppid >= 2 && grouping.shown.count(p.ppid) && pids.count(p.ppid) && p.ppid != p.pid;
            if (!parentHere)
                roots.push_back(buildNode(p, grouping));
        }
        // Only a parent cycle leaves a group without a root, such as 10 and 11 naming each other
        // as parent.
        if (roots.empty())
            continue;
        // Only the roots are ranked by type; children below them stay in pid order. Zombie 900
        // comes before running process 20.
        std::stable_sort(roots.begin(), roots.end(), [](const ProcessNode& a, const ProcessNode& b) {
            const int ra = typeRank(a.process.type);
            const int rb = typeRank(b.process.type);
            return ra != rb ? ra < rb : a.process.pid < b.process.pid;
        });
        groups.push_back({uid, MaintenanceProcess::username(std::int32_t(uid)), std::move(roots)});
    }

    const std::uint32_t me = currentUid_;
    // For user 1000, the ids 0, 33, 1000 and 1001 are ordered 1000, 0, 33, 1001. The test for
    // equal ids must stay first: a sort needs a comparison that is false for an element against
    // itself.
    std::stable_sort(groups.begin(), groups.end(), [me](const UserGroup& a, const UserGroup& b) {
        if (a.uid == b.uid)
            return false;
        if (a.uid == me)
            return true;
        if (b.uid == me)
            return false;
        if (a.uid == 0)
            return true;
        if (b.uid == 0)
            return false;
        return a.uid < b.uid;
    });
    return groups;
}

MaintenanceScreenModel::ProcessNode MaintenanceScreenModel::buildNode(const MaintenanceProcess& process, const Grouping& grouping) const
{
    // Iterative, with each node's own ancestors remembered, so a malformed scan that links a pid to
    // itself below a root cannot recurse forever.
    const auto kids = [&](const MaintenanceProcess& p, const std::set<std::int32_t>& path) {
        std::vector<MaintenanceProcess> kept;
        const auto it = grouping.childrenByParent.find(p.pid);
        if (it == grouping.childrenByParent.end())
            return kept;
        // Looks up the parent's group, so a child run by another user is left out here and appears
        // as a root in its own user's group.
        const auto group = grouping.groupPids.find(groupKey(p));
        for (const auto& child : it->second)
            if (grouping.shown.count(child.pid) && group != grouping.groupPids.end() && group->second.count(child.pid) && !path.count(child.pid))
                kept.push_back(child);
        return kept;
    };
    // A std::function, because the lambda calls itself by name. The path is passed by value, so
    // each branch knows only its own ancestors and not the pids of its siblings' trees.
    const std::function<ProcessNode(const MaintenanceProcess&, std::set<std::int32_t>)> build =
        [&](const MaintenanceProcess& p, std::set<std::int32_t> path) -> ProcessNode {
        path.insert(p.pid);
        ProcessNode node{p, std::nullopt};
        auto children = kids(p, path);
        if (!children.empty()) {
            node.children.emplace();
            for (const auto& child : children)
                node.children->push_back(build(child, path));
        }
        return node;
    };
    return build(process, {});
}

// Nodes hold only shown processes, so children hidden by the filter are not part of the result,
// and toggling a subtree does not select them.
std::set<std::int32_t> MaintenanceScreenModel::subtreePids(const ProcessNode& node)
{
    std::set<std::int32_t> pids{node.process.pid};
    if (node.children)
        for (const auto& child : *node.children)
            pids.merge(subtreePids(child));
    return pids;
}

std::vector<MaintenanceProcess> MaintenanceScreenModel::flattenNodes(const std::vector<ProcessNode>& nodes)
{
    std::vector<MaintenanceProcess> out;
    for (const auto& node : nodes) {
        out.push_back(node.process);
        if (node.children) {
            auto below = flattenNodes(*node.children);
            out.insert(out.end(), below.begin(), below.end());
        }
    }
    return out;
}

std::vector<MaintenanceProcess> MaintenanceScreenModel::flatList(const UserGroup& group)
{
    auto list = flattenNodes(group.roots);
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return list;
}

void MaintenanceScreenModel::rebuildGroups()
{
    userGroups_ = buildUserGroups(processes_);
    changed.emit();
}

// Selects all the pids unless every one is selected already, and only then deselects them. With
// {5} selected, toggling {5, 6} gives {5, 6}, and toggling again gives the empty set.
// std::includes needs sorted ranges, which std::set provides.
void MaintenanceScreenModel::toggleAll(const std::set<std::int32_t>& pids)
{
    const bool allSelected = std::includes(selectedPids_.begin(), selectedPids_.end(), pids.begin(), pids.end());
    for (const auto pid : pids) {
        if (allSelected)
            selectedPids_.erase(pid);
        else
            selectedPids_.insert(pid);
    }
    changed.emit();
}

void MaintenanceScreenModel::toggleSubtree(const ProcessNode& node) { toggleAll(subtreePids(node)); }

void MaintenanceScreenModel::toggleProcess(const MaintenanceProcess& process)
{
    // erase() returns 0 when the pid was not selected, and only then is it inserted.
    if (!selectedPids_.erase(process.pid))
        selectedPids_.insert(process.pid);
    changed.emit();
}

void MaintenanceScreenModel::toggleGroup(const UserGroup& group)
{
    std::set<std::int32_t> pids;
    for (const auto& root : group.roots)
        pids.merge(subtreePids(root));
    toggleAll(pids);
}

bool MaintenanceScreenModel::isGroupFullySelected(const UserGroup& group) const
{
    for (const auto& root : group.roots)
        for (const auto pid : subtreePids(root))
            if (!selectedPids_.count(pid))
                return false;
    return true;
}

// The flag is set before the coroutine starts, because a QCoro task runs at once and clears the
// flag when it ends. It carries on although the returned task is dropped here.
void MaintenanceScreenModel::startScan()
{
    isScanning_ = true;
    error_.reset();
    changed.emit();
    runScan();
}

QCoro::Task<void> MaintenanceScreenModel::runScan()
{
    // A copy in the coroutine's own frame, still readable when the model is gone. After an await,
    // no member may be touched before this flag is checked.
    auto alive = alive_;
    std::exception_ptr failure;
    std::vector<MaintenanceProcess> result;
    try {
        result = co_await client().scanSystemProcesses();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure) {
        // After a failed scan the previous processes, groups and selection stay as they were.
        error_ = describe(failure);
    } else {
        processes_ = std::move(result);
        userGroups_ = buildUserGroups(processes_);
        // The old pids may have ended or been reused since, so the selection starts afresh.
        // Zombies are selected from the whole scan, whatever the filter shows.
        selectedPids_.clear();
        for (const auto& p : processes_)
            if (p.type == ProcessType::zombie)
                selectedPids_.insert(p.pid);
    }
    isScanning_ = false;
    changed.emit();
}

void MaintenanceScreenModel::terminateSelected()
{
    isCleaning_ = true;
    changed.emit();
    runTerminateSelected();
}

QCoro::Task<void> MaintenanceScreenModel::runTerminateSelected()
{
    auto alive = alive_;
    // Each pid goes with what the scan knew of it (its start time), so a reused pid is spared.
    std::vector<MaintenanceProcess> targets;
    const std::set<std::int32_t> sent = selectedPids_;
    for (const auto pid : sent) {
        const auto it = std::find_if(processes_.begin(), processes_.end(), [pid](const auto& p) { return p.pid == pid; });
        // A selected pid that the stored scan lacks is sent with the pid alone and no start time.
        // The targets are copies, so a scan that replaces processes_ during the wait does not
        // affect them.
        MaintenanceProcess target;
        if (it != processes_.end())
            target = *it;
        target.pid = pid;
        targets.push_back(target);
    }
    std::exception_ptr failure;
    std::int64_t gone = 0;
    try {
        auto terminate = client().terminateProcesses(targets); // made apart from the co_await, for g++ 12
        co_await std::move(terminate);
        // The helper counts signals sent; what the user wants to know is how many are gone, and
        // only a new scan tells (a zombie, for one, outlives its signal).
        const auto after = co_await client().scanSystemProcesses();
        for (const auto& target : targets) {
            // Pid 4242 with start time 100 counts as gone if the new scan shows 4242 with start
            // time 250, since that is another process. If either start time is unknown, the same
            // pid counts as still there, so the count is not inflated.
            const bool stillThere = std::any_of(after.begin(), after.end(), [&](const MaintenanceProcess& p) {
                return p.pid == target.pid && (!p.startTime || !target.startTime || p.startTime == target.startTime);
            });
            if (!stillThere)
                ++gone;
        }
    } catch (...) {
        // This can also be a failure of the second scan, after the signals were requested. No
        // count is stored then, and the selection is kept.
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    isCleaning_ = false;
    if (failure) {
        error_ = describe(failure);
    } else {
        // The new scan served only for counting: processes_ and the groups keep the old one until
        // finish() or another scan replaces them.
        cleanedCount_ = gone;
        selectedPids_.clear();
    }
    changed.emit();
}

void MaintenanceScreenModel::terminateGroup(std::int32_t pgid)
{
    isCleaning_ = true;
    changed.emit();
    runTerminateGroup(pgid);
}

QCoro::Task<void> MaintenanceScreenModel::runTerminateGroup(std::int32_t pgid)
{
    auto alive = alive_;
    std::exception_ptr failure;
    try {
        // Made apart from the co_await: g++ 12 mishandles temporaries in its operand.
        auto terminate = client().terminateProcessGroups(std::vector<std::int32_t>(1, pgid));
        co_await std::move(terminate);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    isCleaning_ = false;
    if (failure) {
        error_ = describe(failure);
        changed.emit();
        co_return;
    }
    // Emits changed itself, which also announces the cleared isCleaning_. Ending a group sets no
    // cleaned count; the new scan shows the result.
    startScan();
}

void MaintenanceScreenModel::finish()
{
    // Cleared before the scan starts, so that the signal from startScan() announces both changes
    // together.
    cleanedCount_.reset();
    startScan();
}

} // namespace orvo
