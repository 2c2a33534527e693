#pragma once

#include "vocabulary/SettingsTab.h"

#include <QString>

namespace orvo {

// The tab's title as a string-table key ("Privacy & Notifications"); the detail area's heading.
QString settingsTabTitleKey(SettingsTab tab);

} // namespace orvo
