#pragma once

#include "platform/Signal.h"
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
class SettingsMigrationBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* candidates READ candidates CONSTANT)
    Q_PROPERTY(QString defaultCandidateId READ defaultCandidateId CONSTANT)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY stateChanged)
    Q_PROPERTY(bool didFail READ didFail NOTIFY stateChanged)

public:
    SettingsMigrationBridge(SettingsMigrationCandidate defaultCandidate, std::vector<SettingsMigrationCandidate> alternatives,
                            std::function<bool(const QString& id)> onImport, std::function<void()> onDecline, QObject* parent = nullptr);

    QObject* candidates() { return &model_; }
    QString defaultCandidateId() const { return defaultCandidateId_; }
    QString selectedId() const { return selectedId_; }
    bool didFail() const { return didFail_; }

    Q_INVOKABLE void select(const QString& id);
    Q_INVOKABLE void importSelected();
    Q_INVOKABLE void decline();

Q_SIGNALS:
    void stateChanged();

private:
    static std::vector<SettingsMigrationCandidate> rows(SettingsMigrationCandidate first, std::vector<SettingsMigrationCandidate> rest);

    SettingsMigrationCandidateModel model_;
    QString defaultCandidateId_;
    QString selectedId_;
    bool didFail_ = false;
    std::function<bool(const QString&)> onImport_;
    std::function<void()> onDecline_;
    Subscription language_;
};

} // namespace orvo
