#pragma once

#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "platform/VolumeMounts.h"
#include "vocabulary/ActivityHistoryEvent.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QFileSystemWatcher;

namespace orvo {

class UserDefaults;
class Workspace;

// Ejects installer disk images once what they carry is installed. An installer volume is a
// read-only mounted disk image (a loop device) with application images (".AppImage" files) in its
// top folder or one folder down; one counts as installed when the applications folder
// (~/Applications) holds a copy of the same file name or the same name. With the user's
// "autoEjectInstallers" setting on, such a volume is detached 15 s later, again 15 s later while an
// application still runs from it, and 20 s after a failed detach; each outcome is recorded once per
// mount. Main thread.
class VolumeCleanupManager {
public:
    struct AppMetadata {
        QString name;
        QString bundleId;
        QString version;
        QString url; // path of the application image
        bool operator==(const AppMetadata&) const = default;
    };
    struct VolumeInfo {
        QString name;
        QString mountPath;
        std::vector<AppMetadata> containedApps;
        MountedVolume volume;
        bool operator==(const VolumeInfo&) const = default;
    };

    static constexpr const char* kAutoEjectInstallersKey = "autoEjectInstallers";
    double autoEjectDelay = 15;
    double cleanupRetryDelayWhenBusy = 15;
    double cleanupRetryDelayAfterDetachFailure = 20;
    std::vector<double> cleanupRetryDelays{1, 3, 8};

    struct Dependencies {
        std::shared_ptr<VolumeMounts> mounts;   // nullptr: handed in later by useMounts()
        Workspace* workspace = nullptr;          // nullptr: Workspace::shared()
        std::shared_ptr<UserDefaults> defaults;  // nullptr: UserDefaults::standard()
        QString applicationsFolder;              // empty: ~/Applications
    };

    static VolumeCleanupManager& shared();
    explicit VolumeCleanupManager(Dependencies dependencies);
    ~VolumeCleanupManager();
    VolumeCleanupManager(const VolumeCleanupManager&) = delete;
    VolumeCleanupManager& operator=(const VolumeCleanupManager&) = delete;

    // Where mounts and unmounts come from, for the shared manager (the running program hands in
    // UDisks2 on the system bus, tests a fake); taken only before monitoring starts.
    void useMounts(std::shared_ptr<VolumeMounts> mounts);
    // Starts once: follows mounts and unmounts and the applications folder, and looks at the
    // volumes already mounted. Without mounts to follow it does nothing.
    void startMonitoring();
    bool isMonitoring() const { return started_; }

    bool autoEjectInstallers() const;
    void setAutoEjectInstallers(bool on);

    const std::map<QString, VolumeInfo>& mountedInstallers() const { return mountedInstallers_; }
    Signal<const std::map<QString, VolumeInfo>&> mountedInstallersChanged;

    std::function<void(const ActivityHistoryEvent&)> activityHistoryRecorder;
    // Whether the user wants the "Installer Ejected" notification; absent means yes.
    std::function<bool()> notifyInstallerEjected;

    // The rules, open for tests.
    std::optional<VolumeInfo> inspectVolume(const MountedVolume& volume) const;
    static std::vector<AppMetadata> scanApplications(const QString& folder);
    static std::optional<AppMetadata> readAppMetadata(const QString& path);
    std::optional<QString> installedCopyURL(const AppMetadata& app) const;
    const QString& applicationsFolder() const { return applicationsFolder_; }

private:
    struct FollowUp {
        VolumeInfo info;
        double delay;
        QString reason;
    };

    void handleVolumeMounted(const MountedVolume& volume);
    void handleVolumeUnmounted(const QString& mountPath);
    void scheduleInstalledStateRefresh();
    void reevaluateMountedInstallers();
    void evaluateCleanup(const VolumeInfo& info, const QString& url);
    std::optional<QString> searchApplicationsFolder(const AppMetadata& app) const;
    static bool isInstalledCopy(const QString& candidate, const AppMetadata& app);
    static bool isValidAppBundle(const QString& path);
    void markReadyToEject(const QString& url, const VolumeInfo& info);
    void scheduleAutoEject(const QString& url, const VolumeInfo& info, double delay, const std::optional<QString>& reason);
    void performAutoEject(const QString& url);
    void finishCleanup(const QString& url, std::optional<FollowUp> followUp);
    void recordActivity(ActivityHistoryEvent::Action action, ActivityHistoryEvent::Outcome outcome, ActivityHistoryEvent::ReasonCode reasonCode,
                        const VolumeInfo& info, const QString& url);
    void postEjectedNotification(const QString& title, const QString& body);
    void startApplicationsWatcher();
    void setMountedInstallers(std::map<QString, VolumeInfo> installers);
    Workspace& workspace() const;

    std::shared_ptr<VolumeMounts> mounts_;
    Workspace* workspace_;
    std::shared_ptr<UserDefaults> defaults_;
    QString applicationsFolder_;
    bool started_ = false;
    std::vector<Subscription> bag_;
    std::set<QString> cleanupInFlightVolumes_;
    std::map<QString, ScheduledWork> pendingCleanupTasks_;
    std::map<QString, std::set<ActivityHistoryEvent::Action>> recordedActivityOutcomes_;
    std::vector<ScheduledWork> scheduledCleanupTask_;
    std::map<QString, VolumeInfo> mountedInstallers_;
    std::unique_ptr<QFileSystemWatcher> dirSource_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
