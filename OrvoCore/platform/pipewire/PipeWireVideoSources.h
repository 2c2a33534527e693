#pragma once

#include <cstdint>
#include <map>
#include <string_view>

namespace orvo {

// The video sources (cameras and the like) among a PipeWire server's nodes and which of them run
// now, followed from the registry's announcements and each followed node's info. Knows nothing of
// the connection, so it answers the same for events read from a socket or written in a test.
class PipeWireVideoSources {
public:
    static constexpr std::string_view kMediaClass = "Video/Source";

    // A node was announced (or an id reused); answers whether it is a video source, to be followed.
    bool nodeAdded(std::uint32_t id, std::string_view mediaClass);
    // A followed node's state: running or anything else. Nodes not followed are ignored.
    void nodeStateChanged(std::uint32_t id, bool running);
    void nodeRemoved(std::uint32_t id);
    // The connection is gone, and with it every node it announced.
    void clear();

    bool isAnyRunning() const;
    bool isFollowed(std::uint32_t id) const { return running_.count(id) != 0; }

private:
    // Followed node id -> running.
    std::map<std::uint32_t, bool> running_;
};

} // namespace orvo
