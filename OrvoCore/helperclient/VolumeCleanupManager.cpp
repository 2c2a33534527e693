/*
 * Follows mounted volumes, picks out the disk images that carry application images, and detaches
 * one once a copy of its application sits in the applications folder. A mount or a change in that
 * folder starts a ladder of evaluations; an evaluation that finds an installed copy queues a
 * delayed eject, which checks the state again before it detaches. Busy volumes and failed detaches
 * go back into the queue through finishCleanup(). The maps and sets of per-volume state share one
 * key, the mount path, and an unmount clears them. Delayed work and the detach coroutine hold a
 * shared flag that tells them whether the manager still exists.
 */
#include "helperclient/VolumeCleanupManager.h"

#include "helperclient/VersionComparison.h"
#include "platform/StringTables.h"
#include "platform/HelperLogging.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRegularExpression>
#include <QUuid>

namespace orvo {

namespace {

using Action = ActivityHistoryEvent::Action;
using Outcome = ActivityHistoryEvent::Outcome;
using ReasonCode = ActivityHistoryEvent::ReasonCode;

// The suffix is the part after the last dot, so "Foo-1.2.appimage" qualifies in any letter case.
// The test reads the name alone; a folder named this way passes here and is turned down by
// readAppMetadata().
bool isApplicationImage(const QFileInfo& info) { return info.suffix().compare(QLatin1String("AppImage"), Qt::CaseInsensitive) == 0; }

// Whether a path lies on the volume: the mount point itself or below it, not a sibling whose name
// only begins the same way.
bool isOnVolume(const QString& path, const QString& mountPath)
{
    // A mount path that already ends in a slash is used as it is, since a doubled slash would
    // match no path below it. For "/media/foo" the prefix is "/media/foo/", which rejects
    // "/media/foobar/x".
    const QString prefix = mountPath.endsWith(QLatin1Char('/')) ? mountPath : mountPath + QLatin1Char('/');
    return path == mountPath || path.startsWith(prefix);
}

// For log texts only: fractions are cut off and anything below one second reads as 1, so 0.4 gives
// "1" and 2.9 gives "2".
QString secondsText(double delay) { return QString::number(delay < 1 ? 1 : qint64(delay)); }

} // namespace

VolumeCleanupManager& VolumeCleanupManager::shared()
{
    // Built at the first call with no mounts object, so startMonitoring() on it only logs and
    // returns until useMounts() has supplied one.
    static VolumeCleanupManager manager({nullptr, nullptr, nullptr, {}});
    return manager;
}

// Only stores what it is given; nothing is subscribed or scheduled until startMonitoring(). An
// empty applications folder is replaced here, so later code can use the member without checking.
VolumeCleanupManager::VolumeCleanupManager(Dependencies dependencies)
    : mounts_(std::move(dependencies.mounts)),
      workspace_(dependencies.workspace),
      defaults_(std::move(dependencies.defaults)),
      applicationsFolder_(dependencies.applicationsFolder.isEmpty() ? QDir::homePath() + QStringLiteral("/Applications")
                                                                      : dependencies.applicationsFolder)
{
}

// The flag goes down before anything is cancelled. Callbacks and the detach coroutine own a share
// of it, so they can still read it after the manager is gone and then leave the object alone.
VolumeCleanupManager::~VolumeCleanupManager()
{
    *alive_ = false;
    for (auto& [url, task] : pendingCleanupTasks_)
        task.cancel();
    for (auto& task : scheduledCleanupTask_)
        task.cancel();
}

Workspace& VolumeCleanupManager::workspace() const { return workspace_ ? *workspace_ : Workspace::shared(); }

bool VolumeCleanupManager::autoEjectInstallers() const
{
    // Read anew at each call, so a change of the setting takes effect at the next check, even for
    // an eject already waiting. A setting never stored counts as off.
    const auto defaults = defaults_ ? defaults_ : UserDefaults::standard();
    return defaults->boolean(QString::fromLatin1(kAutoEjectInstallersKey)).value_or(false);
}

void VolumeCleanupManager::setAutoEjectInstallers(bool on)
{
    const auto defaults = defaults_ ? defaults_ : UserDefaults::standard();
    defaults->setBool(QString::fromLatin1(kAutoEjectInstallersKey), on);
}

void VolumeCleanupManager::useMounts(std::shared_ptr<VolumeMounts> mounts)
{
    // Once monitoring has started, the subscriptions belong to the current object; swapping it
    // would leave the manager listening to one object and detaching through another.
    if (!started_)
        mounts_ = std::move(mounts);
}

void VolumeCleanupManager::startMonitoring()
{
    // A second run would subscribe again and handle each mount twice.
    if (started_)
        return;
    // Returns before started_ is set, so a later call can still start monitoring after
    // useMounts().
    if (!mounts_) {
        qCWarning(log::volumeCleanup) << "no disk service: installer volumes are not followed";
        return;
    }
    started_ = true;
    // The handlers are connected before mounts_->start() at the end, so that whatever it reports
    // while starting already finds them.
    bag_.push_back(mounts_->didMount.subscribe([this](const MountedVolume& volume) { handleVolumeMounted(volume); }));
    bag_.push_back(mounts_->didUnmount.subscribe([this](const QString& path) { handleVolumeUnmounted(path); }));
    // The volumes mounted before we looked.
    bag_.push_back(mounts_->didLoad.subscribe([this] {
        // Goes through the same path as a fresh mount. A volume reported both ways just replaces
        // its own entry, because the map is keyed by mount path.
        for (const auto& volume : mounts_->mountedVolumes())
            handleVolumeMounted(volume);
    }));
    startApplicationsWatcher();
    mounts_->start();
}

void VolumeCleanupManager::setMountedInstallers(std::map<QString, VolumeInfo> installers)
{
    // The one place that replaces the map, so each replacement is followed by the signal. Callers
    // copy the map, change the copy and hand it in whole.
    mountedInstallers_ = std::move(installers);
    mountedInstallersChanged.emit(mountedInstallers_);
}

void VolumeCleanupManager::handleVolumeMounted(const MountedVolume& volume)
{
    const auto info = inspectVolume(volume);
    if (!info)
        return;
    qCInfo(log::volumeCleanup).noquote() << QStringLiteral("💿 Detected installer volume: ") + info->name + QStringLiteral(" at ") + volume.mountPath;
    auto installers = mountedInstallers_;
    installers[volume.mountPath] = *info;
    setMountedInstallers(std::move(installers));
    // Needed here because the application may have been installed before the image was mounted, in
    // which case no folder change would start an evaluation.
    scheduleInstalledStateRefresh();
}

std::optional<VolumeCleanupManager::VolumeInfo> VolumeCleanupManager::inspectVolume(const MountedVolume& volume) const
{
    // Only disk images: a read-only USB stick or optical disc is no installer left behind.
    if (!volume.readOnly || !volume.isDiskImage || volume.name.isEmpty())
        return std::nullopt;
    // Tested before the folder scan, so the root file system and mounts under these prefixes are
    // never searched for installers.
    if (volume.mountPath == QLatin1String("/") || volume.mountPath.startsWith(QLatin1String("/usr")) || volume.mountPath.startsWith(QLatin1String("/boot")))
        return std::nullopt;
    // An image without application images in the searched levels is no installer and never enters
    // the map.
    auto apps = scanApplications(volume.mountPath);
    if (apps.empty())
        return std::nullopt;
    return VolumeInfo{volume.name, volume.mountPath, std::move(apps), volume};
}

std::vector<VolumeCleanupManager::AppMetadata> VolumeCleanupManager::scanApplications(const QString& folder)
{
    std::vector<AppMetadata> apps;
    const auto entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
    // Linked folders are skipped because they can lead off the volume. A folder whose own name
    // ends in ".AppImage" takes the first branch, gets no metadata and is not searched further.
    for (const QFileInfo& entry : entries) {
        if (isApplicationImage(entry)) {
            if (auto app = readAppMetadata(entry.filePath()))
                apps.push_back(*app);
        } else if (entry.isDir() && !entry.isSymLink()) {
            // One folder down, no deeper.
            for (const QFileInfo& inner : QDir(entry.filePath()).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort))
                if (isApplicationImage(inner))
                    if (auto app = readAppMetadata(inner.filePath()))
                        apps.push_back(*app);
        }
    }
    return apps;
}

