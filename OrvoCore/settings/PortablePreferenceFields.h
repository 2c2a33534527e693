#pragma once

#include "settings/PortableSettingsProfile.h"
#include "settings/UserSettings.h"

namespace orvo {

// Pairs each portable preference with the settings field of the same name, in the profile's order.
template <typename Visit>
void forEachPortablePreference(Visit&& visit)
{
    using P = PortableSettingsProfile::Preferences;
#define ORVO_PREFERENCE_PAIR(T, name, key, def, check, effect, read, scope, page) \
    ORVO_IF_PREFERENCE_##scope(visit(&P::name, &UserSettings::name);)
#define ORVO_PREFERENCE_NONE(...)
    ORVO_USER_SETTINGS(ORVO_PREFERENCE_PAIR, ORVO_PREFERENCE_NONE, ORVO_PREFERENCE_NONE)
#undef ORVO_PREFERENCE_PAIR
#undef ORVO_PREFERENCE_NONE
}

// Pairs each list the profile carries with the settings field of the same name.
template <typename Visit>
void forEachPortableList(Visit&& visit)
{
    using P = PortableSettingsProfile;
#define ORVO_LIST_PAIR(T, name, key, def, check, effect, read, scope, page) ORVO_IF_PORTABLE_LIST_##scope(visit(&P::name, &UserSettings::name);)
#define ORVO_LIST_NONE(...)
    ORVO_USER_SETTINGS(ORVO_LIST_PAIR, ORVO_LIST_NONE, ORVO_LIST_NONE)
#undef ORVO_LIST_PAIR
#undef ORVO_LIST_NONE
}

} // namespace orvo
