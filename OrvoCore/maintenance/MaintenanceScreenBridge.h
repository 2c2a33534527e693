#pragma once

#include "helperclient/MaintenanceScreenModel.h"
#include "platform/Signal.h"
#include "presentation/FieldTable.h"

#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

namespace orvo {

// What the maintenance window ("Deep Clean") shows of its model, as one `values` map, and the
// model's operations as invokable methods. Every change of the model or of the interface language
// is read again and reaches QML as one valuesChanged when anything differs.
//
// values: isScanning, isCleaning, content ("success", "error", "empty" or "list": the main content,
// in that order of precedence), successText, errorText, filterMode (0 all, 1 zombies, 2 orphans;
// writable), viewMode (0 tree, 1 list; writable), showSystemProcesses (writable), selectedCount,
// canTerminate, filterTitles, viewTitles, and sections: one entry per user group, {uid, title,
// isRoot, toggleText, rows: [{pid, depth, name, path, args, typeText, type, owner, ownerIsRoot,
// selected, pidText, parentText, pgidText, nukeText, showNuke, pgid, isZombie, zombieNote}]}. The
// tree of each group is given as flat rows with a depth (fully expanded).
class MaintenanceScreenBridge final : public FieldTable {
    Q_OBJECT

public:
    explicit MaintenanceScreenBridge(std::shared_ptr<MaintenanceScreenModel> model, QObject* parent = nullptr);
    ~MaintenanceScreenBridge() override;

    Q_INVOKABLE void startScan() { model_->startScan(); }
    Q_INVOKABLE void toggleRow(int section, int row);
    Q_INVOKABLE void toggleSection(int section);
    Q_INVOKABLE void terminateGroup(int pgid) { model_->terminateGroup(pgid); }
    Q_INVOKABLE void terminateSelected() { model_->terminateSelected(); }
    Q_INVOKABLE void finish() { model_->finish(); }
    // "Cancel" and Escape: the host closes the window.
    Q_INVOKABLE void cancel() { Q_EMIT dismissRequested(); }

    // The display name of a process: its executable's file name when that file exists, else its name.
    static QString displayName(const MaintenanceProcess& process);
    // "System (root)" for uid 0, else the user name, else "UID: " and the id.
    static QString groupTitle(const MaintenanceScreenModel::UserGroup& group);

Q_SIGNALS:
    void dismissRequested();

private:
    void rebuild();

    std::shared_ptr<MaintenanceScreenModel> model_;
    Subscription changed_;
    Subscription language_;
    QVariantList sections_;
    // Per section, what each row toggles: the tree node (tree view) or the process (list view).
    struct RowTarget {
        MaintenanceScreenModel::ProcessNode node;
    };
    std::vector<std::vector<RowTarget>> targets_;
};

} // namespace orvo
