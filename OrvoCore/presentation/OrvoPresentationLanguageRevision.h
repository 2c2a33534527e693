#pragma once

#include "platform/Signal.h"

#include <functional>

namespace orvo {

// A view's language revision: it counts the interface language changes since the view's bridge
// was made, and calls `changed` after each. A bridge exposes it as `languageRevision`, which the
// host's `tr` reads, so every binding that calls `tr` follows a language change. Main thread only.
class OrvoPresentationLanguageRevision {
public:
    explicit OrvoPresentationLanguageRevision(std::function<void()> changed);
    OrvoPresentationLanguageRevision(const OrvoPresentationLanguageRevision&) = delete;
    OrvoPresentationLanguageRevision& operator=(const OrvoPresentationLanguageRevision&) = delete;

    int value() const { return value_; }

private:
    int value_ = 0;
    Subscription observer_;
};

} // namespace orvo
