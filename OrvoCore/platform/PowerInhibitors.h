#pragma once

#include "platform/Signal.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>
#include <vector>

namespace orvo {

// One lock a program holds against the system's power saving.
struct PowerInhibitor {
    // What it holds off: "idle" (the display dimming and blanking), "sleep", "shutdown", ...
    QStringList what;
    // The program's own name for itself, and its reason.
    QString who;
    QString why;
    // "block" holds the power saving off; "delay" only postpones it briefly.
    QString mode;
    uid_t uid = 0;
    pid_t pid = 0;

    bool holds(const QString& kind) const { return what.contains(kind); }
    bool operator==(const PowerInhibitor&) const = default;
};

// The power locks held on the machine now. Main thread.
class PowerInhibitorList {
public:
    virtual ~PowerInhibitorList() = default;
    // Nothing when the list cannot be read. Never fails.
    virtual QCoro::Task<std::optional<std::vector<PowerInhibitor>>> inhibitors() = 0;

    // A lock was taken or released (where the system tells of it).
    Signal<> changed;
};

} // namespace orvo
