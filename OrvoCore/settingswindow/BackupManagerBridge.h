#pragma once

#include "platform/Observable.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "presentation/FieldTable.h"

namespace orvo {

class SettingsBackupManager;
class UserSettings;

// The backups of the backup sheet, newest first. Roles: url (the file's path, also the row's
// identity), date (the creation date in the user's locale), reason (as the file name carries it).
class BackupListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row {
        QString url;
        QString date;
        QString reason;
        bool operator==(const Row&) const = default;
    };
    enum Role { UrlRole = Qt::UserRole + 1, DateRole, ReasonRole };

    explicit BackupListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows_.size()); }
    const std::vector<Row>& rows() const { return rows_; }
    void setRows(std::vector<Row> rows);
    Q_INVOKABLE QString dateAt(int index) const;

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Row> rows_;
};

// The backup sheet over the settings backup manager: it lists the backups, makes one on request
// ("Manual"), deletes one, shows the folder, and restores one. A restore refuses a file that is no
// settings backup of this application before anything is written; a good one is written over the
// stored settings while saving is held off (a pending write is dropped, nothing writes until the
// restart), and Orvo then relaunches, so the new process reads the restored settings. A failure
// shows a line in errorMessage and lets saving go on.
//
// QML: backups (BackupListModel), values.errorMessage, reload(), clearError(), createBackup(), deleteBackup(url),
// reveal(), restore(url).
class BackupManagerBridge final : public FieldTable {
    Q_OBJECT
    Q_PROPERTY(BackupListModel* backups READ backups CONSTANT)

public:
    struct Effects {
        std::function<SettingsBackupManager&()> manager;
        // Writes what must survive, lets go of the lock, starts the new process and ends this one.
        std::function<void()> relaunch;
        std::function<void(const QString& folder)> revealFolder;
    };

    // The shared manager, AppState's live settings, the shell's relaunch.
    explicit BackupManagerBridge(QObject* parent = nullptr);
    BackupManagerBridge(Published<std::shared_ptr<UserSettings>>& settings, Effects effects, QObject* parent = nullptr);
    ~BackupManagerBridge() override;

    static Effects systemEffects();
    // Sets how the system effects show a folder (the window host sets it).
    static void setSystemFolderRevealer(std::function<void(const QString&)> revealer);

    BackupListModel* backups() const { return backups_; }

    Q_INVOKABLE void reload();
    // The sheet opens anew without the last error line.
    Q_INVOKABLE void clearError();
    Q_INVOKABLE void createBackup();
    Q_INVOKABLE void deleteBackup(const QString& url);
    Q_INVOKABLE void reveal();
    // True when the settings were restored and the relaunch has been asked for.
    Q_INVOKABLE bool restore(const QString& url);

private:
    bool isListed(const QString& url) const;
    void fail(const QString& description);
    // Shown in the sheet until the next report.
    void report(const QString& message);

    Published<std::shared_ptr<UserSettings>>& settings_;
    Effects effects_;
    BackupListModel* backups_;
    QString errorMessage_;
};

} // namespace orvo
