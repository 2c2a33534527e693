/*
 * Spares tests from filling in process records by hand: type and pgid have defaults, and fields
 * not set here keep those of MaintenanceProcess.
 */
#pragma once

#include "helperclient/MaintenanceProcess.h"

namespace orvo::test {

// A scanned process named "p<pid>".
inline MaintenanceProcess makeProcess(std::int32_t pid, std::int32_t ppid, std::int32_t uid,
                                      MaintenanceProcess::ProcessType type = MaintenanceProcess::ProcessType::running, std::int32_t pgid = 0)
{
    MaintenanceProcess p;
    p.pid = pid;
    p.ppid = ppid;
    p.uid = uid;
    p.type = type;
    p.pgid = pgid;
    p.name = QStringLiteral("p%1").arg(pid);
    return p;
}

} // namespace orvo::test
