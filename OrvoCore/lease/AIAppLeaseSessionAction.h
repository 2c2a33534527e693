#pragma once

#include "platform/Json.h"
#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace orvo {

// The three session messages: the client's hello and the service's ready or error.
enum class AIAppLeaseSessionAction { hello, ready, error };

template <>
struct RawEnumTraits<AIAppLeaseSessionAction> {
    using E = AIAppLeaseSessionAction;
    static constexpr std::array<std::pair<E, std::string_view>, 3> cases{{
        {E::hello, "session.hello"},
        {E::ready, "session.ready"},
        {E::error, "session.error"},
    }};
};

// Reads "action" of a session message: throws DecodingError when it is missing or no session
// action, and with `description` when it is another session action than `expected`.
inline void requireSessionAction(const Json& v, AIAppLeaseSessionAction expected, const char* description)
{
    if (decodeRequired<AIAppLeaseSessionAction>(v, "action") != expected)
        throw DecodingError(description);
}

} // namespace orvo
