#pragma once

#include <QLoggingCategory>

// The helper client's, installer's and installer-volume cleanup's categories, named like the others
// ("com.brumix.Orvo.<Category>").
namespace orvo::log {
const QLoggingCategory& helperToolClient();
const QLoggingCategory& helperToolInstaller();
const QLoggingCategory& volumeCleanup();
} // namespace orvo::log
