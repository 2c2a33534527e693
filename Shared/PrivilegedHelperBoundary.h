#pragma once

#include "Shared/DistributionIdentity.h"
#include "Shared/HelperInstallation.h"

#include <string>

namespace orvo {

// Where the privileged helper is installed and how it is reached. On Linux the helper is a systemd
// service: its unit lives in the systemd folder and its executable in <libexecdir>/orvo (the
// folders the build was configured with); clients reach it on the socket that systemd opens for it.
struct PrivilegedHelperBoundary {
    std::string machServiceName;
    std::string launchdLabel;
    std::string executableName;
    std::string loggerSubsystem;
    std::string errorDomain;

    static constexpr const char* launchDaemonDirectoryPath = helperinstallation::kUnitDirectory;
    static constexpr const char* privilegedHelperDirectoryPath = helperinstallation::kExecutableDirectory;
    static constexpr const char* helperSocketPath = helperinstallation::kSocketPath;

    explicit PrivilegedHelperBoundary(const DistributionIdentity& identity)
        : machServiceName(identity.helperServiceIdentifier),
          launchdLabel(identity.helperServiceIdentifier),
          executableName(identity.helperServiceIdentifier),
          loggerSubsystem(identity.appBundleIdentifier),
          errorDomain(identity.helperServiceIdentifier)
    {
    }

    // The systemd unit that stands for the launch-daemon property list.
    std::string launchDaemonPlistPath() const { return std::string(launchDaemonDirectoryPath) + "/" + launchdLabel + ".service"; }
    std::string privilegedHelperPath() const { return std::string(privilegedHelperDirectoryPath) + "/" + executableName; }

    bool operator==(const PrivilegedHelperBoundary&) const = default;
};

} // namespace orvo
