#pragma once

#include "appcore/StartupReadinessCoordinator.h"
#include "onboarding/OnboardingViewModel.h"
#include "portability/SettingsMigrationCoordinator.h"

#include <QVariantMap>

#include <functional>

class QQuickWindow;

namespace orvo {

// The onboarding window (500 × 450) with a new view model; a second request raises the one that is
// open. `onComplete` runs once, when the flow reaches its end; `onClosed` when the user closes the
// window before that. Needs a QGuiApplication; does nothing without one.
void showOnboardingWindow(OnboardingViewModel::Desktop desktop, std::function<void()> onComplete, std::function<void()> onClosed = {});
void closeOnboardingWindow();
bool isOnboardingWindowOpen();
// The open onboarding window, for a benchmark that waits for its frames; none when closed.
QQuickWindow* onboardingWindow();

// What the desktop says about the permissions onboarding asks for, read through the workspace and
// the notification service; sounds through the sound effects.
OnboardingViewModel::Desktop systemOnboardingDesktop();

// The window that says why start-up stopped, with "Get Help" and "Quit". Closing it is quitting.
// A second request while one is open does nothing. Without `takeFocus` it never takes the keyboard
// focus, so a menu the running Orvo just opened for the user stays open beside it.
void showStartupBlockedWindow(const StartupBlockReason& reason, std::function<void()> help, std::function<void()> quit, bool takeFocus = true);
void closeStartupBlockedWindow();

// The window that says the window permission is gone ("Action Required"), with "Quit App" and
// "Resume" (reads the permission again). A second request raises the one that is open.
void showPermissionRescueWindow(std::function<void()> quit, std::function<void()> resume);
void closePermissionRescueWindow();
bool isPermissionRescueWindowOpen();

// The helper's install window ("Action Required", 480 × 620) over the shared installer; "isUpdate"
// (Bool, false when absent) picks the update wording. A second request raises the open one as it is.
void showHelperToolInstallWindow(const QVariantMap& userInfo);

// The settings import prompt (500 × 360): the candidates, "Not Now" and "Import Settings". The
// start-up prompt (not `manual`) has no close button; `onClosed` runs when the user closes either
// without an answer. The host closes it with closeSettingsMigrationWindow().
void showSettingsMigrationWindow(const SettingsMigrationCandidate& defaultCandidate, const std::vector<SettingsMigrationCandidate>& alternatives,
                                 bool manual, std::function<bool(const QString& id)> onImport, std::function<void()> onDecline,
                                 std::function<void()> onClosed);
void raiseSettingsMigrationWindow();
void closeSettingsMigrationWindow();
bool isSettingsMigrationWindowOpen();
QQuickWindow* settingsMigrationWindow();

} // namespace orvo
