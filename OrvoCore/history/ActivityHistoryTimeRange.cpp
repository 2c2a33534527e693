/*
 * Maps a history time range to its string table key and, through that key, to localized text; a
 * value outside the enumeration gives an empty key.
 */
#include "history/ActivityHistoryTimeRange.h"

#include "platform/StringTables.h"

namespace orvo {

QString localizationKey(ActivityHistoryTimeRange value)
{
    switch (value) {
    case ActivityHistoryTimeRange::today: return QStringLiteral("Today");
    case ActivityHistoryTimeRange::last7Days: return QStringLiteral("Last 7 Days");
    case ActivityHistoryTimeRange::all: return QStringLiteral("All");
    }
    return {};
}

QString displayName(ActivityHistoryTimeRange value) { return localizedString(localizationKey(value)); }

} // namespace orvo
