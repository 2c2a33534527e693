#pragma once

#include "platform/Json.h"

#include <QSet>
#include <QString>

namespace orvo {

// Applications to ignore and to protect, by bundle identifier.
struct AppFilterConfig {
    QSet<QString> ignoredBundleIDs;
    QSet<QString> protectedBundleIDs;

    bool operator==(const AppFilterConfig&) const = default;
};

// {"ignoredBundleIDs": [...], "protectedBundleIDs": [...]}: both keys required, order not significant.
template <>
struct JsonCoder<AppFilterConfig> {
    static AppFilterConfig decode(const Json& v);
    static Json encode(const AppFilterConfig& v);
};

} // namespace orvo
