#pragma once

#include "lease/AIAppLeaseAction.h"
#include "lease/AIAppLeaseReplyResult.h"
#include "platform/JsonFwd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One business message of the lease protocol, in either direction.
struct AIAppLeaseEnvelope {
    AIAppLeaseAction action = AIAppLeaseAction::list;
    QString requestId;
    QString holderId;
    QString appKey;
    std::optional<std::int64_t> leaseSeconds;
    std::optional<AIAppLeaseReplyResult> result;
    std::optional<std::int64_t> timeoutSeconds;

    bool operator==(const AIAppLeaseEnvelope&) const = default;

    // Reads one line; nothing when it is no readable envelope (not a JSON object, a required key
    // missing or not a string, an unknown action or result, a number that is no 64-bit integer).
    static std::optional<AIAppLeaseEnvelope> fromLine(QByteArrayView line);
    // The same, always through a JSON document: the road of every line that is not a plain flat
    // object, and what fromLine's shortcut must agree with.
    static std::optional<AIAppLeaseEnvelope> fromDocument(QByteArrayView line);
};

template <>
struct JsonCoder<AIAppLeaseEnvelope> {
    static AIAppLeaseEnvelope decode(const Json& v);
    static Json encode(const AIAppLeaseEnvelope& v);
};

} // namespace orvo
