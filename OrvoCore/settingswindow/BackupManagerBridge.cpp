/*
 * Lists the settings backups and carries out the requests of the backup sheet, reaching the backup
 * manager, the relaunch and the folder display through replaceable effects. reload() copies the
 * manager's list into the model, and that model then decides which files may be deleted or
 * restored. Reported failures become one error text in the field table. A restore goes through a
 * fixed order: listed, readable, recognised as settings, saving held off, written, relaunched; a
 * step that fails before the relaunch ends it with false.
 */
#include "settingswindow/BackupManagerBridge.h"
#include "settingswindow/ShownSettings.h"

#include "appcore/AppState.h"
#include "appcore/ShellNotificationNames.h"
#include "platform/StringTables.h"
#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "portability/SettingsBackupFile.h"
#include "portability/SettingsBackupManager.h"
#include "settings/UserSettings.h"

#include <QFile>
#include <QFileInfo>

#include <set>
#include <string>

namespace orvo {

namespace {

// One revealer is shared by the whole process, and it stays empty until setSystemFolderRevealer()
// fills it.
std::function<void(const QString&)>& folderRevealer()
{
    static std::function<void(const QString&)> revealer;
    return revealer;
}

QString text(const char* key) { return StringTables::localizedCore().localizedString(QString::fromUtf8(key)); }

// A settings document this application wrote has at least one of the settings' own keys; a JSON
// object without any would restore as all defaults, wiping the user's settings.
bool holdsSettings(const QByteArray& bytes)
{
    // The known keys are those a default-constructed UserSettings writes, gathered once at the
    // first check.
    static const std::set<std::string> known = [] {
        std::set<std::string> keys;
        const Json defaults = UserSettings().toJson();
        for (const auto& [key, value] : defaults.items())
            keys.insert(key);
        return keys;
    }();
    try {
        const Json document = parseJson(bytes);
        if (!document.is_object())
            return false;
        // One known key is enough, so a backup that lacks some settings or carries unfamiliar keys
        // still passes.
        for (const auto& [key, value] : document.items())
            if (known.count(key))
                return true;
    } catch (const std::exception&) {
    }
    return false;
}

} // namespace

QVariant BackupListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case UrlRole:
        return row.url;
    case DateRole:
        return row.date;
    case ReasonRole:
        return row.reason;
    }
    return {};
}

QHash<int, QByteArray> BackupListModel::roleNames() const { return {{UrlRole, "url"}, {DateRole, "date"}, {ReasonRole, "reason"}}; }

void BackupListModel::setRows(std::vector<Row> rows)
{
    // An unchanged list emits nothing, so reloading does not reset the views without need.
    if (rows == rows_)
        return;
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    Q_EMIT countChanged();
}

QString BackupListModel::dateAt(int index) const { return index >= 0 && index < count() ? rows_[std::size_t(index)].date : QString(); }

BackupManagerBridge::Effects BackupManagerBridge::systemEffects()
{
    // The return type is spelled out because a lambda without one would drop the reference and
    // return by value.
    return {[]() -> SettingsBackupManager& { return SettingsBackupManager::shared(); },
            [] {
                // This comes before the post, since the relaunch request leads to the end of this
                // process.
                keepSettingsWindowForRestart();
                NotificationCenter::defaultCenter().post(ShellNotificationNames::relaunchRequested);
            },
            [](const QString& folder) {
                // The revealer is looked up at each call, so one set after the bridge was made is
                // still used.
                if (folderRevealer())
                    folderRevealer()(folder);
            }};
}

void BackupManagerBridge::setSystemFolderRevealer(std::function<void(const QString&)> revealer) { folderRevealer() = std::move(revealer); }

BackupManagerBridge::BackupManagerBridge(QObject* parent) : BackupManagerBridge(shownSettings(), systemEffects(), parent) {}

