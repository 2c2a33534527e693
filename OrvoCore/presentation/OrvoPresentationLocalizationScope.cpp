#include "presentation/OrvoPresentationLocalizationScope.h"

#include "platform/Continuation.h"

#include <deque>

namespace orvo {

namespace {
struct Permit {
    bool held = false;
    std::deque<Continuation<bool>> waiting;
    // Operations being started right now (their code up to the first wait runs on this stack).
    int starting = 0;
};

Permit& permit()
{
    static Permit p;
    return p;
}
} // namespace

QCoro::Task<void> OrvoPresentationLocalizationScope::acquirePermit()
{
    auto& p = permit();
    if (!p.held) {
        p.held = true;
        co_return;
    }
    Continuation<bool> turn;
    p.waiting.push_back(turn);
    // Resumed by releasePermit(), which leaves the permit held for this caller.
    co_await turn.wait();
}

void OrvoPresentationLocalizationScope::releasePermit()
{
    auto& p = permit();
    if (p.waiting.empty()) {
        p.held = false;
        return;
    }
    Continuation<bool> next = p.waiting.front();
    p.waiting.pop_front();
    next.resume(true);
}

bool OrvoPresentationLocalizationScope::isPermitHeld() { return permit().held; }

int OrvoPresentationLocalizationScope::waitingCallers() { return int(permit().waiting.size()); }

bool OrvoPresentationLocalizationScope::isStartingOperation() { return permit().starting > 0; }

OrvoPresentationLocalizationScope::StartingOperation::StartingOperation() { ++permit().starting; }

OrvoPresentationLocalizationScope::StartingOperation::~StartingOperation() { --permit().starting; }

} // namespace orvo
