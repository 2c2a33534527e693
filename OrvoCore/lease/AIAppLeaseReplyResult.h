#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace orvo {

// An agent's answer to a close check.
enum class AIAppLeaseReplyResult { allowClose, extendLease };

template <>
struct RawEnumTraits<AIAppLeaseReplyResult> {
    using E = AIAppLeaseReplyResult;
    static constexpr std::array<std::pair<E, std::string_view>, 2> cases{{
        {E::allowClose, "allow_close"},
        {E::extendLease, "extend_lease"},
    }};
};

} // namespace orvo
