#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>

namespace orvo {

// The languages a value-rendered view can be drawn in; stored as its raw value.
enum class OrvoPresentationLanguage { zhHans, english, zhHant };

template <>
struct RawEnumTraits<OrvoPresentationLanguage> {
    using E = OrvoPresentationLanguage;
    static constexpr std::array<std::pair<E, std::string_view>, 3> cases{
        {{E::zhHans, "zh-Hans"}, {E::english, "en"}, {E::zhHant, "zh-Hant"}}};
};

} // namespace orvo
