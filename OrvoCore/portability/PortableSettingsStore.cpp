#include "portability/PortableSettingsStore.h"

namespace orvo {

namespace {
QString storedProfileKey() { return QString::fromLatin1(PortableSettingsStore::profileKey); }
}

PortableSettingsStore::PortableSettingsStore(std::shared_ptr<CloudKeyValueStoring> kvs) : kvs_(std::move(kvs)) {}

std::optional<QByteArray> PortableSettingsStore::readProfileData() const { return kvs_->data(storedProfileKey()); }

std::optional<PortableSettingsProfile> PortableSettingsStore::readProfile() const
{
    const auto data = readProfileData();
    if (!data)
        return std::nullopt;
    auto profile = PortableSettingsProfile::decoded(*data);
    if (!profile || !profile->isSupported())
        return std::nullopt;
    return profile;
}

bool PortableSettingsStore::writeProfile(const PortableSettingsProfile& profile, bool evenIfShown)
{
    if (!profile.isSupported())
        return false;
    QByteArray bytes;
    try {
        bytes = profile.encoded();
    } catch (const EncodingError&) {
        return false;
    }
    // Compared with what the store holds now, not with this instance's last write: a value another
    // device wrote since is replaced when this device writes its own again.
    if (!evenIfShown && kvs_->data(storedProfileKey()) == bytes) {
        lastWrittenProfileData_ = bytes;
        return true;
    }
    if (!kvs_->set(bytes, storedProfileKey()))
        return false;
    lastWrittenProfileData_ = bytes;
    return true;
}

} // namespace orvo
