#pragma once

#include "lease/AIAppLeaseSessionAction.h"
#include "platform/Json.h"

#include <QString>

#include <cstdint>

namespace orvo {

// The first line a client sends: which lease holder the session acts for.
struct AIAppLeaseSessionHello {
    AIAppLeaseSessionAction action = AIAppLeaseSessionAction::hello;
    std::int64_t protocolVersion = 1;
    QString holderId;
    QString clientName;
    std::int32_t pid = 0;

    AIAppLeaseSessionHello() = default;
    AIAppLeaseSessionHello(std::int64_t protocolVersion, QString holderId, QString clientName, std::int32_t pid)
        : protocolVersion(protocolVersion), holderId(std::move(holderId)), clientName(std::move(clientName)), pid(pid) {}

    bool operator==(const AIAppLeaseSessionHello&) const = default;
};

// All five keys required; another session action fails with "Expected session.hello action.".
template <>
struct JsonCoder<AIAppLeaseSessionHello> {
    static AIAppLeaseSessionHello decode(const Json& v);
    static Json encode(const AIAppLeaseSessionHello& v);
};

} // namespace orvo
