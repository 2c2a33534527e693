#pragma once

#include "platform/Signal.h"

#include <functional>

namespace orvo {

// Called after every StringTables::setOverrideLanguage, once texts come from the new language: a
// view's texts follow it without knowing which notification the caller posts.
[[nodiscard]] Subscription observeLanguageChanges(std::function<void()> observer);

} // namespace orvo
