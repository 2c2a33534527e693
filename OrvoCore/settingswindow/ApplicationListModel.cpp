/*
 * Holds the rows of one application list and serves them to views by role. Rows enter only through
 * setRows(), which compares the new set with the held one and answers with no signal, a data
 * change or a full reset. The lookups by position answer an index out of range with an empty
 * string.
 */
#include "settingswindow/ApplicationListModel.h"

#include <algorithm>

namespace orvo {

ApplicationListModel::ApplicationListModel(QObject* parent) : QAbstractListModel(parent) {}

// The list is flat: only the invisible root has rows, so a valid parent reports none.
int ApplicationListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant ApplicationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size()))
        return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case BundleIdentifierRole:
        return row.bundleIdentifier;
    case Qt::DisplayRole:
    case DisplayNameRole:
        return row.displayName;
    case IconSourceRole:
        return row.iconSource;
    case SectionRole:
        return row.section;
    case InstalledRole:
        return row.installed;
    case ProcessOnlyRole:
        return row.processOnly;
    default:
        return {};
    }
}

QHash<int, QByteArray> ApplicationListModel::roleNames() const
{
    return {{BundleIdentifierRole, "bundleIdentifier"}, {DisplayNameRole, "displayName"}, {IconSourceRole, "iconSource"}, {SectionRole, "section"}, {InstalledRole, "installed"},
            {ProcessOnlyRole, "processOnly"}};
}

void ApplicationListModel::setRows(std::vector<Row> rows)
{
    if (rows == rows_)
        return;
    // The sizes are compared first because std::equal reads as many elements from rows_ as the new
    // set has. Order counts too: keys A, B against B, A differ at the first position and lead to a
    // reset.
    const bool sameIdentities = rows.size() == rows_.size()
        && std::equal(rows.begin(), rows.end(), rows_.begin(),
                      [](const Row& a, const Row& b) { return a.bundleIdentifier == b.bundleIdentifier && a.section == b.section; });
    if (sameIdentities) {
        rows_ = std::move(rows);
        // The last index is valid here, since two empty sets are equal and have already returned.
        Q_EMIT dataChanged(index(0), index(int(rows_.size()) - 1));
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    Q_EMIT countChanged();
}

QStringList ApplicationListModel::bundleIdentifiers() const
{
    QStringList keys;
    for (const Row& row : rows_)
        keys.append(row.bundleIdentifier);
    return keys;
}

QString ApplicationListModel::bundleIdentifierAt(int index) const
{
    return index >= 0 && index < int(rows_.size()) ? rows_[std::size_t(index)].bundleIdentifier : QString();
}

QString ApplicationListModel::displayNameAt(int index) const
{
    return index >= 0 && index < int(rows_.size()) ? rows_[std::size_t(index)].displayName : QString();
}

} // namespace orvo

#include "moc_ApplicationListModel.cpp"
