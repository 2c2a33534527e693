#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>

namespace orvo {

// The tabs of the settings window, in sidebar and declaration order; stored and passed as the raw
// value (the case name), which is compared exactly.
enum class SettingsTab { general, privacy, whitelist, blacklist, activityHistory, scenes, appRules, advanced, about };

template <>
struct RawEnumTraits<SettingsTab> {
    using E = SettingsTab;
    static constexpr std::array<std::pair<E, std::string_view>, 9> cases{{{E::general, "general"},
                                                                          {E::privacy, "privacy"},
                                                                          {E::whitelist, "whitelist"},
                                                                          {E::blacklist, "blacklist"},
                                                                          {E::activityHistory, "activityHistory"},
                                                                          {E::scenes, "scenes"},
                                                                          {E::appRules, "appRules"},
                                                                          {E::advanced, "advanced"},
                                                                          {E::about, "about"}}};
};

} // namespace orvo
