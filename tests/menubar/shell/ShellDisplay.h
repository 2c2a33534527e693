#pragma once

// What the shell tests' own main (MenuBarShellTestMain.cpp) starts for them before the application
// object: the private display with its window manager, and a status-area watcher for the tests
// whose names hold "TrayItem".
#include <QString>

class QProcess;

namespace orvo::test {

class PrivateXDisplay;

extern bool shellDisplayReady;
extern QString shellDisplayProblem;
extern QProcess* shellWatcher;
extern PrivateXDisplay* shellDisplay;

} // namespace orvo::test
