#include "settings/AppNotifications.h"

namespace orvo::AppNotifications {

const QString quitAllRequested = QStringLiteral("QuitAllRequested");
const QString activateSceneRequest = QStringLiteral("ActivateSceneRequest");
const QString switchSettingsTab = QStringLiteral("SwitchSettingsTab");
const QString showSettingsWindow = QStringLiteral("ShowSettingsWindow");
const QString showOnboardingWindow = QStringLiteral("ShowOnboardingWindow");
const QString showAboutWindow = QStringLiteral("ShowAboutWindow");
const QString showPopover = QStringLiteral("com.brumix.lumbra.ShowPopover");
const QString appLanguageDidChange = QStringLiteral("AppLanguageDidChange");
const QString showActivityHistoryNotClosed = QStringLiteral("ShowActivityHistoryNotClosed");
const QString filterActivityHistoryNotClosed = QStringLiteral("FilterActivityHistoryNotClosed");
const QString forceQuitFromFailureNotification = QStringLiteral("ForceQuitFromFailureNotification");
const QString showSettingsMigration = QStringLiteral("ShowSettingsMigration");
const QString sceneDidSwitch = QStringLiteral("SceneDidSwitch");

} // namespace orvo::AppNotifications
