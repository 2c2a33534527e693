/*
 * Defines three settings enums and pairs each enumerator with a fixed text through RawEnumTraits.
 * These texts are separate from the localized ones that label and displayName return.
 */
#pragma once

#include "platform/RawEnum.h"

#include <QString>

namespace orvo {

enum class ResourceDisplayType { cpu, memory };
// Treatment of applications that neither list names; scenes use it for their override too.
enum class DefaultAppPolicy { checkAndQuit, keepRunning };
// For a document without a mouse trigger, UserSettings::fromJson derives one from this: middle
// gives 2, sideBack 3, sideForward 4, and none leaves it unset.
enum class WindowHUDMouseButton { none, middle, sideBack, sideForward };

template <>
struct RawEnumTraits<ResourceDisplayType> {
    using E = ResourceDisplayType;
    static constexpr std::array<std::pair<E, std::string_view>, 2> cases{{{E::cpu, "cpu"}, {E::memory, "memory"}}};
};
template <>
struct RawEnumTraits<DefaultAppPolicy> {
    using E = DefaultAppPolicy;
    // The texts differ from the enumerator names here: checkAndQuit pairs with "Whitelist",
    // keepRunning with "Blacklist".
    static constexpr std::array<std::pair<E, std::string_view>, 2> cases{{{E::checkAndQuit, "Whitelist"}, {E::keepRunning, "Blacklist"}}};
};
template <>
struct RawEnumTraits<WindowHUDMouseButton> {
    using E = WindowHUDMouseButton;
    static constexpr std::array<std::pair<E, std::string_view>, 4> cases{{
        {E::none, "none"}, {E::middle, "middle"}, {E::sideBack, "sideBack"}, {E::sideForward, "sideForward"}}};
};

QString label(ResourceDisplayType type);
QString displayName(WindowHUDMouseButton button);

} // namespace orvo
