#pragma once

#include "platform/Signal.h"
#include "presentation/FieldTable.h"
#include "portability/SettingsMigrationCoordinator.h"

#include <QAbstractListModel>

#include <functional>
#include <vector>

namespace orvo {

// The import prompt's rows: the default candidate first, then the alternatives in their order.
class SettingsMigrationCandidateModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { candidateIdRole = Qt::UserRole + 1, nameKeyRole, dateTextRole, recommendedRole };

    explicit SettingsMigrationCandidateModel(std::vector<SettingsMigrationCandidate> candidates, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The dates follow the interface language.
    void languageChanged();

private:
    std::vector<SettingsMigrationCandidate> candidates_;
};

// Feeds the settings import prompt: the candidates, the selected row and whether the last import
// failed. "Import Settings" hands the selection to `onImport` (true: imported); "Not Now" calls
// `onDecline`. The host closes the window after either succeeds.
//
// QML: candidates (the rows' model); values: defaultCandidateId, selectedId, didFail. Only a
// candidate's id can be selected.
class SettingsMigrationBridge final : public FieldTable {
    Q_OBJECT
    Q_PROPERTY(QObject* candidates READ candidates CONSTANT)

public:
    SettingsMigrationBridge(SettingsMigrationCandidate defaultCandidate, std::vector<SettingsMigrationCandidate> alternatives,
                            std::function<bool(const QString& id)> onImport, std::function<void()> onDecline, QObject* parent = nullptr);

    QObject* candidates() { return &model_; }

    Q_INVOKABLE void select(const QString& id);
    Q_INVOKABLE void importSelected();
    Q_INVOKABLE void decline();

private:
    static std::vector<SettingsMigrationCandidate> rows(SettingsMigrationCandidate first, std::vector<SettingsMigrationCandidate> rest);

    SettingsMigrationCandidateModel model_;
    std::vector<QString> ids_;
    QString defaultCandidateId_;
    QString selectedId_;
    bool didFail_ = false;
    std::function<bool(const QString&)> onImport_;
    std::function<void()> onDecline_;
    Subscription language_;
};

} // namespace orvo
