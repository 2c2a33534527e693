#pragma once

#include "settings/PortableSettingsProfile.h"

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace orvo {

class UserSettings;

// Recorders of item revisions between two versions of the local content.
namespace portableRevisions {

using ItemRevisions = std::map<QString, PortableSettingsProfile::ItemRevision>;

// Revision counters grow by one a change, so an honest one never comes near these. A counter that
// jumps further than kCounterLead past everything this device knows, or passes kCounterCeiling,
// was planted: taken in, it would outrank every later local change for good.
inline constexpr std::uint64_t kCounterLead = std::uint64_t(1) << 32;
inline constexpr std::uint64_t kCounterCeiling = std::uint64_t(1) << 53;
// The highest counter a profile may carry for a device whose own counter is `known`.
std::uint64_t counterLimit(std::uint64_t known);
// The highest counter a profile carries: its revision, field and item revisions.
std::uint64_t highestCounter(const PortableSettingsProfile& profile);

// Revisions in the settings past kCounterCeiling (taken in from a planted file) would outrank
// every later local change: they are dropped and the local counter comes back below them.
void dropRunawayRevisions(UserSettings& settings);
// Whether the settings' portable content differs from the content last recorded in their
// bookkeeping.
bool hasUnrecordedChange(const UserSettings& settings);

// The counter after `current`; it stays at the largest value rather than wrapping to 0, which
// would make every later local change lose.
std::uint64_t nextCounter(std::uint64_t current);
// The counter of the next local change: above every counter the settings hold, their own and those
// taken in from other devices, so a change made here after them wins over them whoever counted
// more changes before.
std::uint64_t nextLocalCounter(const UserSettings& settings);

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
