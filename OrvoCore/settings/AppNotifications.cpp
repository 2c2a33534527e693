/*
 * Defines the names under which in-process notifications are posted and observed. Window requests
 * take their text from windowRequest(), the others are spelled out here. Posters and observers
 * must use these same constants, because a differing text would not match. They are initialised at
 * run time in this file's order, so another file's static initialisers must not rely on them.
 */
#include "settings/AppNotifications.h"

#include "vocabulary/ShellWindow.h"

namespace orvo::AppNotifications {

const QString quitAllRequested = QStringLiteral("QuitAllRequested");
const QString activateSceneRequest = QStringLiteral("ActivateSceneRequest");
const QString switchSettingsTab = QStringLiteral("SwitchSettingsTab");
const QString showSettingsWindow = windowRequest(ShellWindow::settings);
const QString showOnboardingWindow = windowRequest(ShellWindow::onboarding);
const QString showAboutWindow = windowRequest(ShellWindow::about);
const QString showPopover = QStringLiteral("com.brumix.lumbra.ShowPopover");
const QString appLanguageDidChange = QStringLiteral("AppLanguageDidChange");
const QString showActivityHistoryNotClosed = windowRequest(ShellWindow::activityHistoryNotClosed);
const QString filterActivityHistoryNotClosed = QStringLiteral("FilterActivityHistoryNotClosed");
const QString forceQuitFromFailureNotification = QStringLiteral("ForceQuitFromFailureNotification");
const QString showSettingsMigration = QStringLiteral("ShowSettingsMigration");
const QString sceneDidSwitch = QStringLiteral("SceneDidSwitch");

} // namespace orvo::AppNotifications
