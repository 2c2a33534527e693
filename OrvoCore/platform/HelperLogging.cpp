/*
 * Defines three logging categories and wraps each in a plain function for callers to use.
 */
#include "platform/HelperLogging.h"

namespace orvo::log {
// The QtInfoMsg threshold leaves debug messages off unless logging rules turn them on.
Q_LOGGING_CATEGORY(helperToolClientCategory, "com.brumix.Orvo.HelperToolClient", QtInfoMsg)
Q_LOGGING_CATEGORY(helperToolInstallerCategory, "com.brumix.Orvo.HelperToolInstaller", QtInfoMsg)
Q_LOGGING_CATEGORY(volumeCleanupCategory, "com.brumix.Orvo.VolumeCleanup", QtInfoMsg)
const QLoggingCategory& helperToolClient() { return helperToolClientCategory(); }
const QLoggingCategory& helperToolInstaller() { return helperToolInstallerCategory(); }
const QLoggingCategory& volumeCleanup() { return volumeCleanupCategory(); }
} // namespace orvo::log
