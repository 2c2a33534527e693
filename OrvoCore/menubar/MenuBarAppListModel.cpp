/*
 * Holds the menu bar's rows and brings them to a new state in small steps, so that the view keeps
 * its delegates for rows that stay. setRows() compares by key: it removes rows that went, then
 * walks the new order, moving, inserting or updating as needed. value() maps a role to a row's
 * field for both data() and that comparison, so the roles reported as changed are judged by what
 * the view would read. Each change to rows_ sits between its begin and end call, as
 * QAbstractItemModel requires.
 */
#include "menubar/MenuBarAppListModel.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include <iterator>

namespace orvo {

MenuBarAppListModel::MenuBarAppListModel(QObject* parent) : QAbstractListModel(parent) {}

// A flat list: a valid parent is a row, and rows have no children.
int MenuBarAppListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QHash<int, QByteArray> MenuBarAppListModel::roleNames() const
{
    // QML binds to these names. A new role needs an entry here and a case in value(), and must lie
    // between RowKeyRole and LastRole to be compared in setRows().
    return {
        {RowKeyRole, "rowKey"},
        {PidRole, "pid"},
        {NameRole, "name"},
        {BundleIdentifierRole, "bundleIdentifier"},
        {IconSourceRole, "iconSource"},
        {IconOpacityRole, "iconOpacity"},
        {IconGrayscaleRole, "iconGrayscale"},
        {ShowBaseRingRole, "showBaseRing"},
        {RingHasProgressRole, "ringHasProgress"},
        {RingProgressRole, "ringProgress"},
        {RingColorRole, "ringColor"},
        {RingLabelRole, "ringLabel"},
        {RingProtectedRole, "ringProtected"},
        {BadgeIconRole, "badgeIcon"},
        {BadgeColorRole, "badgeColor"},
        {BadgeEmphasisRole, "badgeEmphasis"},
        {BadgeHelpTextRole, "badgeHelpText"},
        {StatusTextRole, "statusText"},
        {StatusIsLeaseRole, "statusIsLease"},
        {ResourceTextRole, "resourceText"},
        {IsHiddenRole, "isHidden"},
        {IsSelectedRole, "isSelected"},
        {IsSelectionModeRole, "isSelectionMode"},
        {IsHighlightedRole, "isHighlighted"},
        {IsMenuOpenRole, "isMenuOpen"},
        {DissolvePhaseRole, "dissolvePhase"},
        {IconFlashRole, "iconFlash"},
        {ShowSmokeRole, "showSmoke"},
        {DissolveScaleRole, "dissolveScale"},
        {DissolveOpacityRole, "dissolveOpacity"},
        {MaskOpacityRole, "maskOpacity"},
        {FailureReasonRole, "failureReason"},
        {ShakeCountRole, "shakeCount"},
        {IsQuittingRole, "isQuitting"},
    };
}

QVariant MenuBarAppListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size()))
        return {};
    return value(rows_[std::size_t(index.row())], role);
}

QVariant MenuBarAppListModel::value(const MenuBarRow& r, int role)
{
    switch (role) {
    case RowKeyRole: return r.key;
    case PidRole: return r.pid;
    case NameRole: return r.name;
    case BundleIdentifierRole: return r.bundleIdentifier;
    case IconSourceRole: return r.iconSource.isEmpty() ? QUrl() : QUrl(r.iconSource);
    case IconOpacityRole: return r.iconOpacity;
    case IconGrayscaleRole: return r.iconGrayscale;
    case ShowBaseRingRole: return r.showBaseRing;
    case RingHasProgressRole: return r.ringHasProgress;
    case RingProgressRole: return r.ringProgress;
    case RingColorRole: return r.ringColor;
    case RingLabelRole: return r.ringLabel;
    case RingProtectedRole: return r.ringProtected;
    case BadgeIconRole: return r.badgeIcon;
    case BadgeColorRole: return r.badgeColor;
    case BadgeEmphasisRole: return r.badgeEmphasis;
    case BadgeHelpTextRole: return r.badgeHelpText;
    case StatusTextRole: return r.statusText;
    case StatusIsLeaseRole: return r.statusIsLease;
    case ResourceTextRole: return r.resourceText;
    case IsHiddenRole: return r.isHidden;
    case IsSelectedRole: return r.isSelected;
    case IsSelectionModeRole: return r.isSelectionMode;
    case IsHighlightedRole: return r.isHighlighted;
    case IsMenuOpenRole: return r.isMenuOpen;
    case DissolvePhaseRole: return r.dissolvePhase;
    case IconFlashRole: return r.iconFlash;
    case ShowSmokeRole: return r.showSmoke;
    case DissolveScaleRole: return r.dissolveScale;
    case DissolveOpacityRole: return r.dissolveOpacity;
    case MaskOpacityRole: return r.maskOpacity;
    case FailureReasonRole: return r.failureReason;
    case ShakeCountRole: return r.shakeCount;
    case IsQuittingRole: return r.isQuitting;
    default: return {};
    }
}

