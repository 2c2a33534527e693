#pragma once

#include "presentation/OrvoPresentationAction.h"

namespace orvo {

// Receives the actions of value-rendered views; says nothing about whether it handled one.
// Holders keep it alive (shared ownership). Main thread only.
class OrvoPresentationActionSink {
public:
    virtual ~OrvoPresentationActionSink() = default;
    virtual void send(const OrvoPresentationAction& action) = 0;
};

} // namespace orvo
