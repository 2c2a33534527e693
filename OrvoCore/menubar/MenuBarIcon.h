#pragma once

#include "settings/SceneConfig.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <optional>

namespace orvo {

// The tray icon's image: the plain icon, drawn in a colour that stands out from the panel (light
// on a dark panel, dark on a light one; the desktop's text colour where the panel cannot be read),
// or, while a scene is active, the icon with a small dot in the scene's colour at its lower right.
struct MenuBarIcon {
    static constexpr int points = 18;
    static constexpr double pixelScale = 2.0;

    // Read anew each time; absent only when no source yields an image. panel: the colour behind
    // the icon, when known.
    // `ink`: the colour the tray asks icons to be drawn in, when it says; it wins over the panel's.
    static std::optional<QImage> menuBarIcon(const std::optional<QColor>& panel = std::nullopt,
                                             const std::optional<QColor>& ink = std::nullopt);
    static std::optional<QImage> badgedMenuBarIcon(const std::optional<SceneConfig>& scene,
                                                   const std::optional<QColor>& panel = std::nullopt,
                                                   const std::optional<QColor>& ink = std::nullopt);

    // The badge alone on a clear image of that many pixels (for trays that draw the plain icon
    // from the theme and lay this over it); null without a scene.
    static QImage badgeOverlay(const std::optional<SceneConfig>& scene, const std::optional<QColor>& panel, QSize pixelSize);

    // The scene colour of that stored name (FocusColor): anything outside the palette is blue.
    static QColor badgeColor(const QString& colorName);
    // The colour a template image takes on that panel: near white on a dark one, near black on a
    // light one; the desktop's text colour when the panel is not known.
    static QColor templateColor(const std::optional<QColor>& panel = std::nullopt, const std::optional<QColor>& ink = std::nullopt);
};

// Registers the shell's resources (icon, hint bubble, fallback view) once.
void ensureMenuBarResources();

} // namespace orvo
