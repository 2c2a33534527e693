#pragma once

#include "presentation/OrvoPresentationActionSink.h"

#include <vector>

namespace orvo::test {

// Keeps every action a view sends, in order.
struct RecordingActionSink final : OrvoPresentationActionSink {
    void send(const OrvoPresentationAction& action) override { actions.push_back(action); }
    std::vector<OrvoPresentationAction> actions;
};

} // namespace orvo::test
