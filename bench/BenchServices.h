#pragma once

#include "appcore/AppState.h"
#include "platform/UserDefaults.h"

#include <memory>

namespace orvo::bench {

// The program's services, made once per benchmark process over fresh in-memory defaults.
inline AppState& services()
{
    static bool created = [] {
        AppState::shared().createServices(std::make_shared<UserDefaults>());
        return true;
    }();
    (void)created;
    return AppState::shared();
}

} // namespace orvo::bench
