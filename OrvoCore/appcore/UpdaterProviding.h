#pragma once

#include "Shared/DistributionIdentity.h"

#include <memory>

namespace orvo {

// What the interface needs of either edition's updater.
class UpdaterProviding {
public:
    virtual ~UpdaterProviding() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual bool hasAvailableUpdate() const = 0;
    virtual void checkForUpdates() = 0;
};

// The store edition is updated by its store: nothing to check.
class ZevareManagedUpdaterProvider final : public UpdaterProviding {
public:
    bool canCheckForUpdates() const override { return false; }
    bool hasAvailableUpdate() const override { return false; }
    void checkForUpdates() override {}
};

struct UpdaterProviderFactory {
    // The direct edition's shared updater, or a new store provider.
    static std::shared_ptr<UpdaterProviding> make(DistributionChannel channel);
};

} // namespace orvo
