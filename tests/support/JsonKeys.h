#pragma once

#include "platform/Json.h"

#include <string>
#include <vector>

namespace orvo::test {

// The keys of a JSON object in their stored order.
inline std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

} // namespace orvo::test
