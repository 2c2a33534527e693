#pragma once

#include "platform/Json.h"

#include <optional>

namespace orvo {

// Three-way merge of a stored value that another program changed while we changed it too: base is
// the value both started from, mine ours, theirs the other writer's. Nothing stands for an absent
// value. Whatever only one side changed keeps that change; objects are merged member by member,
// arrays as lists of distinct entries (entries we added are added, entries we removed are removed,
// the other writer's additions and removals stay). Where both changed the same plain value, ours
// wins: it is the later edit, made in Orvo after the other writer's.
std::optional<Json> mergeJson(const std::optional<Json>& base, const std::optional<Json>& mine, const std::optional<Json>& theirs);

} // namespace orvo
