#pragma once

#include "menubar/OrvoMenuBarResourceMode.h"
#include "menubar/OrvoPresentedApplication.h"

#include <QString>

#include <vector>

namespace orvo {

// The whole popover as plain values.
struct OrvoMenuBarPresentationState {
    QString sceneID; // not shown
    std::vector<OrvoPresentedApplication> applications; // display order
    QString tip;
    bool showUsageTips = false;
    bool showHiddenApps = false;
    bool showBackgroundApps = false;
    bool helperInstalled = false;
    bool updateAvailable = false;
    OrvoMenuBarResourceMode resourceDisplayMode = OrvoMenuBarResourceMode::memory;
};

} // namespace orvo
