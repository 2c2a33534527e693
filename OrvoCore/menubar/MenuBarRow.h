#pragma once

#include <QColor>
#include <QString>

#include <cstdint>

namespace orvo {

// What one list row shows, computed in C++ so the views only lay it out and animate it. The
// meaning of each field is the role of the same name in MenuBarAppListModel.
struct MenuBarRow {
    QString key;
    std::int32_t pid = 0;
    QString name;
    QString bundleIdentifier;
    QString iconSource;
    double iconOpacity = 1.0;
    double iconGrayscale = 0.0;
    bool showBaseRing = false;
    bool ringHasProgress = false;
    double ringProgress = 0.0;
    QColor ringColor;
    QString ringLabel;
    bool ringProtected = false;
    QString badgeIcon;
    QColor badgeColor;
    QString badgeEmphasis = QStringLiteral("normal");
    QString badgeHelpText;
    QString statusText;
    bool statusIsLease = false;
    QString resourceText;
    bool isHidden = false;
    bool isSelected = false;
    bool isSelectionMode = false;
    bool isHighlighted = false;
    bool isMenuOpen = false;
    QString dissolvePhase = QStringLiteral("idle");
    bool iconFlash = false;
    bool showSmoke = false;
    double dissolveScale = 1.0;
    double dissolveOpacity = 1.0;
    double maskOpacity = 0.0;
    QString failureReason;
    int shakeCount = 0;
    bool isQuitting = false;

    bool operator==(const MenuBarRow&) const = default;
};

} // namespace orvo
