#pragma once

#include "autoquit/StandardWindowPresence.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"
#include "protection/FullScreenSpaces.h"
#include "vocabulary/AppInfo.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <set>
#include <vector>

namespace orvo {

class AutoQuitEngine;
class ProcessMonitor;
class ProtectionDecision;

// Dock-windowless mode: quits an application with a launcher icon 2 s after the user closed its
// last standard window, once the engine has seen it with one. One pass runs over the engine's
// dock candidates and keeps its state in the engine's dock-windowless fields; the engine calls it
// through its dockWindowlessProcessor. Main thread only.
class DockWindowlessAutoQuit {
public:
    // All of them must outlive this object.
    DockWindowlessAutoQuit(AutoQuitEngine& engine, ProcessMonitor& processMonitor, ProtectionDecision& smartGuardManager,
                           Workspace& workspace, Scheduler& scheduler = Scheduler::main());

    // Installs processDockWindowlessApps as the engine's dock-windowless pass.
    void install();

    QCoro::Task<void> processDockWindowlessApps(std::vector<AppInfo> apps);
    bool isDockWindowlessEligible(const AppInfo& app, const std::set<pid_t>& fullScreenPIDs,
                                  const std::set<QString>& fullScreenBaseBundleIds) const;
    static QString dockWindowlessDescription(const AppInfo& app);

    StandardWindowPresence& presence() { return presence_; }

private:
    QCoro::Task<void> confirmQuit(AppInfo app, QString key, QString description, WindowServerWindowPresence presence,
                                  double passTime, std::set<pid_t> fullScreenPIDs, std::set<QString> fullScreenBaseBundleIds);

    AutoQuitEngine& engine_;
    ProcessMonitor& processMonitor_;
    ProtectionDecision& smartGuardManager_;
    Workspace& workspace_;
    Scheduler& scheduler_;
    FullScreenSpaces spaces_;
    StandardWindowPresence presence_;
};

} // namespace orvo
