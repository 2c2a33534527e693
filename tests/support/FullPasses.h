#pragma once

#include "autoquit/AutoQuitEngine.h"
#include "support/XDisplay.h"

namespace orvo::test {

// Counts the engine's full passes while it lives. A test that checks that something does not
// happen waits for passes that would have done it, rather than for a time: a slow machine cannot
// hide the fault, and a fast one does not sit idle.
class FullPasses {
public:
    explicit FullPasses(AutoQuitEngine& engine) : engine_(engine), subscription_(engine.fullPassEnded.subscribe([this] { ++ended_; })) {}

    int ended() const { return ended_; }
    // Runs the event loop until `more` further passes have ended (the first may be one under way);
    // false if that takes longer than `bound` seconds.
    bool awaitMore(int more, double bound)
    {
        const int target = ended_ + more;
        return runEventsWithin(bound, [&] { return ended_ >= target; });
    }
    // Asks for a full pass and runs the loop until it has ended (one under way stands for it);
    // false if that takes longer than `bound` seconds. For an engine out of sight, whose passes
    // wait for their deadlines.
    bool runOne(double bound)
    {
        const int before = ended_;
        engine_.requestScan(AutoQuitScanKind::full);
        return runEventsWithin(bound, [&] {
            const auto& state = engine_.refreshState();
            return ended_ > before && !state.runningKind && !state.queuedKind;
        });
    }

private:
    AutoQuitEngine& engine_;
    int ended_ = 0;
    Subscription subscription_;
};

} // namespace orvo::test