std::optional<VolumeCleanupManager::AppMetadata> VolumeCleanupManager::readAppMetadata(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    // "Name-1.2.3-x86_64.AppImage": the name, then the version where the file name gives one.
    static const QRegularExpression pattern(QStringLiteral("^(.+?)[-_ ]v?(\\d+(?:\\.\\d+)*)(?:[-_ .].*)?$"));
    // Only the last suffix is removed, so the dots of the version survive:
    // "Foo-1.2.3-x86_64.AppImage" becomes "Foo-1.2.3-x86_64", from which the pattern takes the
    // name "Foo" and the version "1.2.3".
    const QString base = info.completeBaseName();
    // These values stand when the pattern finds no version: "Foo.AppImage" keeps the name "Foo"
    // with version "0.0.0". The identifier stays empty.
    AppMetadata app{base, QString(), QStringLiteral("0.0.0"), info.absoluteFilePath()};
    if (const auto match = pattern.match(base); match.hasMatch()) {
        app.name = match.captured(1);
        app.version = match.captured(2);
    }
    return app;
}

void VolumeCleanupManager::scheduleInstalledStateRefresh()
{
    // Dropping the earlier ladder first is what makes the newest trigger restart the waiting
    // times.
    for (auto& task : scheduledCleanupTask_)
        task.cancel();
    scheduledCleanupTask_.clear();
    // A burst of triggers gives one ladder of evaluations after the last of them.
    double at = 0;
    auto alive = alive_;
    // The waits add up: 1, 3 and 8 give evaluations 1, 4 and 12 seconds after the trigger. The
    // later ones can catch a copy that was still empty or not yet executable at the first.
    for (const double wait : cleanupRetryDelays) {
        at += wait;
        scheduledCleanupTask_.push_back(Scheduler::main().after(at, [this, alive] {
            if (*alive)
                reevaluateMountedInstallers();
        }));
    }
}

