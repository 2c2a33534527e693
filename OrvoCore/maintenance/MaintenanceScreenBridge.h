#pragma once

#include "helperclient/MaintenanceScreenModel.h"
#include "platform/Signal.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

namespace orvo {

// What the maintenance window ("Deep Clean") shows of its model, as QML properties, and the
// model's operations as invokable methods. Every state change of the model is one stateChanged.
// The tree of each user's group is given as flat rows with a depth (fully expanded).
class MaintenanceScreenBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY stateChanged)
    Q_PROPERTY(bool isCleaning READ isCleaning NOTIFY stateChanged)
    // "success", "error", "empty" or "list": the main content, in that order of precedence.
    Q_PROPERTY(QString content READ content NOTIFY stateChanged)
    Q_PROPERTY(QString successText READ successText NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(int filterMode READ filterMode WRITE setFilterMode NOTIFY stateChanged)
    Q_PROPERTY(int viewMode READ viewMode WRITE setViewMode NOTIFY stateChanged)
    Q_PROPERTY(bool showSystemProcesses READ showSystemProcesses WRITE setShowSystemProcesses NOTIFY stateChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY stateChanged)
    Q_PROPERTY(bool canTerminate READ canTerminate NOTIFY stateChanged)
    // One entry per user group: {uid, title, isRoot, toggleText, rows: [{pid, depth, name, path, args,
    // typeText, type, owner, ownerIsRoot, selected, pidText, parentText, pgidText, nukeText, showNuke,
    // isZombie}]}.
    Q_PROPERTY(QVariantList sections READ sections NOTIFY stateChanged)
    Q_PROPERTY(QStringList filterTitles READ filterTitles NOTIFY stateChanged)
    Q_PROPERTY(QStringList viewTitles READ viewTitles NOTIFY stateChanged)
    // Bumps when the interface language changes: texts from text() re-evaluate when a binding reads it.
    Q_PROPERTY(int languageRevision READ languageRevision NOTIFY languageRevisionChanged)

public:
    explicit MaintenanceScreenBridge(std::shared_ptr<MaintenanceScreenModel> model, QObject* parent = nullptr);
    ~MaintenanceScreenBridge() override;

    bool isScanning() const { return model_->isScanning(); }
    bool isCleaning() const { return model_->isCleaning(); }
    QString content() const;
    QString successText() const;
    QString errorText() const { return model_->error().value_or(QString()); }
    int filterMode() const { return int(model_->filterMode()); }
    void setFilterMode(int mode);
    int viewMode() const { return int(model_->viewMode()); }
    void setViewMode(int mode);
    bool showSystemProcesses() const { return model_->showSystemProcesses(); }
    void setShowSystemProcesses(bool show) { model_->setShowSystemProcesses(show); }
    int selectedCount() const { return int(model_->selectedPids().size()); }
    bool canTerminate() const { return !model_->selectedPids().empty() && !model_->isCleaning(); }
    QVariantList sections() const { return sections_; }
    static QStringList filterTitles();
    static QStringList viewTitles();

    // The text of a key in the user's language.
    Q_INVOKABLE static QString text(const QString& key);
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

    int languageRevision() const { return languageRevision_; }

Q_SIGNALS:
    void stateChanged();
    void languageRevisionChanged();
    void dismissRequested();

private:
    void rebuild();

    std::shared_ptr<MaintenanceScreenModel> model_;
    Subscription changed_;
    Subscription language_;
    int languageRevision_ = 0;
    QVariantList sections_;
    // Per section, what each row toggles: the tree node (tree view) or the process (list view).
    struct RowTarget {
        MaintenanceScreenModel::ProcessNode node;
    };
    std::vector<std::vector<RowTarget>> targets_;
};

} // namespace orvo
