#pragma once

namespace orvo {

// Cadence of the monitor's refresh timer: quick while the interface is open, slow otherwise.
struct ProcessMonitorRefreshPolicy {
    double visibleInterval = 3.0;
    double hiddenInterval = 30.0;
    // How far a tick may move, so the system can fire it together with other wakeups.
    double visibleTolerance = 0.6;
    double hiddenTolerance = 6.0;
    // Every this many visible ticks the list is rebuilt; the other ticks only sample resources.
    long visibleFullRefreshCadence = 5;
};

} // namespace orvo
