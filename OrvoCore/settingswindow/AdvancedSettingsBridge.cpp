#include "settingswindow/AdvancedSettingsBridge.h"

#include "appcore/AppState.h"
#include "appcore/ShellNotificationNames.h"
#include "helperclient/HelperToolClient.h"
#include "helperclient/HelperToolInstaller.h"
#include "helperclient/VolumeCleanupManager.h"
#include "platform/AsyncSleep.h"
#include "platform/BuildInfo.h"
#include "platform/LanguageChanges.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "platform/StringTables.h"
#include "platform/UserDefaults.h"
#include "portability/CloudSyncManager.h"
#include "settings/AppNotifications.h"
#include "settings/UserSettings.h"
#include "switcher/ShortcutRecorder.h"
#include "vocabulary/ShellWindow.h"
#include "settingswindow/ShortcutRecorderBridge.h"
#include "settingswindow/ShownSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <unistd.h>

#include <iostream>

namespace orvo {

namespace {

// The switches of the tab that are plain Booleans of the settings, in the tab's order.
struct AdvancedSwitch {
    const char* key;
    Published<bool> UserSettings::*member;
};

const std::vector<AdvancedSwitch>& advancedSwitches()
{
    using S = UserSettings;
    static const std::vector<AdvancedSwitch> switches{
        {"enableCloudSync", &S::enableCloudSync},
        {"showUsageTips", &S::showUsageTips},
        {"windowHUDFollowMouse", &S::windowHUDFollowMouse},
        {"showBackgroundApps", &S::showBackgroundApps},
        {"showSystemApps", &S::showSystemApps},
        {"enableAdvancedProcessDetection", &S::enableAdvancedProcessDetection},
        {"enablePerformanceDiagnostics", &S::enablePerformanceDiagnostics},
        {"enableExternalControl", &S::enableExternalControl},
    };
    return switches;
}

const QString kAutoEject = QString::fromLatin1(VolumeCleanupManager::kAutoEjectInstallersKey);
const QString kResourceDisplayType = QStringLiteral("resourceDisplayType");

QString statusName(const std::optional<HelperToolVersionStatus>& status)
{
    if (!status)
        return QStringLiteral("checking");
    switch (status->kind) {
    case HelperToolVersionStatus::Kind::available:
        return QStringLiteral("installed");
    case HelperToolVersionStatus::Kind::updateRequired:
        return QStringLiteral("updateRequired");
    case HelperToolVersionStatus::Kind::notInstalled:
        return QStringLiteral("notInstalled");
    case HelperToolVersionStatus::Kind::versionUnavailable:
        return QStringLiteral("versionUnavailable");
    case HelperToolVersionStatus::Kind::repairRecommended:
        return QStringLiteral("repairRecommended");
    }
    return QStringLiteral("checking");
}

} // namespace

AdvancedSettingsBridge::Helper AdvancedSettingsBridge::systemHelper()
{
    Helper helper;
    helper.isInstalled = [] { return HelperToolClient::shared().isInstalled(); };
    helper.checkAndUpgrade = [] { return HelperToolInstaller::shared().checkAndUpgrade(); };
    helper.inspect = [](std::optional<QString> target) { return HelperToolClient::shared().inspectVersionStatus(std::move(target)); };
    helper.repair = [] { return HelperToolInstaller::shared().repair(); };
    helper.targetVersion = BuildInfo::main().stringValue(QString::fromLatin1(BuildInfo::kHelperVersionKey));
    // The shell opens the install window; it says when that window has gone.
    helper.openInstaller = [](bool isUpdate, std::function<void()> closed) {
        auto token = std::make_shared<Subscription>();
        *token = NotificationCenter::defaultCenter().addObserver(ShellNotificationNames::helperToolInstallWindowDidClose,
                                                                 [token, closed](const Notification&) {
                                                                     // Dropped after this delivery, not inside it.
                                                                     Scheduler::main().post([token] { *token = {}; });
                                                                     if (closed)
                                                                         closed();
                                                                 });
        NotificationCenter::defaultCenter().post(ShellNotificationNames::showHelperToolInstall, {},
                                                 QVariantMap{{QStringLiteral("isUpdate"), isUpdate}});
    };
    helper.openMaintenance = [] { NotificationCenter::defaultCenter().post(windowRequest(ShellWindow::maintenance)); };
    return helper;
}

AdvancedSettingsBridge::AdvancedSettingsBridge(QObject* parent)
    : AdvancedSettingsBridge(shownSettings(), UserDefaults::standard(), systemHelper(), parent)
{
}

AdvancedSettingsBridge::AdvancedSettingsBridge(Published<std::shared_ptr<UserSettings>>& settings, std::shared_ptr<UserDefaults> defaults,
                                               Helper helper, QObject* parent)
    : FieldTable(parent), settings_(settings), defaults_(std::move(defaults)), helper_(std::move(helper))
{
    settingsReplaced_ = settings_.subscribeAfterChange([this](const std::shared_ptr<UserSettings>&) {
        bind();
        refreshValues();
    });
    installed_ = helper_.isInstalled && helper_.isInstalled();
    declareViewFields();
    makeRecorders();
    bind();
    auto& sync = CloudSyncManager::shared();
    const auto announceSync = [this](const auto&) { refreshValues(); };
    syncSubs_.push_back(sync.syncFolder.subscribeAfterChange(announceSync));
    syncSubs_.push_back(sync.isFolderAvailable.subscribeAfterChange(announceSync));
    syncSubs_.push_back(sync.problem.subscribeAfterChange(announceSync));
    syncSubs_.push_back(sync.unreadableFiles.subscribeAfterChange(announceSync));
    syncSubs_.push_back(sync.lastSyncTime.subscribeAfterChange(announceSync));
    syncSubs_.push_back(sync.isSyncEnabled.subscribeAfterChange(announceSync));
    // The last sync's time is written in the interface language's format.
    language_ = observeLanguageChanges([this] { refreshValues(); });
}

AdvancedSettingsBridge::~AdvancedSettingsBridge()
{
    *alive_ = false;
    syncSubs_.clear();
    language_ = {};
    recorderSubs_.clear();
    // The recorders' views go first; a recording still running ends here and the shortcuts come back.
    delete windowListRecorderBridge_;
    delete menuBarRecorderBridge_;
    windowListRecorder_.reset();
    menuBarRecorder_.reset();
}

void AdvancedSettingsBridge::makeRecorders()
{
    // Writes the fields that differ and saves once when any did.
    const auto store = [this](auto&& write) {
        if (const auto& settings = settings_.get(); settings && write(*settings))
            settings->save();
    };
    const auto assign = [](auto& field, const auto& value) {
        if (field.get() == value)
            return false;
        field = value;
        return true;
    };

    ShortcutRecorder::Services windowList;
    windowList.isRecordingShortcut = &AppState::shared().isRecordingShortcut;
    windowList.notifications = &quietCenter_;
    windowList.read = [this]() -> RecordedShortcut {
        const auto& s = settings_.get();
        return s ? RecordedShortcut{s->windowHUDKeyCode.get(), s->windowHUDModifiers.get(), s->windowHUDMouseTrigger.get()} : RecordedShortcut{};
    };
    windowList.write = [store, assign](const RecordedShortcut& shortcut) {
        store([&](UserSettings& s) {
            // Bitwise or: every field is written, not only up to the first that changed.
            return assign(s.windowHUDKeyCode, shortcut.keyCode) | assign(s.windowHUDModifiers, shortcut.keyCode ? shortcut.modifiers : std::nullopt)
                | assign(s.windowHUDMouseTrigger, shortcut.mouseTrigger);
        });
    };
    windowListRecorder_ = std::make_unique<ShortcutRecorder>(std::move(windowList));
    windowListRecorderBridge_ = new ShortcutRecorderBridge(*windowListRecorder_, this);

    ShortcutRecorder::Services menuBar;
    menuBar.isRecordingShortcut = &AppState::shared().isRecordingShortcut;
    menuBar.keysOnly = true;
    menuBar.read = [this]() -> RecordedShortcut {
        const auto& s = settings_.get();
        return s ? RecordedShortcut{s->menuBarPopoverKeyCode.get(), s->menuBarPopoverModifiers.get(), std::nullopt} : RecordedShortcut{};
    };
    menuBar.write = [store, assign](const RecordedShortcut& shortcut) {
        // The menu-bar panel opens by a key only.
        if (shortcut.mouseTrigger)
            return;
        store([&](UserSettings& s) {
            return assign(s.menuBarPopoverKeyCode, shortcut.keyCode)
                | assign(s.menuBarPopoverModifiers, shortcut.keyCode ? shortcut.modifiers : std::nullopt);
        });
    };
    menuBarRecorder_ = std::make_unique<ShortcutRecorder>(std::move(menuBar));
    menuBarRecorderBridge_ = new ShortcutRecorderBridge(*menuBarRecorder_, this);
    menuBarRecorderBridge_->setAcceptsMouseButtons(false);
    // One recording at a time: starting one ends the other unwritten, so the global shortcuts stay
    // paused until the one still running ends.
    const auto endOther = [](ShortcutRecorder& started, ShortcutRecorder& other) {
        if (!started.isRecording() || !other.isRecording())
            return;
        other.cancel(); // lifts the pause the started one still needs
        AppState::shared().isRecordingShortcut = true;
    };
    recorderSubs_.push_back(windowListRecorder_->changed.subscribe([this, endOther] { endOther(*windowListRecorder_, *menuBarRecorder_); }));
    recorderSubs_.push_back(menuBarRecorder_->changed.subscribe([this, endOther] { endOther(*menuBarRecorder_, *windowListRecorder_); }));
}

QObject* AdvancedSettingsBridge::windowListRecorder() const { return windowListRecorderBridge_; }
QObject* AdvancedSettingsBridge::menuBarRecorder() const { return menuBarRecorderBridge_; }

void AdvancedSettingsBridge::bind()
{
    fieldSubs_.clear();
    const auto& settings = settings_.get();
    if (!settings)
        return;
    for (const auto& entry : advancedSwitches())
        fieldSubs_.push_back((settings.get()->*entry.member).subscribeAfterChange([this](const bool&) { refreshValues(); }));
    fieldSubs_.push_back(settings->resourceDisplayType.subscribeAfterChange([this](const ResourceDisplayType&) { refreshValues(); }));
    // A shortcut changed elsewhere (a restored backup, new settings) shows at once.
    const auto shortcutChanged = [this](const auto&) {
        windowListRecorder_->changed.emit();
        menuBarRecorder_->changed.emit();
    };
    shortcutChanged(0);
    fieldSubs_.push_back(settings->windowHUDKeyCode.subscribeAfterChange(shortcutChanged));
    fieldSubs_.push_back(settings->windowHUDModifiers.subscribeAfterChange(shortcutChanged));
    fieldSubs_.push_back(settings->windowHUDMouseTrigger.subscribeAfterChange(shortcutChanged));
    fieldSubs_.push_back(settings->menuBarPopoverKeyCode.subscribeAfterChange(shortcutChanged));
    fieldSubs_.push_back(settings->menuBarPopoverModifiers.subscribeAfterChange(shortcutChanged));
}

void AdvancedSettingsBridge::declareViewFields()
{
    std::vector<ViewField> fields;
    for (const auto& entry : advancedSwitches())
        fields.push_back({QString::fromLatin1(entry.key),
                          [this, member = entry.member]() -> QVariant {
                              const auto& settings = settings_.get();
                              return settings ? QVariant((settings.get()->*member).get()) : QVariant();
                          },
                          [this, member = entry.member](const QVariant& value) {
                              const auto settings = settings_.get();
                              if (!settings || value.typeId() != QMetaType::Bool || (settings.get()->*member).get() == value.toBool())
                                  return;
                              settings.get()->*member = value.toBool();
                              settings->save();
                          }});
    fields.push_back({kResourceDisplayType,
                      [this]() -> QVariant {
                          const auto& settings = settings_.get();
                          return settings ? QVariant(rawValue(settings->resourceDisplayType.get())) : QVariant();
                      },
                      [this](const QVariant& value) {
                          const auto settings = settings_.get();
                          const auto type = value.typeId() == QMetaType::QString ? fromRawValue<ResourceDisplayType>(value.toString()) : std::nullopt;
                          if (settings && type && *type != settings->resourceDisplayType.get()) {
                              settings->resourceDisplayType = *type;
                              settings->save();
                          }
                      }});
    // Kept beside the settings: never part of a backup, a sync or an import.
    fields.push_back({kAutoEject, [this] { return QVariant(defaults_ && defaults_->boolean(kAutoEject).value_or(false)); },
                      [this](const QVariant& value) {
                          if (defaults_ && value.typeId() == QMetaType::Bool)
                              defaults_->setBool(kAutoEject, value.toBool());
                          refreshValues();
                      }});
    fields.push_back(shown("helperStatus", [this] { return QVariant(statusName(status_)); }));
    fields.push_back(shown("helperVersion", [this] { return QVariant(status_ ? status_->current : QString()); }));
    fields.push_back(shown("helperTargetVersion", [this] { return QVariant(status_ ? status_->target : QString()); }));
    fields.push_back(shown("helperInstalled", [this] { return QVariant(installed_); }));
    fields.push_back(shown("repairing", [this] { return QVariant(repairing_); }));
    fields.push_back(shown("syncFolder", [] { return QVariant(CloudSyncManager::shared().syncFolder.get()); }));
    fields.push_back(shown("syncStatus", [this] { return QVariant(syncStatus()); }));
    fields.push_back(shown("lastSyncText", [this] { return QVariant(lastSyncText()); }));
    fields.push_back(shown("syncUnreadable", [] {
        QStringList names;
        for (const auto& [name, why] : CloudSyncManager::shared().unreadableFiles.get())
            names << name;
        return QVariant(StringTables::displayLocale().createSeparatedList(names));
    }));
    declareFields(std::move(fields));
}

QStringList AdvancedSettingsBridge::switchKeys()
{
    QStringList keys;
    for (const auto& entry : advancedSwitches())
        keys.append(QString::fromLatin1(entry.key));
    return keys;
}

QVariantList AdvancedSettingsBridge::commandExamples()
{
    QVariantList list;
    for (const auto& [command, effect] : {std::pair{"orvo://scene/activate?name=Coding", ""}, std::pair{"orvo://protect/video?on=true", ""},
                                          std::pair{"orvo://blacklist/add?bundleid=org.mozilla.firefox", ""},
                                          std::pair{"orvo://protect/clean-now", ""}, std::pair{"orvo://status", "Write ~/.orvo_status.json"}})
        list.append(QVariantMap{{QStringLiteral("command"), QString::fromLatin1(command)}, {QStringLiteral("effect"), QString::fromLatin1(effect)}});
    return list;
}

void AdvancedSettingsBridge::setStatus(std::optional<HelperToolVersionStatus> status)
{
    const bool installed = helper_.isInstalled && helper_.isInstalled();
    if (status == status_ && installed == installed_)
        return;
    status_ = std::move(status);
    installed_ = installed;
    refreshValues();
}

QCoro::Task<void> AdvancedSettingsBridge::refresh(double delaySeconds, bool checkForUpgrade)
{
    const auto alive = alive_;
    const quint64 generation = ++generation_;
    // Only the newest refresh writes: an older one that ends later must not undo its result.
    const auto current = [&] { return *alive && generation == generation_; };
    if (!helper_.isInstalled || !helper_.isInstalled()) {
        setStatus(HelperToolVersionStatus::notInstalled());
        co_return;
    }
    setStatus(std::nullopt);
    if (delaySeconds > 0) {
        co_await sleepFor(delaySeconds);
        if (!current())
            co_return;
    }
    if (checkForUpgrade && helper_.checkAndUpgrade) {
        co_await helper_.checkAndUpgrade();
        if (!current())
            co_return;
    }
    HelperToolVersionStatus result = HelperToolVersionStatus::repairRecommended();
    if (helper_.inspect)
        result = co_await helper_.inspect(helper_.targetVersion);
    if (current())
        setStatus(result);
}

void AdvancedSettingsBridge::appeared()
{
    // "Today" may have become another day since the tab was last shown.
    refreshValues();
    refresh(0, true);
}

void AdvancedSettingsBridge::installHelper()
{
    if (!helper_.openInstaller)
        return;
    const bool isUpdate = status_ && status_->kind == HelperToolVersionStatus::Kind::updateRequired;
    helper_.openInstaller(isUpdate, [this, alive = alive_] {
        if (*alive)
            refresh(0.3, false);
    });
}

void AdvancedSettingsBridge::forceRepair()
{
    if (repairing_ || !helper_.repair)
        return;
    runRepair();
}

QCoro::Task<void> AdvancedSettingsBridge::runRepair()
{
    const auto alive = alive_;
    repairing_ = true;
    refreshValues();
    const std::optional<QString> failure = co_await helperFailureOf(helper_.repair());
    if (!*alive)
        co_return;
    repairing_ = false;
    if (failure) {
        std::cout << "Repair failed: " << failure->toStdString() << std::endl;
        ++generation_; // a refresh still running must not cover the failure
        setStatus(HelperToolVersionStatus::repairRecommended());
        refreshValues();
        co_return;
    }
    refreshValues();
    co_await refresh(1.0, false);
}

void AdvancedSettingsBridge::importExistingSettings() { NotificationCenter::defaultCenter().post(AppNotifications::showSettingsMigration); }

void AdvancedSettingsBridge::openMaintenance()
{
    // The row is disabled without the helper; a stale click does nothing either.
    if ((helper_.isInstalled && helper_.isInstalled()) && helper_.openMaintenance)
        helper_.openMaintenance();
}

} // namespace orvo

