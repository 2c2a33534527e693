#pragma once

#include "settingswindow/ApplicationListModel.h"
#include "settingswindow/OrvoSettingsPresentationState.h"

#include <QString>

#include <vector>

namespace orvo {

// Rows for stored application keys, in stored order, without sorting or removing duplicates: the
// name from the desktop entry (the key itself when there is none) and the live icon, or no icon
// while the loader has none (the view draws the generic application symbol). An identifier of the
// default lists that names no installed application is left out (it stays stored).
std::vector<ApplicationListModel::Row> liveApplicationRows(const std::vector<QString>& keys);

// Rows for presented values: their images are handed to the views under a key of their own.
std::vector<ApplicationListModel::Row> presentedApplicationRows(const std::vector<OrvoSettingsApplicationListRow>& rows,
                                                                const QString& imageKeyPrefix);

} // namespace orvo
