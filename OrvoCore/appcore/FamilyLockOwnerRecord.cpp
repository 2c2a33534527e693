/*
 * Writes the lock owner's record as JSON, reads it back, and checks that its identifier and
 * channel agree. encoded() and decode() must use the same four keys, and both throw rather than
 * give a partial result. decode() does not check the agreement, so a caller that relies on it has
 * to ask canonicalIdentity().
 */
#include "appcore/FamilyLockOwnerRecord.h"

#include "platform/Json.h"

#include <cmath>
#include <limits>

namespace orvo {

std::optional<DistributionIdentity> FamilyLockOwnerRecord::canonicalIdentity() const
{
    auto identity = DistributionIdentity::infer(bundleIdentifier.toStdString());
    if (!identity || identity->channel != channel)
        return std::nullopt;
    return identity;
}

QByteArray FamilyLockOwnerRecord::encoded() const
{
    // JSON has no NaN or infinity; the library would write null, which decode() refuses as a start
    // time.
    if (!std::isfinite(processStartedAt))
        throw EncodingError("the start time is not a finite number");
    Json object = Json::object();
    object["bundleIdentifier"] = bundleIdentifier.toStdString();
    object["channel"] = rawValue(channel);
    object["processIdentifier"] = processIdentifier;
    object["processStartedAt"] = processStartedAt;
    return dumpJsonSortedKeys(object);
}

FamilyLockOwnerRecord FamilyLockOwnerRecord::decode(const QByteArray& bytes)
{
    const Json object = parseJson(bytes);
    if (!object.is_object())
        throw DecodingError("the owner record is not a JSON object");
    // Returns a reference into object, valid until decode() ends. A missing key throws with its
    // name.
    const auto member = [&](const char* key) -> const Json& {
        const auto it = object.find(key);
        if (it == object.end())
            throw DecodingError(std::string("the owner record has no ") + key);
        return *it;
    };
    const Json& bundle = member("bundleIdentifier");
    const Json& channel = member("channel");
    const Json& pid = member("processIdentifier");
    const Json& started = member("processStartedAt");
    // The process identifier is not tested here; it goes to decodeSignedInteger with the int32
    // limits. A start time written as an integer is accepted.
    if (!bundle.is_string() || !channel.is_string() || !started.is_number())
        throw DecodingError("the owner record has a value of the wrong type");
    const auto parsedChannel = distributionChannelFromRawValue(channel.get<std::string>());
    if (!parsedChannel)
        throw DecodingError("the owner record names an unknown channel");
    FamilyLockOwnerRecord record;
    record.channel = *parsedChannel;
    record.bundleIdentifier = QString::fromStdString(bundle.get<std::string>());
    record.processIdentifier = std::int32_t(decodeSignedInteger(pid, std::numeric_limits<std::int32_t>::min(),
                                                                std::numeric_limits<std::int32_t>::max()));
    record.processStartedAt = started.get<double>();
    return record;
}

} // namespace orvo
