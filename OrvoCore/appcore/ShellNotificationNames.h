#pragma once

#include <QString>

// In-process notification names that the application core posts and the shell answers, besides
// those of settings/AppNotifications.h and the windows' requests (vocabulary/ShellWindow.h).
namespace orvo::ShellNotificationNames {
inline const QString onboardingCompleted = QStringLiteral("OnboardingCompleted");
inline const QString showHelperToolInstall = QStringLiteral("ShowHelperToolInstall");
// The helper install window has closed (whatever came of it).
inline const QString helperToolInstallWindowDidClose = QStringLiteral("HelperToolInstallWindowDidClose");
inline const QString requestCheckForUpdates = QStringLiteral("RequestCheckForUpdates");
// Orvo restarts itself (a new language, a restored backup): stores flushed, lock released, then
// the new process starts.
inline const QString relaunchRequested = QStringLiteral("RelaunchRequested");
// One of Orvo's windows gained the keyboard focus (the application became active): permission
// states are read again then, besides their polls.
inline const QString applicationDidBecomeActive = QStringLiteral("ApplicationDidBecomeActive");
} // namespace orvo::ShellNotificationNames
