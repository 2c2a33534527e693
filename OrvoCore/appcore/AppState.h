#pragma once

#include "autoquit/UserAttentionSkill.h"
#include "platform/Observable.h"

#include <memory>

namespace orvo {

class UserSettings;
class ProcessMonitor;
class ActivityHistoryStore;

// The application's root object. For now it carries what the model layer reads of it; whoever
// builds the services (the application shell, or a test) sets the service pointers, which it owns.
class AppState final : public ObservableObject {
public:
    static AppState& shared();

    Published<std::shared_ptr<UserSettings>> settings{*this, nullptr};
    // Whether the user looks at our interface; isMenuBarVisible is copied into it after each write.
    UserAttentionSkill attentionSkill;
    Published<bool> isMenuBarVisible{*this, false, [this](const bool&, const bool& visible) { attentionSkill.isUserWatching = visible; }};
    Published<bool> showOnboarding{*this, false};

    ProcessMonitor* processMonitor = nullptr;
    ActivityHistoryStore* activityHistoryStore = nullptr;

    // Installs the settings object and points its history recorder at this root's store.
    void useSettings(std::shared_ptr<UserSettings> newSettings);

    // Tests start from a clean root.
    static void resetShared();

private:
    AppState() = default;
};

} // namespace orvo
