#pragma once

#include "settingswindow/SettingsTabTitle.h"

#include <optional>

class QQuickView;

namespace orvo {

// The one settings window, 900 x 520 and resizable, titled "Settings" in the interface language.
// A request while it exists raises it; closing it frees the window, its views and the cached
// application icons (Orvo keeps running). A tab, when given, is selected after it is shown. Needs
// a QGuiApplication; does nothing without one.
void showSettingsWindow(std::optional<SettingsTab> tab = std::nullopt);
// The window while it exists (tests, benchmarks).
QQuickView* settingsWindow();

} // namespace orvo
