/*
 * Derives the identifiers of an edition from its channel and maps text back to a channel or an
 * identity. forChannel builds the set from one application identifier, and infer compares against
 * the sets it builds, so both follow a change made there.
 */
#include "Shared/DistributionIdentity.h"

namespace orvo {

std::string rawValue(DistributionChannel channel)
{
    return channel == DistributionChannel::direct ? "direct" : "zevare";
}

std::optional<DistributionChannel> distributionChannelFromRawValue(const std::string& raw)
{
    if (raw == "direct")
        return DistributionChannel::direct;
    if (raw == "zevare")
        return DistributionChannel::zevare;
    return std::nullopt;
}

DistributionIdentity DistributionIdentity::forChannel(DistributionChannel channel)
{
    const std::string app = channel == DistributionChannel::direct ? "com.brumix.Orvo" : "com.brumix.Orvo-zevare";
    // The values are positional and nearly all strings, so reordering the struct's fields without
    // this list would swap identifiers and still compile.
    return DistributionIdentity{
        channel,
        app,
        app + ".helper",
        "group." + app,
        app + ".focus-configuration",
        app,
        "orvo",
    };
}

std::optional<DistributionIdentity> DistributionIdentity::infer(const std::optional<std::string>& bundleIdentifier)
{
    const auto direct = forChannel(DistributionChannel::direct);
    if (!bundleIdentifier || *bundleIdentifier == direct.appBundleIdentifier)
        return direct;
    const auto store = forChannel(DistributionChannel::zevare);
    if (*bundleIdentifier == store.appBundleIdentifier)
        return store;
    return std::nullopt;
}

} // namespace orvo
