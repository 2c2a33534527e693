/*
 * Keeps one on/off flag for the whole process, off until set; it lives outside the class, so every
 * instance shares it.
 */
#include "appcore/PerformanceDiagnostics.h"

namespace orvo {

namespace {
bool enabledFlag = false;
}

PerformanceDiagnostics& PerformanceDiagnostics::shared()
{
    static PerformanceDiagnostics instance;
    return instance;
}

void PerformanceDiagnostics::record(const QString&, double) {}
void PerformanceDiagnostics::setEnabled(bool enabled) { enabledFlag = enabled; }
bool PerformanceDiagnostics::isEnabled() const { return enabledFlag; }

} // namespace orvo
