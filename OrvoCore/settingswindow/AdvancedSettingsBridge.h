#pragma once

#include "helperclient/HelperToolVersionStatus.h"
#include "platform/NotificationCenter.h"
#include "platform/Observable.h"
#include "presentation/FieldTable.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class ShortcutRecorder;
class ShortcutRecorderBridge;
class UserSettings;
class UserDefaults;

// The Advanced tab over the live settings and the helper tool.
//
// values: the tab's switches and choices by key (the UserSettings fields "enableCloudSync",
// "showUsageTips", "windowHUDFollowMouse", "showBackgroundApps", "showSystemApps",
// "enableAdvancedProcessDetection", "resourceDisplayType" ("memory"/"cpu"),
// "enablePerformanceDiagnostics", "enableExternalControl", and "autoEjectInstallers", which lives
// beside the settings in the defaults store); setValue(key, value) writes and saves.
//
// The helper section, in values: helperStatus ("checking", "installed", "updateRequired",
// "versionUnavailable", "repairRecommended", "notInstalled") with helperVersion/helperTargetVersion,
// helperInstalled (the live file test, read again with every refresh and on request) and repairing.
// A refresh runs on appearance (with the upgrade check), 0.3 s after the install window closes and
// 1 s after a successful repair; overlapping refreshes each take a new generation, and only the
// newest writes.
//
// The sync section, in values: syncFolder (this device's chosen folder, "" for none), syncStatus
// ("off", "noFolder", "waiting", "syncing", "synced", "unsupported", "writeFailed", "tooLarge",
// "unreadable"), syncUnreadable (the other devices' files in the folder that are not read) and
// lastSyncText (the local time of the last sync, read again with the interface language and on
// appearance); chooseSyncFolder(path) checks and stores a folder, stopSyncing() turns sync off and
// forgets the folder. The files already in the folder stay.
//
// Constant: switchKeys (the keys of the tab's plain switches, each a Boolean setting of that name,
// whose control is "<key>Switch"), commandExamples, and the window list's two shortcuts: windowListRecorder (key or mouse
// trigger: windowHUDKeyCode, windowHUDModifiers, windowHUDMouseTrigger) and menuBarRecorder (a key
// only: menuBarPopoverKeyCode, menuBarPopoverModifiers), each a ShortcutRecorderBridge; a confirmed
// shortcut is written and saved, and the hot keys follow the settings.
class AdvancedSettingsBridge final : public FieldTable {
    Q_OBJECT
    Q_PROPERTY(QStringList switchKeys READ switchKeys CONSTANT)
    Q_PROPERTY(QVariantList commandExamples READ commandExamples CONSTANT)
    Q_PROPERTY(QObject* windowListRecorder READ windowListRecorder CONSTANT)
    Q_PROPERTY(QObject* menuBarRecorder READ menuBarRecorder CONSTANT)

public:
    // What the helper section drives; tests hand in their own.
    struct Helper {
        std::function<bool()> isInstalled;
        std::function<QCoro::Task<void>()> checkAndUpgrade;
        std::function<QCoro::Task<HelperToolVersionStatus>(std::optional<QString>)> inspect;
        std::function<QCoro::Task<void>()> repair;
        std::optional<QString> targetVersion;
        // Opens the install window in install or update wording; calls `closed` when it goes.
        std::function<void(bool isUpdate, std::function<void()> closed)> openInstaller;
        std::function<void()> openMaintenance;
    };

    // Follows AppState::shared().settings, the standard defaults and the real helper.
    explicit AdvancedSettingsBridge(QObject* parent = nullptr);
    // Follows the given field, which must outlive the bridge.
    AdvancedSettingsBridge(Published<std::shared_ptr<UserSettings>>& settings, std::shared_ptr<UserDefaults> defaults, Helper helper,
                           QObject* parent = nullptr);
    ~AdvancedSettingsBridge() override;

    static Helper systemHelper();

    static QStringList switchKeys();
    // The URL commands the external-control warning shows: {command, effect (a string-table key or "")}.
    static QVariantList commandExamples();
    QObject* windowListRecorder() const;
    QObject* menuBarRecorder() const;

    // The view appeared: a refresh with the upgrade check.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void installHelper();
    Q_INVOKABLE void forceRepair();
    Q_INVOKABLE void openMaintenance();
    // Asks the application to look for settings to import (another edition's backup, the cloud
    // profile) and offer them; with nothing found it only brings this window forward.
    Q_INVOKABLE void importExistingSettings();

    // "" when the folder is now the sync folder; otherwise the string-table key of why not.
    Q_INVOKABLE QString chooseSyncFolder(const QString& path);
    Q_INVOKABLE void stopSyncing();
    // The visible subfolders of a folder, by name, for the chooser; its parent and the home folder.
    Q_INVOKABLE QStringList subfolders(const QString& path) const;
    Q_INVOKABLE QString parentFolder(const QString& path) const;
    Q_INVOKABLE QString homeFolder() const;

    // Absent status shows "checking".
    QCoro::Task<void> refresh(double delaySeconds, bool checkForUpgrade);

private:
    void bind();
    void declareViewFields();
    QString syncStatus() const;
    QString lastSyncText() const;
    void makeRecorders();
    void setStatus(std::optional<HelperToolVersionStatus> status);
    QCoro::Task<void> runRepair();

    Published<std::shared_ptr<UserSettings>>& settings_;
    std::shared_ptr<UserDefaults> defaults_;
    Helper helper_;
    Subscription settingsReplaced_;
    std::vector<Subscription> fieldSubs_;
    std::vector<Subscription> syncSubs_;
    Subscription language_;
    std::optional<HelperToolVersionStatus> status_; // none: checking
    bool installed_ = false;
    bool repairing_ = false;
    quint64 generation_ = 0;
    // The window-list recorder's own center: the menu-bar panel's warning belongs under its recorder only.
    NotificationCenter quietCenter_;
    std::unique_ptr<ShortcutRecorder> windowListRecorder_;
    std::unique_ptr<ShortcutRecorder> menuBarRecorder_;
    ShortcutRecorderBridge* windowListRecorderBridge_ = nullptr;
    ShortcutRecorderBridge* menuBarRecorderBridge_ = nullptr;
    std::vector<Subscription> recorderSubs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
