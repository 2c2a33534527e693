#pragma once

#include "InterfaceWindows.h"

namespace orvo {

// The interface module, loaded on the first call: from beside the program (a build tree) or from
// its install folder (lib/orvo next to bin). A module that is missing or does not load ends the
// program with the reason: there is no interface without it.
InterfaceWindows& interfaceWindows();
// The module's windows once it is loaded; none before (closing a window that was never shown
// loads nothing).
InterfaceWindows* loadedInterfaceWindows();

} // namespace orvo
