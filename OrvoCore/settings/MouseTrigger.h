#pragma once

#include "platform/JsonFwd.h"

#include <QString>

#include <cstdint>

namespace orvo {

// A mouse button pressed together with modifier keys (event modifier flags: shift 0x20000,
// control 0x40000, option 0x80000, command 0x100000).
struct MouseTrigger {
    std::int64_t buttonNumber = 0;
    std::uint64_t modifiers = 0;

    QString displayName() const;
    bool operator==(const MouseTrigger&) const = default;
};

std::size_t qHash(const MouseTrigger& trigger, std::size_t seed = 0);

template <>
struct JsonCoder<MouseTrigger> {
    static MouseTrigger decode(const Json& v);
    static Json encode(const MouseTrigger& v);
};

} // namespace orvo