namespace orvo {

QString AdvancedSettingsBridge::syncStatus() const
{
    const auto& settings = settings_.get();
    if (!settings || !settings->enableCloudSync.get())
        return QStringLiteral("off");
    const auto& sync = CloudSyncManager::shared();
    if (sync.syncFolder.get().isEmpty())
        return QStringLiteral("noFolder");
    switch (sync.problem.get()) {
    case CloudSyncManager::Problem::folderUnavailable:
        return QStringLiteral("waiting");
    case CloudSyncManager::Problem::unsupportedRemote:
        return QStringLiteral("unsupported");
    case CloudSyncManager::Problem::writeFailed:
        return QStringLiteral("writeFailed");
    case CloudSyncManager::Problem::tooLarge:
        return QStringLiteral("tooLarge");
    case CloudSyncManager::Problem::none:
        break;
    }
    if (!sync.isFolderAvailable.get())
        return QStringLiteral("waiting");
    if (!sync.unreadableFiles.get().empty())
        return QStringLiteral("unreadable");
    return sync.lastSyncTime.get() ? QStringLiteral("synced") : QStringLiteral("syncing");
}

QString AdvancedSettingsBridge::lastSyncText() const
{
    const auto& when = CloudSyncManager::shared().lastSyncTime.get();
    if (!when)
        return {};
    const QDateTime local = when->toQDateTime().toLocalTime();
    const QLocale locale = StringTables::displayLocale();
    // Today's syncs by their time alone, older ones with the date; to the minute either way.
    const bool today = local.date() == Scheduler::main().wallNow().toQDateTime().toLocalTime().date();
    QString format = today ? locale.timeFormat(QLocale::ShortFormat) : locale.dateTimeFormat(QLocale::ShortFormat);
    format.remove(QStringLiteral(":ss"));
    return locale.toString(local, format);
}

QString AdvancedSettingsBridge::chooseSyncFolder(const QString& path)
{
    const QString folder = path.trimmed();
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return QStringLiteral("Enter the full path of a folder.");
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("This folder does not exist.");
    if (!info.isDir())
        return QStringLiteral("This is not a folder.");
    if (::access(QFile::encodeName(folder).constData(), R_OK | W_OK | X_OK) != 0)
        return QStringLiteral("Orvo cannot write to this folder.");
    CloudSyncManager::shared().chooseSyncFolder(QDir::cleanPath(folder));
    refreshValues();
    return {};
}

void AdvancedSettingsBridge::stopSyncing()
{
    if (const auto settings = settings_.get(); settings && settings->enableCloudSync.get())
        settings->enableCloudSync = false; // saves itself
    CloudSyncManager::shared().chooseSyncFolder(QString());
    refreshValues();
}

QStringList AdvancedSettingsBridge::subfolders(const QString& path) const
{
    if (!QDir::isAbsolutePath(path))
        return {};
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

QString AdvancedSettingsBridge::parentFolder(const QString& path) const
{
    if (!QDir::isAbsolutePath(path))
        return homeFolder();
    QDir dir(QDir::cleanPath(path));
    return dir.cdUp() ? dir.absolutePath() : QDir::cleanPath(path);
}

QString AdvancedSettingsBridge::homeFolder() const { return QDir::homePath(); }

} // namespace orvo

#include "moc_AdvancedSettingsBridge.cpp"
