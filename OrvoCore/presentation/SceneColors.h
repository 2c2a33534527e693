#pragma once

#include <QColor>
#include <QString>

namespace orvo {

// The colour a scene is marked with, by its stored name (exact, case-sensitive: "blue", "mint",
// ...); anything else is the system blue. The tray icon's badge and the scene list draw the same.
QColor sceneColor(const QString& colorName);

} // namespace orvo
