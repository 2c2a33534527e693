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
// The error a running Orvo answers a URL it will not run with; its message says why.
inline const QString kRefusedError = QStringLiteral("com.brumix.Orvo.Error.Refused");

struct Forwarded {
    enum class Outcome { noInstance, handed, refused } outcome = Outcome::noInstance;
    QString reason; // refused: why, for the user
};

// Hands a URL of our scheme to the Orvo that owns the bus name. noInstance when there is no
// session bus, no instance owns the name, or it did not answer within a few seconds (the caller
// then goes on to start itself); refused when the running one will not run it.
Forwarded forwardUrlToRunningInstance(const QString& url);
// Asks the Orvo that owns the bus name to show its popover (what a second start without a URL
// means). False when there is no session bus, no instance, or no answer within a few seconds.
bool showRunningInstance();

// Closes the bus connections and ends Qt's D-Bus thread, and returns once that thread has exited:
// called last, while the application object still exists. Qt ends that thread only among the
// static objects after main, where a program that ends soon after its start could leave the
// thread's own data behind it. Later uses of the bus find the connections closed.
void endBusThread();

} // namespace orvo::sessionbus
