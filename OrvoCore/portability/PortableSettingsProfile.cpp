/*
 * Builds a profile from the scenes and the date it is given, with every other member at its
 * default, and answers that there is no snapshot.
 */
#include "portability/PortableSettingsProfile.h"

#include "settings/UserSettings.h"

namespace orvo {

// Placeholders until the profile is built out.
PortableSettingsProfile PortableSettingsProfile::capture(const UserSettings&, const std::vector<SceneConfig>& scenes, Date updatedAt)
{
    PortableSettingsProfile profile;
    profile.scenes = scenes;
    profile.updatedAt = updatedAt;
    return profile;
}

std::optional<QByteArray> PortableSettingsProfile::contentSnapshotData() const { return std::nullopt; }

} // namespace orvo
