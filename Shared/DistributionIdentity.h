#pragma once

#include <optional>
#include <string>

namespace orvo {

// The edition of the product. Plain C++ (no Qt): the helper compiles this in as well.
enum class DistributionChannel { direct, zevare };

std::string rawValue(DistributionChannel channel);
// Exact, case-sensitive.
std::optional<DistributionChannel> distributionChannelFromRawValue(const std::string& raw);

// The identifiers of one edition.
struct DistributionIdentity {
    DistributionChannel channel;
    std::string appBundleIdentifier;
    std::string helperServiceIdentifier;
    std::string appGroupIdentifier;
    std::string focusActivityIdentifier;
    std::string backupDomain;
    std::string urlScheme;

    static constexpr const char* familyDirectoryName = "Orvo";

    static DistributionIdentity forChannel(DistributionChannel channel);
    // No identifier given: the direct edition. Otherwise an exact match of either edition's
    // application identifier, or nothing.
    static std::optional<DistributionIdentity> infer(const std::optional<std::string>& bundleIdentifier);

    std::string helperMachServiceName() const { return helperServiceIdentifier; }
    std::string helperLaunchdLabel() const { return helperServiceIdentifier; }
    std::string embeddedHelperFileName() const { return helperServiceIdentifier; }
    std::string focusSuiteName() const { return appGroupIdentifier; }
    std::string familyOwnershipKey() const { return appBundleIdentifier; }
    std::string diagnosticSubsystem() const { return appBundleIdentifier; }
    std::string diagnosticChannelName() const { return rawValue(channel); }
    std::string focusChangedNotificationName() const { return appBundleIdentifier + ".FocusChanged"; }

    bool operator==(const DistributionIdentity&) const = default;
};

} // namespace orvo
