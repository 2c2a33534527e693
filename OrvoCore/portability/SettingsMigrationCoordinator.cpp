/*
 * Turns raw settings sources into a sorted list of importable profiles and carries out the user's
 * answer to the offer. discover() fills the candidate list that importCandidate() later searches
 * by id, so an import can succeed only after a discovery that found something. The import passes
 * the chosen profile through the destination's prepare() and commit(); the destination defined
 * here backs up the live settings, applies the profile and its scenes, then saves. A finished
 * import, a refusal or a discovery with nothing to offer drops the candidates, while a failed
 * import keeps them for another try.
 */
#include "portability/SettingsMigrationCoordinator.h"

#include "platform/Logging.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"

#include <algorithm>

namespace orvo {

QString rawValue(SettingsMigrationSourceKind kind)
{
    return kind == SettingsMigrationSourceKind::iCloud ? QStringLiteral("iCloud") : QStringLiteral("previousEditionLocal");
}

std::optional<SettingsMigrationSourceKind> settingsMigrationSourceKindFromRawValue(const QString& raw)
{
    // The match is exact and case-sensitive: "icloud" gives nullopt.
    if (raw == QLatin1String("iCloud"))
        return SettingsMigrationSourceKind::iCloud;
    if (raw == QLatin1String("previousEditionLocal"))
        return SettingsMigrationSourceKind::previousEditionLocal;
    return std::nullopt;
}

QString userFacingName(SettingsMigrationSourceKind kind)
{
    return kind == SettingsMigrationSourceKind::iCloud ? QStringLiteral("Sync Folder") : QStringLiteral("Previous Orvo edition");
}

SettingsMigrationCoordinator::SettingsMigrationCoordinator(std::function<std::vector<SettingsMigrationRawSource>()> sourceProvider,
                                                           std::shared_ptr<SettingsMigrationDestinationWriting> destination,
                                                           std::function<bool()> wasDeclined, std::function<void()> recordDeclined)
    : sourceProvider_(std::move(sourceProvider)), destination_(std::move(destination)), wasDeclined_(std::move(wasDeclined)),
      recordDeclined_(std::move(recordDeclined))
{
}

void SettingsMigrationCoordinator::clear()
{
    candidates_.clear();
    defaultCandidate_.reset();
}

SettingsMigrationDiscovery SettingsMigrationCoordinator::discover(bool manual)
{
    // An automatic discovery ends here before sourceProvider_ is called, so no source is read when
    // no offer is due. A missing destination or an empty wasDeclined_ does not hold the offer
    // back.
    if (!manual && ((destination_ && destination_->hasEstablishedDestinationProfile()) || (wasDeclined_ && wasDeclined_()))) {
        clear();
        return SettingsMigrationDiscovery::noImportRequired();
    }
    std::vector<SettingsMigrationCandidate> found;
    for (auto& raw : sourceProvider_ ? sourceProvider_() : std::vector<SettingsMigrationRawSource>{}) {
        if (!raw.data)
            continue;
        auto profile = PortableSettingsProfile::decoded(*raw.data);
        // Bytes that do not decode and profiles of an unsupported version are dropped silently;
        // the remaining sources are still considered.
        if (!profile || !profile->isSupported())
            continue;
        found.push_back({raw.id, raw.source, std::move(*profile)});
    }
    // The newest first; on equal dates by the source's raw value, so the cloud goes first.
    std::stable_sort(found.begin(), found.end(), [](const SettingsMigrationCandidate& a, const SettingsMigrationCandidate& b) {
        if (a.profile.updatedAt != b.profile.updatedAt)
            return a.profile.updatedAt > b.profile.updatedAt;
        // "iCloud" sorts before "previousEditionLocal" because 'i' precedes 'p', so changing a raw
        // value can change which candidate becomes the default.
        return rawValue(a.source) < rawValue(b.source);
    });
    if (found.empty()) {
        clear();
        return SettingsMigrationDiscovery::noImportRequired();
    }
    // The default is a copy and also stays first in candidates_, so importCandidate() finds it by
    // id like the others. With three candidates the answer holds one default and two alternatives.
    candidates_ = std::move(found);
    defaultCandidate_ = candidates_.front();
    return {defaultCandidate_, std::vector<SettingsMigrationCandidate>(candidates_.begin() + 1, candidates_.end())};
}

SettingsMigrationActionResult SettingsMigrationCoordinator::importCandidate(const QString& id)
{
    const auto it = std::find_if(candidates_.begin(), candidates_.end(), [&](const auto& c) { return c.id == id; });
    if (it == candidates_.end() || !destination_)
        return SettingsMigrationActionResult::failed;
    try {
        // prepare() runs first, so a profile it rejects never reaches commit(). A std::exception
        // from either becomes `failed`, and candidates_ stays filled.
        destination_->commit(destination_->prepare(it->profile));
    } catch (const std::exception& error) {
        qCWarning(log::settingsBackup, "the settings import from %s failed: %s", qUtf8Printable(id), error.what());
        return SettingsMigrationActionResult::failed;
    }
    // Logged before clear(), since `id` may refer to the string inside a candidate that clear()
    // destroys.
    qCInfo(log::settingsBackup, "settings imported from %s", qUtf8Printable(id));
    clear();
    return SettingsMigrationActionResult::imported;
}

SettingsMigrationActionResult SettingsMigrationCoordinator::decline()
{
    // The refusal outlasts this object only through this callback; clear() merely empties the
    // current offer.
    if (recordDeclined_)
        recordDeclined_();
    clear();
    return SettingsMigrationActionResult::declined;
}

CurrentSettingsMigrationDestination::CurrentSettingsMigrationDestination(std::shared_ptr<UserSettings> settings, SceneConfigManager& sceneManager,
                                                                         std::function<bool(const QByteArray&)> keepBackup)
    : settings_(std::move(settings)), sceneManager_(sceneManager), keepBackup_(std::move(keepBackup))
{
}

bool CurrentSettingsMigrationDestination::hasEstablishedDestinationProfile() const
{
    // A portable profile time stamp marks the settings as established; without live settings there
    // is nothing to protect.
    return settings_ && settings_->portableProfileUpdatedAt.get().has_value();
}

PortableSettingsProfile CurrentSettingsMigrationDestination::prepare(const PortableSettingsProfile& profile)
{
    if (!profile.isSupported())
        throw SettingsMigrationError("unsupported profile version " + std::to_string(profile.schemaVersion));
    return profile;
}

void CurrentSettingsMigrationDestination::commit(const PortableSettingsProfile& profile)
{
    if (!settings_)
        throw SettingsMigrationError("no live settings");
    // The settings being replaced are kept first; without that copy nothing is replaced.
    if (keepBackup_ && !keepBackup_(settings_->encoded()))
        throw SettingsMigrationError("the current settings could not be backed up");
    // Settings and scenes are both replaced in memory before save().
    settings_->applyPortableProfile(profile);
    sceneManager_.replaceScenes(profile.scenes);
    settings_->save();
}

} // namespace orvo
