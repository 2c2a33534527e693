/*
 * Converts the filter's two identifier sets to and from JSON arrays, with a vector as the step
 * between set and array in both directions.
 */
#include "processes/AppFilterConfig.h"

#include <algorithm>
#include <vector>

namespace orvo {

namespace {

QSet<QString> decodeSet(const Json& object, std::string_view key)
{
    const auto list = decodeRequired<std::vector<QString>>(object, key);
    // Duplicates collapse here: ["a", "b", "a"] becomes a set of two.
    return QSet<QString>(list.begin(), list.end());
}

// Sorted, so that equal sets always encode to the same bytes.
Json encodeSet(const QSet<QString>& set)
{
    std::vector<QString> list(set.begin(), set.end());
    // QString orders by character code, so case counts: "Z" sorts before "a".
    std::sort(list.begin(), list.end());
    return encodeJson(list);
}

} // namespace

AppFilterConfig JsonCoder<AppFilterConfig>::decode(const Json& v)
{
    AppFilterConfig config;
    config.ignoredBundleIDs = decodeSet(v, "ignoredBundleIDs");
    config.protectedBundleIDs = decodeSet(v, "protectedBundleIDs");
    return config;
}

Json JsonCoder<AppFilterConfig>::encode(const AppFilterConfig& v)
{
    Json out = Json::object();
    out["ignoredBundleIDs"] = encodeSet(v.ignoredBundleIDs);
    out["protectedBundleIDs"] = encodeSet(v.protectedBundleIDs);
    return out;
}

} // namespace orvo
