#pragma once

namespace orvo {

enum class DissolveAnimationPhase { idle, waitingForProcessExit, animating };

// The phase of one row's quit animation. An event not listed for the current phase changes nothing.
struct DissolveAnimationStateMachine {
    DissolveAnimationPhase phase = DissolveAnimationPhase::idle;

    void beginDissolve(bool automatic)
    {
        if (phase == DissolveAnimationPhase::idle)
            phase = automatic ? DissolveAnimationPhase::waitingForProcessExit : DissolveAnimationPhase::animating;
    }
    // True when this moved the phase (the process was awaited and is gone).
    bool processGone()
    {
        if (phase != DissolveAnimationPhase::waitingForProcessExit)
            return false;
        phase = DissolveAnimationPhase::animating;
        return true;
    }
    void finish()
    {
        if (phase == DissolveAnimationPhase::animating)
            phase = DissolveAnimationPhase::idle;
    }
    void reset() { phase = DissolveAnimationPhase::idle; }

    bool operator==(const DissolveAnimationStateMachine&) const = default;
};

} // namespace orvo
