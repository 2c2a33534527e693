#pragma once

#include "platform/RawEnum.h"

#include <QString>

namespace orvo {

// How far back the history view looks.
enum class ActivityHistoryTimeRange {
    today,     // from the start of the current local day
    last7Days, // from the same moment seven calendar days earlier
    all,       // no lower bound
};

template <>
struct RawEnumTraits<ActivityHistoryTimeRange> {
    using E = ActivityHistoryTimeRange;
    static constexpr std::array<std::pair<E, std::string_view>, 3> cases{{
        {E::today, "today"},
        {E::last7Days, "last7Days"},
        {E::all, "all"},
    }};
};

QString localizationKey(ActivityHistoryTimeRange value);
QString displayName(ActivityHistoryTimeRange value);

} // namespace orvo
