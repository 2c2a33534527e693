#pragma once

#include <QString>

namespace orvo {

// Opt-in, local-only timing counters. (Skeleton: recording and the snapshot file follow.)
class PerformanceDiagnostics {
public:
    static PerformanceDiagnostics& shared();
    void record(const QString& name, double duration);
    void setEnabled(bool enabled);
    bool isEnabled() const;
};

} // namespace orvo
