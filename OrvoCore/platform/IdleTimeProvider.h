#pragma once

#include <optional>

namespace orvo {

// How long the user has not touched keyboard or pointer. Read on the main thread.
class IdleTimeProvider {
public:
    virtual ~IdleTimeProvider() = default;
    // Seconds since the last user input; nothing when it cannot be measured (no display).
    virtual std::optional<double> getSystemIdleTime() = 0;
};

} // namespace orvo