void VolumeCleanupManager::reevaluateMountedInstallers()
{
    // Works on a copy, so a replacement of the map during the loop cannot invalidate the
    // iteration.
    const auto snapshot = mountedInstallers_;
    for (const auto& [url, info] : snapshot)
        evaluateCleanup(info, url);
}

void VolumeCleanupManager::evaluateCleanup(const VolumeInfo& info, const QString& url)
{
    // One installed application is enough: an image with three of them is ready as soon as a copy
    // of any one is found, and the rest are not looked up.
    for (const auto& app : info.containedApps) {
        if (installedCopyURL(app)) {
            markReadyToEject(url, info);
            return;
        }
    }
}

std::optional<QString> VolumeCleanupManager::installedCopyURL(const AppMetadata& app) const
{
    // Application images carry no identifier that can be read without running them, so the
    // applications folder is searched by file name and name.
    return searchApplicationsFolder(app);
}

std::optional<QString> VolumeCleanupManager::searchApplicationsFolder(const AppMetadata& app) const
{
    // The common case, a copy under its original file name, is tried without listing the folder.
    // The listing below then finds renamed files and other letter cases; a missing folder gives an
    // empty list and so no match.
    const QString direct = applicationsFolder_ + QLatin1Char('/') + QFileInfo(app.url).fileName();
    if (isValidAppBundle(direct) && isInstalledCopy(direct, app))
        return direct;
    const auto entries = QDir(applicationsFolder_).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries)
        if (isApplicationImage(entry) && isValidAppBundle(entry.filePath()) && isInstalledCopy(entry.filePath(), app))
            return entry.filePath();
    return std::nullopt;
}

bool VolumeCleanupManager::isInstalledCopy(const QString& candidate, const AppMetadata& app)
{
    const auto installed = readAppMetadata(candidate);
    if (!installed)
        return false;
    if (!app.bundleId.isEmpty() && app.bundleId == installed->bundleId)
        return compareVersionsNumerically(installed->version, app.version) >= 0;
    // Either match is enough, and the version plays no part in them: "Foo-1.2.AppImage" and
    // "Foo-1.3.AppImage" share no file name, but both parse to the name "Foo".
    return QFileInfo(candidate).fileName().compare(QFileInfo(app.url).fileName(), Qt::CaseInsensitive) == 0
        || app.name.compare(installed->name, Qt::CaseInsensitive) == 0;
}

bool VolumeCleanupManager::isValidAppBundle(const QString& path)
{
    // An empty file or one without the executable bit does not count, which keeps a copy that has
    // only just begun from making the volume ready.
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable() && info.size() > 0;
}

