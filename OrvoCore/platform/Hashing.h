#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <optional>

namespace orvo {

// Mixes an optional text into a hash; an absent value hashes apart from every present one.
inline std::size_t hashOptional(std::size_t seed, const std::optional<QString>& text)
{
    return text ? qHashMulti(seed, true, *text) : qHashMulti(seed, false);
}

} // namespace orvo
