#pragma once

#include <QString>

// Names of the in-process notifications through which components that hold no reference to each
// other meet. All are posted on NotificationCenter::defaultCenter(), never on the distributed
// center, and carry no user info: whatever travels is the notification's object.
namespace orvo::AppNotifications {

// Object: none. Starts the quit-all sequence of the auto-quit engine.
extern const QString quitAllRequested;
// Object: none. Reserved; nothing posts or observes it.
extern const QString activateSceneRequest;
// Object: the SettingsTab to select; any other object is ignored.
extern const QString switchSettingsTab;
// The requests of the windows in vocabulary/ShellWindow.h that the model posts, as that table
// names them. Object: none.
extern const QString showSettingsWindow;
// Object: none.
extern const QString showOnboardingWindow;
// Object: none.
extern const QString showAboutWindow;
// Object: none. Its text keeps the older product prefix; observers rely on it.
extern const QString showPopover;
// Object: the requested language code as a QString, or an empty std::any when the override was cleared.
extern const QString appLanguageDidChange;
// Object: none.
extern const QString showActivityHistoryNotClosed;
// Object: none.
extern const QString filterActivityHistoryNotClosed;
// Object: the user info (QVariantMap) of the answered quit-failure notification ("bundleId", "pid").
extern const QString forceQuitFromFailureNotification;
// Object: none.
extern const QString showSettingsMigration;
// Object: none. Posted after every change of the active scene.
extern const QString sceneDidSwitch;

} // namespace orvo::AppNotifications
