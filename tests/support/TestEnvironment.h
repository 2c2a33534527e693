#pragma once

#include <QString>
#include <QStringList>

namespace orvo::test {

// Each test case runs with fresh, private XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME
// folders, so nothing touches the real home. These return the current case's folders.
QString configHome();
QString dataHome();
QString cacheHome();

// Starts a private D-Bus session bus for this process (dbus-daemon) and points
// DBUS_SESSION_BUS_ADDRESS at it. Call before the first use of the session bus; the daemon stops
// when the process ends. Returns false when no dbus-daemon is installed.
bool startPrivateSessionBus();
void stopPrivateSessionBus();
// dbus-daemon's arguments for a private session bus that prints its address on standard output.
// The bus starts none of the machine's installed services on demand: a call to a name nobody owns
// fails at once, where the desktop's own notification daemon, settings or accessibility services
// would each have been started (and failed without their desktop) again and again.
QStringList privateSessionBusArguments();

// What every test program does before its application object: no user session bus, system bus or
// sound server, and English texts. Then, once the application object exists, fresh folders for
// each test case.
void isolateFromTheSession();
void installIsolatedHome();

// The status a test program ends with: RUN_ALL_TESTS()'s, except that a run in which nothing
// passed or failed and something was skipped (no display here, say) ends with kSkippedStatus,
// which CTest counts as skipped.
inline constexpr int kSkippedStatus = 77;
int exitStatus(int runResult);

} // namespace orvo::test
