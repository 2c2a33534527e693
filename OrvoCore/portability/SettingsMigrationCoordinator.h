#pragma once

#include "settings/PortableSettingsProfile.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orvo {

class UserSettings;
class SceneConfigManager;

// Where an importable profile comes from.
enum class SettingsMigrationSourceKind { iCloud, previousEditionLocal };

QString rawValue(SettingsMigrationSourceKind kind);
std::optional<SettingsMigrationSourceKind> settingsMigrationSourceKindFromRawValue(const QString& raw);
// "Sync Folder" (the chosen sync folder), "Previous Orvo edition": also the string-table key the
// prompt shows.
QString userFacingName(SettingsMigrationSourceKind kind);

// One place to import from, before decoding; no data when the place holds nothing.
struct SettingsMigrationRawSource {
    QString id;
    SettingsMigrationSourceKind source = SettingsMigrationSourceKind::iCloud;
    std::optional<QByteArray> data;
};

struct SettingsMigrationCandidate {
    QString id;
    SettingsMigrationSourceKind source = SettingsMigrationSourceKind::iCloud;
    PortableSettingsProfile profile;
    bool operator==(const SettingsMigrationCandidate&) const = default;
};

// Offer the default candidate (with the others as alternatives), or offer nothing.
struct SettingsMigrationDiscovery {
    std::optional<SettingsMigrationCandidate> defaultCandidate; // none: no import required
    std::vector<SettingsMigrationCandidate> alternatives;

    bool isPrompt() const { return defaultCandidate.has_value(); }
    static SettingsMigrationDiscovery noImportRequired() { return {}; }
    bool operator==(const SettingsMigrationDiscovery&) const = default;
};

enum class SettingsMigrationActionResult { imported, declined, failed };

struct SettingsMigrationError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where an accepted profile is written.
class SettingsMigrationDestinationWriting {
public:
    virtual ~SettingsMigrationDestinationWriting() = default;
    // Settings of its own that the automatic offer must not overwrite.
    virtual bool hasEstablishedDestinationProfile() const = 0;
    // The profile to write; throws when it cannot be written.
    virtual PortableSettingsProfile prepare(const PortableSettingsProfile& profile) = 0;
    virtual void commit(const PortableSettingsProfile& profile) = 0;
};

// Turns the raw sources into candidates, decides whether an offer is due, and carries out the
// user's choice. One coordinator per discovery; main thread only.
class SettingsMigrationCoordinator {
public:
    SettingsMigrationCoordinator(std::function<std::vector<SettingsMigrationRawSource>()> sourceProvider,
                                 std::shared_ptr<SettingsMigrationDestinationWriting> destination, std::function<bool()> wasDeclined,
                                 std::function<void()> recordDeclined);

    // `manual`: the user asked, so an established profile and an earlier refusal do not count.
    SettingsMigrationDiscovery discover(bool manual);
    SettingsMigrationActionResult importCandidate(const QString& id);
    SettingsMigrationActionResult decline();

    const std::vector<SettingsMigrationCandidate>& candidates() const { return candidates_; }
    const std::optional<SettingsMigrationCandidate>& defaultCandidate() const { return defaultCandidate_; }

private:
    void clear();

    std::function<std::vector<SettingsMigrationRawSource>()> sourceProvider_;
    std::shared_ptr<SettingsMigrationDestinationWriting> destination_;
    std::function<bool()> wasDeclined_;
    std::function<void()> recordDeclined_;
    std::vector<SettingsMigrationCandidate> candidates_;
    std::optional<SettingsMigrationCandidate> defaultCandidate_;
};

// The live settings and scenes as the destination. Before anything is written the current settings
// are kept through `keepBackup` (their JSON); when that fails nothing is written and the import
// fails, so an import never loses the settings it replaces.
class CurrentSettingsMigrationDestination final : public SettingsMigrationDestinationWriting {
public:
    CurrentSettingsMigrationDestination(std::shared_ptr<UserSettings> settings, SceneConfigManager& sceneManager,
                                        std::function<bool(const QByteArray& settingsJson)> keepBackup);

    bool hasEstablishedDestinationProfile() const override;
    PortableSettingsProfile prepare(const PortableSettingsProfile& profile) override;
    void commit(const PortableSettingsProfile& profile) override;

private:
    std::shared_ptr<UserSettings> settings_;
    SceneConfigManager& sceneManager_;
    std::function<bool(const QByteArray&)> keepBackup_;
};

} // namespace orvo
