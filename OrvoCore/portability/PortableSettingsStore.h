#pragma once

#include "portability/CloudKeyValueStoring.h"
#include "settings/PortableSettingsProfile.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace orvo {

// The one path of the portable settings profile to and from the cloud key-value store: the whole
// profile as sorted-key JSON bytes under one key. Profiles of another schema version are refused
// both ways. Nothing here logs or throws.
class PortableSettingsStore {
public:
    static constexpr const char* profileKey = "com.brumix.orvo.portable-settings-profile.v1";

    explicit PortableSettingsStore(std::shared_ptr<CloudKeyValueStoring> kvs);

    std::optional<QByteArray> readProfileData() const;
    // The stored profile when it reads and is supported.
    std::optional<PortableSettingsProfile> readProfile() const;
    // True when the profile is stored or the store already holds these bytes. A write the store
    // could not keep is false. `evenIfShown` writes where the store only shows these bytes: what it
    // shows of this device's own part may have been refused on reading.
    bool writeProfile(const PortableSettingsProfile& profile, bool evenIfShown = false);
    bool synchronize() { return kvs_->synchronize(); }

    const std::shared_ptr<CloudKeyValueStoring>& kvs() const { return kvs_; }
    const std::optional<QByteArray>& lastWrittenProfileData() const { return lastWrittenProfileData_; }

private:
    std::shared_ptr<CloudKeyValueStoring> kvs_;
    std::optional<QByteArray> lastWrittenProfileData_;
};

} // namespace orvo
