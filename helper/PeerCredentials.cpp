/*
 * Asks the kernel who connected to a Unix socket and decides from that identity and the
 * configuration whether the peer is let in. The main ids are required, while a failed read of the
 * supplementary groups leaves that list empty and still yields a result.
 */
#include "PeerCredentials.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace orvo::helper {

std::optional<PeerCredentials> PeerCredentials::of(int socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    PeerCredentials peer{credentials.pid, credentials.uid, credentials.gid, {}};
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 4; ++attempt) {
        socklen_t size = socklen_t(groups.size() * sizeof(gid_t));
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            peer.groups = std::move(groups);
            break;
        }
        if (errno != ERANGE)
            break;
        // ERANGE means the list did not fit, and the kernel has put the byte size it needs into
        // size. Doubling is the lower bound, so 64 slots become at least 128 and each retry has
        // more room.
        groups.resize(std::max<std::size_t>(size / sizeof(gid_t), groups.size() * 2));
    }
    return peer;
}

bool isAllowed(const PeerCredentials& peer, const HelperConfig& config)
{
    if (peer.uid == 0 || config.allowedUids.contains(peer.uid) || config.allowedGids.contains(peer.gid))
        return true;
    return std::any_of(peer.groups.begin(), peer.groups.end(), [&](gid_t gid) { return config.allowedGids.contains(gid); });
}

} // namespace orvo::helper
