#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

#include <vector>

namespace orvo {

// The applications of one settings list as QML sees them. Roles: bundleIdentifier, displayName,
// iconSource (an image URL; empty when there is no icon, and the view draws its placeholder),
// section (a string-table key the view may group by; empty for plain lists), installed and
// processOnly (the key names a process of this device, not a program).
class ApplicationListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QStringList bundleIdentifiers READ bundleIdentifiers NOTIFY countChanged)

public:
    struct Row {
        QString bundleIdentifier;
        QString displayName;
        QString iconSource;
        QString section;
        // No application on this computer has the key's id: the row shows the id, quieter.
        bool installed = true;
        // The key is the identifier of an application no desktop entry names: the entry lasts while
        // that process runs, on this device only, and the row says so.
        bool processOnly = false;
        bool operator==(const Row&) const = default;
    };
    enum Role { BundleIdentifierRole = Qt::UserRole + 1, DisplayNameRole, IconSourceRole, SectionRole, InstalledRole, ProcessOnlyRole };

    explicit ApplicationListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(rows_.size()); }
    const std::vector<Row>& rows() const { return rows_; }
    // The rows' keys in order; announced with countChanged, which a new set of rows always emits.
    QStringList bundleIdentifiers() const;
    // Keeps the views' delegates when only names or icons changed; otherwise starts the list anew.
    void setRows(std::vector<Row> rows);
    Q_INVOKABLE QString bundleIdentifierAt(int index) const;
    Q_INVOKABLE QString displayNameAt(int index) const;

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Row> rows_;
};

} // namespace orvo
