#pragma once

#include "HelperConfig.h"

#include <sys/types.h>

#include <optional>
#include <vector>

namespace orvo::helper {

// Who is on the other end of a Unix socket, as the kernel recorded it when the peer connected.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups, when the kernel tells them

    // SO_PEERCRED and SO_PEERGROUPS of a connected socket; nothing when the kernel does not say.
    static std::optional<PeerCredentials> of(int socket);
};

// Root, an allowed uid, or a member (primary or supplementary) of an allowed group.
bool isAllowed(const PeerCredentials& peer, const HelperConfig& config);

} // namespace orvo::helper
