#pragma once

#include "platform/Signal.h"

#include <functional>

namespace orvo {

// Called after every StringTables::setOverrideLanguage, once texts come from the new language: a
// view's texts follow it without knowing which notification the caller posts.
[[nodiscard]] Subscription observeLanguageChanges(std::function<void()> observer);

// The one language revision: how many language changes there have been, counted before the
// observers above are called. A view text reads it (ViewText.revision) so that its binding follows
// a change; bridges and windows observe the changes themselves.
int languageRevision();

} // namespace orvo
