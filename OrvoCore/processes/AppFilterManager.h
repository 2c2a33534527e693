#pragma once

#include "platform/Observable.h"
#include "processes/AppFilterConfig.h"

namespace orvo {

// Process-wide holder of the application filter. It is held in memory only, starts empty at every
// launch, and nothing decides anything by it yet. Main thread only.
class AppFilterManager : public ObservableObject {
public:
    static AppFilterManager& shared();

    AppFilterManager() = default;
    AppFilterManager(const AppFilterManager&) = delete;
    AppFilterManager& operator=(const AppFilterManager&) = delete;

    Published<AppFilterConfig> config{*this};
};

} // namespace orvo
