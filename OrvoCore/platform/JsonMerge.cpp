/*
 * Merges two edited copies of a JSON value against their common base. mergeJson settles a value
 * that only one side changed, and hands three objects or three arrays to a helper; mergeObjects
 * calls it again for each member, so nested changes merge at their own depth, while array entries
 * are compared whole.
 */
#include "platform/JsonMerge.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace orvo {

namespace {

std::optional<Json> member(const std::optional<Json>& object, const std::string& key)
{
    if (!object)
        return std::nullopt;
    const auto it = object->find(key);
    if (it == object->end())
        return std::nullopt;
    return *it;
}

Json mergeObjects(const Json& base, const Json& mine, const Json& theirs)
{
    Json result = theirs;
    std::vector<std::string> keys;
    for (const auto& [key, value] : mine.items())
        keys.push_back(key);
    // Members we removed are visited too, or theirs would bring them back; our removal holds even
    // where they changed the member.
    for (const auto& [key, value] : base.items())
        if (!mine.contains(key))
            keys.push_back(key);
    for (const std::string& key : keys) {
        const auto merged = mergeJson(member(base, key), member(mine, key), member(theirs, key));
        if (merged)
            result[key] = *merged;
        else
            result.erase(key);
    }
    return result;
}

Json mergeArrays(const Json& base, const Json& mine, const Json& theirs)
{
    const std::set<Json> inBase(base.begin(), base.end());
    const std::set<Json> inMine(mine.begin(), mine.end());
    std::vector<Json> result;
    // Drops only what we removed: base [1,2], mine [1], theirs [1,2,3] leaves [1,3].
    for (const Json& entry : theirs)
        if (!(inBase.count(entry) && !inMine.count(entry)))
            result.push_back(entry);
    // Each entry we added goes before the first entry after it in our list that is still there, or
    // last: walked from the end, so a run of additions keeps its order.
    std::set<Json> inResult(result.begin(), result.end());
    // With base [a], mine [a,x,y], theirs [a,b], y goes last, then x before y: [a,b,x,y].
    for (std::size_t i = mine.size(); i-- > 0;) {
        const Json& entry = mine[i];
        if (inBase.count(entry) || inResult.count(entry))
            continue;
        auto position = result.end();
        for (std::size_t j = i + 1; j < mine.size(); ++j) {
            if (inResult.count(mine[j])) {
                position = std::find(result.begin(), result.end(), mine[j]);
                break;
            }
        }
        result.insert(position, entry);
        // Lets earlier additions anchor on this entry, and adds a repeated one once.
        inResult.insert(entry);
    }
    return Json(result);
}

} // namespace

std::optional<Json> mergeJson(const std::optional<Json>& base, const std::optional<Json>& mine, const std::optional<Json>& theirs)
{
    if (mine == base)
        return theirs;
    if (theirs == base || theirs == mine)
        return mine;
    if (base && mine && theirs) {
        if (base->is_object() && mine->is_object() && theirs->is_object())
            return mergeObjects(*base, *mine, *theirs);
        if (base->is_array() && mine->is_array() && theirs->is_array())
            return mergeArrays(*base, *mine, *theirs);
    }
    // Reached when kinds differ or a side is absent; an absent mine means removal.
    return mine;
}

} // namespace orvo
