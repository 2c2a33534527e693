/*
 * Names the message kinds of the lease protocol and ties each to its raw text.
 */
#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace orvo {

// The kind of a business message of the lease protocol.
enum class AIAppLeaseAction { begin, renew, end, list, canCloseRequest, canCloseReply };

template <>
struct RawEnumTraits<AIAppLeaseAction> {
    using E = AIAppLeaseAction;
    // The size is written by hand: one larger than the pairs listed would still compile and add an
    // entry tying begin to an empty text.
    static constexpr std::array<std::pair<E, std::string_view>, 6> cases{{
        {E::begin, "lease.begin"},
        {E::renew, "lease.renew"},
        {E::end, "lease.end"},
        {E::list, "lease.list"},
        {E::canCloseRequest, "lease.can_close.request"},
        {E::canCloseReply, "lease.can_close.reply"},
    }};
};

} // namespace orvo
