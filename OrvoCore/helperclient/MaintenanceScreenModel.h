#pragma once

#include "helperclient/MaintenanceProcess.h"
#include "platform/Signal.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

class HelperToolClient;

// The state of the maintenance screen ("Deep Clean"): the last scan of every process, grouped by
// user into parent/child trees under the filter and the "Show System" rule, the selection, and the
// helper calls that scan and end processes. Main thread only; nothing is kept between screens.
class MaintenanceScreenModel {
public:
    enum class FilterMode { all, zombie, orphan };
    enum class ViewMode { tree, list };

    struct ProcessNode {
        MaintenanceProcess process;
        // Absent, not empty, when no child is shown, so the outline shows a leaf.
        std::optional<std::vector<ProcessNode>> children;
        bool operator==(const ProcessNode&) const = default;
    };

    struct UserGroup {
        std::uint32_t uid = 0;
        QString username;
        std::vector<ProcessNode> roots;
        bool operator==(const UserGroup&) const = default;
    };

    static QString rawValue(FilterMode mode);
    static QString rawValue(ViewMode mode);

    // Talks to the given client, else to HelperToolClient::shared() at each call.
    explicit MaintenanceScreenModel(HelperToolClient* client = nullptr);
    ~MaintenanceScreenModel();
    MaintenanceScreenModel(const MaintenanceScreenModel&) = delete;
    MaintenanceScreenModel& operator=(const MaintenanceScreenModel&) = delete;

    const std::vector<MaintenanceProcess>& processes() const { return processes_; }
    const std::set<std::int32_t>& selectedPids() const { return selectedPids_; }
    bool isScanning() const { return isScanning_; }
    bool isCleaning() const { return isCleaning_; }
    std::optional<std::int64_t> cleanedCount() const { return cleanedCount_; }
    const std::optional<QString>& error() const { return error_; }
    FilterMode filterMode() const { return filterMode_; }
    bool showSystemProcesses() const { return showSystemProcesses_; }
    const std::vector<UserGroup>& userGroups() const { return userGroups_; }
    ViewMode viewMode() const { return viewMode_; }

    // A change of either regroups the stored scan; the selection stays.
    void setFilterMode(FilterMode mode);
    void setShowSystemProcesses(bool show);
    void setViewMode(ViewMode mode);

    // The grouping of a scan under the current filter and "Show System"; the current user's group
    // first, then root's, then the rest by uid.
    std::vector<UserGroup> buildUserGroups(const std::vector<MaintenanceProcess>& processes) const;
    static std::set<std::int32_t> subtreePids(const ProcessNode& node);
    // Pre-order: each node, then its children.
    static std::vector<MaintenanceProcess> flattenNodes(const std::vector<ProcessNode>& nodes);
    // A group's shown processes by pid, for the list view.
    static std::vector<MaintenanceProcess> flatList(const UserGroup& group);
    void rebuildGroups();

    void startScan();
    void toggleSubtree(const ProcessNode& node);
    void toggleProcess(const MaintenanceProcess& process);
    void toggleGroup(const UserGroup& group);
    bool isGroupFullySelected(const UserGroup& group) const;
    void terminateSelected();
    void terminateGroup(std::int32_t pgid);
    void finish();

    // The user id whose group comes first; the real user id unless a test sets another.
    void setCurrentUid(std::uint32_t uid) { currentUid_ = uid; }

    // After every change of the state above.
    Signal<> changed;

private:
    struct Grouping;
    ProcessNode buildNode(const MaintenanceProcess& process, const Grouping& grouping) const;
    HelperToolClient& client() const;
    void toggleAll(const std::set<std::int32_t>& pids);

    QCoro::Task<void> runScan();
    QCoro::Task<void> runTerminateSelected();
    QCoro::Task<void> runTerminateGroup(std::int32_t pgid);

    HelperToolClient* client_;
    std::vector<MaintenanceProcess> processes_;
    std::set<std::int32_t> selectedPids_;
    bool isScanning_ = true;
    bool isCleaning_ = false;
    std::optional<std::int64_t> cleanedCount_;
    std::optional<QString> error_;
    FilterMode filterMode_ = FilterMode::all;
    bool showSystemProcesses_ = false;
    std::vector<UserGroup> userGroups_;
    ViewMode viewMode_ = ViewMode::tree;
    std::uint32_t currentUid_;
    // Helper calls outlive a closed screen; their results then go nowhere.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