const MenuBarRow* MenuBarAppListModel::row(const QString& key) const
{
    // Gives the first match if a key occurs twice. The pointer is into rows_, so it holds only
    // until the next setRows().
    for (const auto& r : rows_)
        if (r.key == key)
            return &r;
    return nullptr;
}

void MenuBarAppListModel::setRows(std::vector<MenuBarRow> rows)
{
    const int oldCount = count();
    // Drop the rows that went, back to front so the indexes stay valid.
    QHash<QString, int> wanted;
    // A key given twice keeps its last index, which does no harm: only the presence of a key is
    // asked for.
    for (int i = 0; i < int(rows.size()); ++i)
        wanted.insert(rows[std::size_t(i)].key, i);
    for (int i = int(rows_.size()) - 1; i >= 0; --i) {
        if (!wanted.contains(rows_[std::size_t(i)].key)) {
            beginRemoveRows({}, i, i);
            rows_.erase(rows_.begin() + i);
            endRemoveRows();
        }
    }
    // Taken after the removals, so it holds just the keys that were shown before and are still
    // wanted. From A, B, C to C, X, A: B is removed, C moves up to give C, A, then X goes in at 1
    // and A is already in place.
    QSet<QString> staying;
    for (const auto& r : rows_)
        staying.insert(r.key);
    // Walk the new order: move a staying row into place, insert new ones, update a changed one.
    for (int i = 0; i < int(rows.size()); ++i) {
        // At this point the rows before i are final, so each step only has to get row i right.
        MenuBarRow& next = rows[std::size_t(i)];
        if (!staying.contains(next.key)) {
            // New rows side by side go in at once: a list that opens empty takes all its rows in
            // one change, not one change a row.
            int end = i + 1;
            while (end < int(rows.size()) && !staying.contains(rows[std::size_t(end)].key))
                ++end;
            // end is one past the run, while Qt wants the last row itself. With A shown and A, X,
            // Y wanted, i is 1 and end is 3, so rows 1 to 2 go in.
            beginInsertRows({}, i, end - 1);
            rows_.insert(rows_.begin() + i, std::make_move_iterator(rows.begin() + i), std::make_move_iterator(rows.begin() + end));
            endInsertRows();
            // The loop's own ++i then continues at end.
            i = end - 1;
            continue;
        }
        // The search starts at i because everything before it is settled.
        int at = i;
        while (at < int(rows_.size()) && rows_[std::size_t(at)].key != next.key)
            ++at;
        if (at == int(rows_.size())) {
            // A key given twice: its second row is one of its own.
            beginInsertRows({}, i, i);
            rows_.insert(rows_.begin() + i, std::move(next));
            endInsertRows();
            continue;
        }
        if (at != i) {
            // The row is found at or after i, so this is always a move up. For that direction Qt's
            // destination is the final index, and taking the row out at the higher position does
            // not shift i.
            beginMoveRows({}, at, at, {}, i);
            auto moved = std::move(rows_[std::size_t(at)]);
            rows_.erase(rows_.begin() + at);
            rows_.insert(rows_.begin() + i, std::move(moved));
            endMoveRows();
        }
        MenuBarRow& shown = rows_[std::size_t(i)];
        // Equal rows are left alone and cause no signal.
        if (!(shown == next)) {
            // Only the roles that changed: a countdown's second then re-evaluates the bindings of
            // its ring, not every binding of the row.
            QList<int> changed;
            // Must run before next is moved from below. If the rows differ only in something no
            // role shows, the list stays empty, which Qt takes to mean that any role may have
            // changed.
            for (int role = RowKeyRole; role <= LastRole; ++role)
                if (value(shown, role) != value(next, role))
                    changed.push_back(role);
            shown = std::move(next);
            Q_EMIT dataChanged(index(i), index(i), changed);
        }
    }
    // Compares totals only: swapping one row for another changes the list but not the count, and
    // sends no countChanged.
    if (count() != oldCount)
        Q_EMIT countChanged();
}

} // namespace orvo

#include "moc_MenuBarAppListModel.cpp"