void VolumeCleanupManager::markReadyToEject(const QString& url, const VolumeInfo& info)
{
    // With the setting off nothing is queued, so the volume is looked at again only when another
    // ladder runs.
    if (autoEjectInstallers())
        scheduleAutoEject(url, info, autoEjectDelay, std::nullopt);
    else
        qCInfo(log::volumeCleanup).noquote() << QStringLiteral("🔔 Installer ready to eject: ") + info.name + QStringLiteral(" (Auto-eject disabled)");
}

void VolumeCleanupManager::scheduleAutoEject(const QString& url, const VolumeInfo& info, double delay, const std::optional<QString>& reason)
{
    if (!autoEjectInstallers())
        return;
    // The insertion is also the test for an eject already under way. If the evaluation at 1 second
    // queues one for 16 seconds, those at 4 and 12 seconds stop here and do not push it back.
    if (!cleanupInFlightVolumes_.insert(url).second)
        return;
    if (reason)
        qCInfo(log::volumeCleanup).noquote() << QStringLiteral("↻ Retrying auto-eject for ") + info.name + QStringLiteral(" in ") + secondsText(delay)
                + QStringLiteral(" seconds because ") + *reason + QStringLiteral(".");
    else
        qCInfo(log::volumeCleanup).noquote() << QStringLiteral("⏳ Auto-eject scheduled in ") + secondsText(delay) + QStringLiteral(" seconds for: ") + info.name;
    auto alive = alive_;
    // The handle is kept under the mount path so that an unmount can cancel the eject.
    pendingCleanupTasks_[url] = Scheduler::main().after(delay, [this, alive, url] {
        if (*alive)
            performAutoEject(url);
    });
}

void VolumeCleanupManager::performAutoEject(const QString& url)
{
    // The delay leaves time for the setting to be turned off or the volume to go, so both are
    // checked again. finishCleanup() still has to run, or the in-flight mark would block later
    // ejects of this path.
    const auto it = mountedInstallers_.find(url);
    if (!autoEjectInstallers() || it == mountedInstallers_.end()) {
        finishCleanup(url, std::nullopt);
        return;
    }
    const VolumeInfo info = it->second;
    // An application without a known executable path cannot be tied to the volume and does not
    // hold up the eject.
    for (const auto& app : workspace().runningApplications()) {
        const auto& executable = app->executableURL();
        if (executable && isOnVolume(*executable, info.mountPath)) {
            qCInfo(log::volumeCleanup).noquote() << QStringLiteral("⚠️ Delaying auto-eject for ") + info.name
                    + QStringLiteral(": App is currently running from volume.");
            recordActivity(Action::installerEjectDeferred, Outcome::blocked, ReasonCode::installerAppStillRunning, info, url);
            finishCleanup(url, FollowUp{info, cleanupRetryDelayWhenBusy, QStringLiteral("the app is still running from the mounted volume")});
            return;
        }
    }
    qCInfo(log::volumeCleanup).noquote() << QStringLiteral("🧹 Auto-ejecting installer: ") + info.name;
    // What the coroutine needs is passed as parameters by value, because its frame keeps copies of
    // those, while captures would die with this temporary lambda at the first suspension. The
    // in-flight mark stays set during the detach, so an evaluation in the meantime does not start
    // a second one.
    [](VolumeCleanupManager* self, std::shared_ptr<bool> alive, std::shared_ptr<VolumeMounts> mounts, QString url, VolumeInfo info) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            co_await mounts->detach(info.volume);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // The manager may have been destroyed while the detach was awaited; self must not be
        // touched before this check.
        if (!*alive)
            co_return;
        if (failure) {
            qCWarning(log::volumeCleanup).noquote() << QStringLiteral("❌ Failed to eject ") + info.mountPath + QStringLiteral(": ") + *failure;
            self->recordActivity(Action::installerEjectFailed, Outcome::failed, ReasonCode::installerDetachFailed, info, url);
            self->finishCleanup(url, FollowUp{info, self->cleanupRetryDelayAfterDetachFailure, QStringLiteral("detach failed")});
            co_return;
        }
        self->recordActivity(Action::installerEjected, Outcome::success, ReasonCode::installerCleanupCompleted, info, url);
        if (!self->notifyInstallerEjected || self->notifyInstallerEjected())
            self->postEjectedNotification(localizedString(QStringLiteral("Installer Ejected")),
                                          fillObjectPlaceholder(localizedString(QStringLiteral("%@ was effectively installed and the disk image has been ejected.")),
                                                                info.name));
        // The entry is removed here without waiting for the unmount report. If that report came
        // first, the erase finds nothing and does no harm.
        auto installers = self->mountedInstallers_;
        installers.erase(url);
        self->setMountedInstallers(std::move(installers));
        self->finishCleanup(url, std::nullopt);
    }(this, alive_, mounts_, url, info);
}

