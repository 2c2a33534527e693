#pragma once

#include "menubar/MenuBarRow.h"

#include <QAbstractListModel>

#include <vector>

namespace orvo {

// The rows of the popover list (live) or of the value-rendered list, in display order. Rows are
// told apart by `key` (the process identifier of a live row, the presented id otherwise), so a row
// keeps its delegate while the list around it changes; a changed row reports only itself.
//
// Roles (QML names), all read-only:
//   rowKey (string)           identity of the row
//   pid (int)                 process identifier; 0 for value-rendered rows
//   name (string)             application name (plain text)
//   bundleIdentifier (string) "" when the application has none
//   iconSource (url)          "image://orvoappicon/<key>"; empty while no icon is loaded (the view
//                             then draws a placeholder)
//   iconOpacity (real), iconGrayscale (real)
//   showBaseRing (bool)       faint base ring around the icon
//   ringHasProgress (bool)    a countdown runs: draw track and arc
//   ringProgress (real)       0...1 (only with ringHasProgress)
//   ringColor (color)         countdown colour of the progress
//   ringLabel (string)        whole seconds left, shown only when below 15 s; "" otherwise
//   ringProtected (bool)      without progress: the thin green protected ring
//   badgeIcon (string)        symbol name ("sparkles", "mic.fill", ...); "" = no badge
//   badgeColor (color)        badge colour (its opacity included)
//   badgeEmphasis (string)    "strong" | "subtle" | "normal"
//   badgeHelpText (string)    tooltip; "" = none
//   statusText (string)       the hover status capsule's text; "" = no capsule (placeholder)
//   statusIsLease (bool)      capsule in mint (AI lease) rather than green
//   resourceText (string)     CPU or memory text; QML shows "" while hovered with a statusText
//   isHidden (bool)           hidden by rule: dimmed name and the eye.slash.fill mark
//   isSelected (bool), isSelectionMode (bool)
//   isHighlighted (bool)      the keyboard's row (arrow keys move it, Return acts on it)
//   isMenuOpen (bool)         this row's action menu is open (its entries: bridge.menuItems)
//   dissolvePhase (string)    "idle" | "waitingForProcessExit" | "animating"
//   iconFlash (bool)          white flash overlay (flashes 3 times while true, unless reduceMotion)
//   showSmoke (bool)          smoke emitters on
//   dissolveScale (real), dissolveOpacity (real), maskOpacity (real)
//                             target values; QML animates to them (springs/ease as it likes)
//   failureReason (string)    shown in red instead of the name; "" = none
//   shakeCount (int)          increments each time the row must shake (+6, -6, +6, 0 points)
//   isQuitting (bool)         a manual quit of this row is under way
class MenuBarAppListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        RowKeyRole = Qt::UserRole + 1,
        PidRole,
        NameRole,
        BundleIdentifierRole,
        IconSourceRole,
        IconOpacityRole,
        IconGrayscaleRole,
        ShowBaseRingRole,
        RingHasProgressRole,
        RingProgressRole,
        RingColorRole,
        RingLabelRole,
        RingProtectedRole,
        BadgeIconRole,
        BadgeColorRole,
        BadgeEmphasisRole,
        BadgeHelpTextRole,
        StatusTextRole,
        StatusIsLeaseRole,
        ResourceTextRole,
        IsHiddenRole,
        IsSelectedRole,
        IsSelectionModeRole,
        IsHighlightedRole,
        IsMenuOpenRole,
        DissolvePhaseRole,
        IconFlashRole,
        ShowSmokeRole,
        DissolveScaleRole,
        DissolveOpacityRole,
        MaskOpacityRole,
        FailureReasonRole,
        ShakeCountRole,
        IsQuittingRole,
        LastRole = IsQuittingRole,
    };

    explicit MenuBarAppListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(rows_.size()); }
    const std::vector<MenuBarRow>& rows() const { return rows_; }
    const MenuBarRow* row(const QString& key) const;

    // Replaces the rows: rows that stay keep their delegate (moved, not re-created); only changed
    // rows report dataChanged, each with the roles that changed.
    void setRows(std::vector<MenuBarRow> rows);

Q_SIGNALS:
    void countChanged();

private:
    static QVariant value(const MenuBarRow& row, int role);

    std::vector<MenuBarRow> rows_;
};

} // namespace orvo
