#pragma once

#include "settings/PortableSettingsProfile.h"
#include "settings/UserSettings.h"

namespace orvo {

// Pairs each portable preference with the settings field of the same name, in the profile's order.
template <typename Visit>
void forEachPortablePreference(Visit&& visit)
{
    using P = PortableSettingsProfile::Preferences;
    visit(&P::enableAutoQuit, &UserSettings::enableAutoQuit);
    visit(&P::quitTimeout, &UserSettings::quitTimeout);
    visit(&P::enableInstantTask, &UserSettings::enableInstantTask);
    visit(&P::instantTaskThreshold, &UserSettings::instantTaskThreshold);
    visit(&P::enableSmartGuards, &UserSettings::enableSmartGuards);
    visit(&P::enableFullScreenVideoLock, &UserSettings::enableFullScreenVideoLock);
    visit(&P::advancedMode, &UserSettings::advancedMode);
    visit(&P::defaultAppPolicy, &UserSettings::defaultAppPolicy);
    visit(&P::appLanguage, &UserSettings::appLanguage);
    visit(&P::showBackgroundApps, &UserSettings::showBackgroundApps);
    visit(&P::showHiddenApps, &UserSettings::showHiddenApps);
    visit(&P::showSystemApps, &UserSettings::showSystemApps);
    visit(&P::enableFocusIntegration, &UserSettings::enableFocusIntegration);
    visit(&P::showUsageTips, &UserSettings::showUsageTips);
    visit(&P::enableAdvancedProcessDetection, &UserSettings::enableAdvancedProcessDetection);
}

} // namespace orvo