BackupManagerBridge::BackupManagerBridge(Published<std::shared_ptr<UserSettings>>& settings, Effects effects, QObject* parent)
    : FieldTable(parent), settings_(settings), effects_(std::move(effects)), backups_(new BackupListModel(this))
{
    declareFields({{QStringLiteral("errorMessage"), [this] { return QVariant(errorMessage_); }, {}}});
    // The list is filled during construction, so the manager effect must be callable by now;
    // calling an empty std::function throws std::bad_function_call.
    reload();
}

BackupManagerBridge::~BackupManagerBridge() = default;

void BackupManagerBridge::reload()
{
    std::vector<BackupListModel::Row> rows;
    for (const auto& info : effects_.manager().getBackups())
        rows.push_back({info.url, info.formattedDate(), info.reason});
    backups_->setRows(std::move(rows));
}

void BackupManagerBridge::clearError()
{
    if (errorMessage_.isEmpty())
        return;
    errorMessage_.clear();
    refreshValues();
}

bool BackupManagerBridge::isListed(const QString& url) const
{
    // This compares with the rows of the last reload(), not with the folder, so a file that
    // appeared since then does not count as listed.
    for (const auto& row : backups_->rows())
        if (row.url == url)
            return true;
    return false;
}

void BackupManagerBridge::fail(const QString& description)
{
    // The placeholder lets a translation put the description wherever its sentence needs it.
    report(text("Failed to restore backup: %@").replace(QStringLiteral("%@"), description));
}

void BackupManagerBridge::report(const QString& message)
{
    errorMessage_ = message;
    refreshValues();
}

void BackupManagerBridge::createBackup()
{
    // Without settings no backup is tried and no error is reported; the list is reloaded in either
    // case.
    if (const auto settings = settings_.get(); settings && !effects_.manager().createBackup(*settings, QStringLiteral("Manual")))
        report(text("Could not make the backup."));
    reload();
    qCInfo(log::settingsBackup, "backup sheet: %d backups after making one", backups_->count());
}

void BackupManagerBridge::deleteBackup(const QString& url)
{
    // Only a file the sheet lists, so nothing else in or outside the folder can be named.
    if (!isListed(url))
        return;
    // A failed removal also goes on to reload(), so the sheet shows what the manager finds
    // afterwards.
    if (!QFile::remove(url)) {
        qCWarning(log::settingsBackup, "could not delete the backup %s", qUtf8Printable(QFileInfo(url).fileName()));
        report(text("Could not delete the backup."));
    }
    reload();
}

void BackupManagerBridge::reveal()
{
    if (effects_.revealFolder)
        effects_.revealFolder(effects_.manager().backupDirectory());
}

bool BackupManagerBridge::restore(const QString& url)
{
    if (!isListed(url))
        return false;
    QString readError;
    const auto bytes = SettingsBackupFile::read(url, &readError);
    if (!bytes) {
        fail(text("The backup file could not be read."));
        return false;
    }
    if (!holdsSettings(*bytes)) {
        fail(text("This file is not an Orvo settings backup."));
        return false;
    }
    // This has to precede the write: a save from memory after it could put the old values over the
    // restored ones.
    SettingsBackupManager::setRestoring(true);
    try {
        // The first get() reads the field and the second takes the raw pointer, which is null when
        // no settings are held.
        effects_.manager().restoreDocument(*bytes, QFileInfo(url).fileName(), settings_.get().get());
    } catch (const std::exception& error) {
        // The process goes on running after this failure, so saving must be allowed again or later
        // changes would not be stored.
        SettingsBackupManager::setRestoring(false);
        qCWarning(log::settingsBackup, "the backup does not decode: %s", error.what());
        fail(text("This file is not an Orvo settings backup."));
        return false;
    }
    qCInfo(log::settingsBackup, "backup sheet: settings restored from %s; relaunching", qUtf8Printable(QFileInfo(url).fileName()));
    // Saving stays held off until this process has ended.
    if (effects_.relaunch)
        effects_.relaunch();
    return true;
}

} // namespace orvo

#include "moc_BackupManagerBridge.cpp"
