#pragma once

#include "settings/AppConfig.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <vector>

namespace orvo {

// The fields of one application rule that the rule editor shows and edits, each declared once:
// how QML sees the value and how a value from QML is checked and written into the rule. A write
// that is refused or changes nothing returns false, so the bridge stores nothing.
//
// Values QML sees: booleans; numbers of seconds or bytes per second, null when unset; the window
// strategy as its raw value. Bad numbers from the view never reach the rule as they are: a timeout
// or threshold that is not finite, or is zero or less, is refused; one beyond its range is clamped.
struct AppRuleField {
    QString key;
    std::function<QVariant(const AppConfig&)> read;
    std::function<bool(AppConfig&, const QVariant&)> write;
};

const std::vector<AppRuleField>& appRuleFields();
const AppRuleField* appRuleField(const QString& key);

// The slider's range for a rule's idle and window timeouts (one to 120 minutes), stored as whole minutes.
inline constexpr double kRuleTimeoutMinimum = 60;
inline constexpr double kRuleTimeoutMaximum = 7200;
// A deactivation timeout of an instant task: above zero, at most a day.
inline constexpr double kInstantTimeoutMaximum = 86400;
// A traffic threshold: above zero, at most 1 GiB/s (no guard means more than that).
inline constexpr std::uint64_t kTrafficThresholdMaximum = 1'073'741'824;

// Seconds rounded to the nearest whole minute, halves away from zero.
double roundedToMinute(double seconds);

// The seven choices of a traffic threshold: {value (null for the global default), text (a string-table key)}.
QVariantList trafficThresholdOptions();
// The editor's guard switches, one per guard of kAppGuards, grouped by the evidence each waits for
// (traffic, playback, devices) and in the table's order within a group: {key, text (a string-table
// key), kind ("traffic" or "media"), thresholdKey ("" for none)}.
QVariantList appGuardRows();

// What a preset of the add menu puts into a new rule ("Standard", "Browser Mode", "Media Mode",
// "Productivity Mode"); an unknown preset counts as the standard one.
AppConfig newAppRule(const QString& bundleIdentifier, const QString& name, const QString& preset);

// The capabilities the editor adds and removes as a whole: "network", "media", "windowRules", "automation".
bool hasRuleCapability(const AppConfig& rule, const QString& capability);
// Switch on the capability's first field (and the strategy of window rules); false when it was on.
bool addRuleCapability(AppConfig& rule, const QString& capability);
// Switch every field of the capability off (the network thresholds go too); false when it was off.
bool removeRuleCapability(AppConfig& rule, const QString& capability);

} // namespace orvo
