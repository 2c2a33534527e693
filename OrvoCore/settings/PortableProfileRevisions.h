#pragma once

#include "settings/PortableSettingsProfile.h"

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace orvo {

// Recorders of item revisions between two versions of the local content.
namespace portableRevisions {

using ItemRevisions = std::map<QString, PortableSettingsProfile::ItemRevision>;

// The counter after `current`; it stays at the largest value rather than wrapping to 0, which
// would make every later local change lose.
std::uint64_t nextCounter(std::uint64_t current);

// A member in exactly one of the two lists gets a revision under "<list>:<member>": a tombstone
// when it was removed, a live one when it was added. Members in both lists get none.
void recordListItemRevisions(ItemRevisions& revisions, const QString& listName, const std::vector<QString>& previous,
                             const std::vector<QString>& current, std::uint64_t counter, const QString& deviceID);

// A rule added, changed or removed gets a revision under "appRules:<id>", a tombstone when removed.
void recordAppRuleItemRevisions(ItemRevisions& revisions, const std::map<QString, AppConfig>& previous,
                                const std::map<QString, AppConfig>& current, std::uint64_t counter, const QString& deviceID);

// Both recorders for the three lists and the rules of two profiles.
void recordContentItemRevisions(ItemRevisions& revisions, const PortableSettingsProfile& previous, const PortableSettingsProfile& current,
                                std::uint64_t counter, const QString& deviceID);

} // namespace portableRevisions
} // namespace orvo
