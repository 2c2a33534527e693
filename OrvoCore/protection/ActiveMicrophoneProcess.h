#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// A process that is taking audio input right now.
struct ActiveMicrophoneProcess {
    std::int32_t pid = 0;
    // Of the running application with that process, when there is one.
    std::optional<QString> bundleIdentifier;

    bool operator==(const ActiveMicrophoneProcess&) const = default;
};

} // namespace orvo
