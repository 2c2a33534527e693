#pragma once

#include <cstdint>
#include <functional>

namespace orvo {

// Mouse buttons pressed anywhere on the screen, in other applications too, while watched. Nothing
// is taken from the application clicked: the click goes on as usual. Buttons as stored (0 left,
// 1 right, 2 middle, 3 back, 4 forward, higher further buttons); modifiers as event flags. Main
// thread only.
class GlobalClickMonitor {
public:
    virtual ~GlobalClickMonitor() = default;
    // Replaces any watch before. False when clicks elsewhere cannot be seen here.
    virtual bool start(std::function<void(std::int64_t buttonNumber, std::uint64_t eventFlags)> onClick) = 0;
    virtual void stop() = 0;
};

} // namespace orvo
