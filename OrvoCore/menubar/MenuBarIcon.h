#pragma once

#include "settings/SceneConfig.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <optional>

namespace orvo {

// The status item's image: the plain icon, drawn in the panel's text colour, or, while a scene is
// active, the icon with a small dot in the scene's colour at its lower right.
struct MenuBarIcon {
    static constexpr int points = 18;
    static constexpr double pixelScale = 2.0;

    // Read anew each time; absent only when no source yields an image.
    static std::optional<QImage> menuBarIcon();
    static std::optional<QImage> badgedMenuBarIcon(const std::optional<SceneConfig>& scene);

    // Exact, case-sensitive names; anything else is the system blue.
    static QColor badgeColor(const QString& colorName);
    // The panel text colour that a template image takes.
    static QColor templateColor();
};

// Registers the shell's resources (icon, hint bubble, fallback view) once.
void ensureMenuBarResources();

} // namespace orvo
