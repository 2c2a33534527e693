#pragma once

#include <QString>

namespace orvo::sessionbus {

// Where a running Orvo answers on the session bus: its well-known name, one object and one
// interface (the scene query, the Focus filter, the shortcuts' intents and forwarded URLs).
inline const QString kServiceName = QStringLiteral("com.brumix.Orvo");
inline const QString kObjectPath = QStringLiteral("/com/brumix/Orvo");
inline const QString kInterface = QStringLiteral("com.brumix.Orvo");
inline const QString kOpenURLMethod = QStringLiteral("OpenURL");
inline const QString kShowPopoverMethod = QStringLiteral("ShowPopover");

// Hands a URL of our scheme to the Orvo that owns the bus name. False when there is no session
// bus, no instance owns the name, or it did not take the URL within a few seconds; the caller then
// goes on to start itself.
bool forwardUrlToRunningInstance(const QString& url);
// Asks the Orvo that owns the bus name to show its popover (what a second start without a URL
// means). False when there is no session bus, no instance, or no answer within a few seconds.
bool showRunningInstance();

} // namespace orvo::sessionbus