void VolumeCleanupManager::finishCleanup(const QString& url, std::optional<FollowUp> followUp)
{
    // The mark must go before a follow-up is scheduled, since scheduleAutoEject() turns away a
    // path that still has it.
    cleanupInFlightVolumes_.erase(url);
    pendingCleanupTasks_.erase(url);
    // Retries have no count limit: they continue until the eject succeeds, the setting is off or
    // the volume has left the map.
    if (followUp && autoEjectInstallers() && mountedInstallers_.count(url))
        scheduleAutoEject(url, followUp->info, followUp->delay, followUp->reason);
}

void VolumeCleanupManager::recordActivity(Action action, Outcome outcome, ReasonCode reasonCode, const VolumeInfo& info, const QString& url)
{
    // Repeats of an action for one mount stop here, so an application that blocks the eject for a
    // minute gives one deferral entry, not one every 15 seconds. The action is marked even when no
    // recorder is set.
    if (!recordedActivityOutcomes_[url].insert(action).second)
        return;
    if (!activityHistoryRecorder)
        return;
    const QString message = fillObjectPlaceholders(localizedString(QStringLiteral("%@ — %@")), {localizedString(localizationKey(action)), info.name});
    activityHistoryRecorder(ActivityHistoryEvent::make({
        .appName = info.name,
        .category = ActivityHistoryEvent::Category::installer,
        .action = action,
        .outcome = outcome,
        .reasonCode = reasonCode,
        .message = message,
        .source = ActivityHistoryEvent::Source::installerCleanup,
    }));
}

void VolumeCleanupManager::postEjectedNotification(const QString& title, const QString& body)
{
    UserNotificationRequest request;
    request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.title = title;
    request.body = body;
    request.soundName = UserNotificationRequest::defaultSoundName();
    UserNotificationCenter::current().add(request);
}

void VolumeCleanupManager::handleVolumeUnmounted(const QString& url)
{
    // A waiting eject is cancelled, and the marks below are cleared, so that another image mounted
    // at the same path starts with a fresh state and its own history entries.
    if (auto it = pendingCleanupTasks_.find(url); it != pendingCleanupTasks_.end()) {
        it->second.cancel();
        pendingCleanupTasks_.erase(it);
    }
    cleanupInFlightVolumes_.erase(url);
    recordedActivityOutcomes_.erase(url);
    // Volumes that were never installers, and those already removed after our own eject, cause no
    // signal.
    if (mountedInstallers_.count(url)) {
        auto installers = mountedInstallers_;
        installers.erase(url);
        setMountedInstallers(std::move(installers));
        qCInfo(log::volumeCleanup).noquote() << QStringLiteral("⏏️ Installer volume unmounted: ") + url;
    }
}

void VolumeCleanupManager::startApplicationsWatcher()
{
    // Most homes have no such folder (only some AppImage tools keep one): nothing to watch then.
    if (!QFileInfo(applicationsFolder_).isDir()) {
        qCDebug(log::volumeCleanup).noquote() << QStringLiteral("no folder ") + applicationsFolder_ + QStringLiteral(" to watch");
        return;
    }
    dirSource_ = std::make_unique<QFileSystemWatcher>();
    if (!dirSource_->addPath(applicationsFolder_)) {
        qCWarning(log::volumeCleanup).noquote() << QStringLiteral("❌ Failed to watch ") + applicationsFolder_ + QStringLiteral(" for new applications");
        // Without the watcher, evaluations still follow each mount; only changes in the folder go
        // unnoticed.
        dirSource_.reset();
        return;
    }
    auto alive = alive_;
    // One copy operation can report several changes; each restarts the ladder, so the evaluations
    // count from the last of them.
    QObject::connect(dirSource_.get(), &QFileSystemWatcher::directoryChanged, [this, alive] {
        if (*alive)
            scheduleInstalledStateRefresh();
    });
}

} // namespace orvo
