#pragma once

#include <QString>

// In-process notification names that the application core posts and the shell answers, besides
// those of settings/AppNotifications.h.
namespace orvo::ShellNotificationNames {
inline const QString onboardingCompleted = QStringLiteral("OnboardingCompleted");
inline const QString showHelperToolInstall = QStringLiteral("ShowHelperToolInstall");
inline const QString showMaintenanceWindow = QStringLiteral("ShowMaintenanceWindow");
inline const QString requestCheckForUpdates = QStringLiteral("RequestCheckForUpdates");
} // namespace orvo::ShellNotificationNames
