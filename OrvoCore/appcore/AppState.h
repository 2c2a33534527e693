#pragma once

#include "autoquit/UserAttentionSkill.h"
#include "platform/Observable.h"

#include <memory>

namespace orvo {

class UserSettings;
class UserDefaults;
class ProcessMonitor;
class ActivityHistoryStore;
class SmartGuardManager;
class AutoQuitEngine;
class InstantTaskMonitor;
class SceneConfigManager;
class URLCommandHandler;
class StatusFileWriter;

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

    // Set by createServices(), or by a test that builds its own.
    ProcessMonitor* processMonitor = nullptr;
    ActivityHistoryStore* activityHistoryStore = nullptr;
    SmartGuardManager* smartGuardManager = nullptr;
    AutoQuitEngine* autoQuitEngine = nullptr;
    InstantTaskMonitor* instantTaskMonitor = nullptr;
    SceneConfigManager* sceneManager = nullptr;
    // URL commands of our scheme and the status file they write; the session bus interface serves
    // them once the background services start.
    URLCommandHandler* urlCommandHandler = nullptr;
    StatusFileWriter* statusFileWriter = nullptr;

    // Installs the settings object, points its history recorder at this root's store and hands it
    // to every service, so none keeps reading a replaced object.
    void useSettings(std::shared_ptr<UserSettings> newSettings);

    // Creates and wires the services the root owns: the history store (in `defaults`), the process
    // monitor, the protection manager, the lease and scene managers, the auto-quit engine and the
    // instant-task monitor; hands the smart suggestions their settings and scene and routes the
    // answers to suggestion notifications to them.
    void createServices(std::shared_ptr<UserDefaults> defaults);
    // Starts them once: the Focus filter's scene changes, protection monitoring, the first listing and
    // its adaptive refresh, the engine.
    void startBackgroundServices();
    // Writes what is pending (settings, history) before the process ends.
    void flushForTermination();

    // Tests start from a clean root.
    static void resetShared();

    ~AppState();

private:
    AppState();

    struct Services;
    void wireURLCommands(Services& services);
    std::unique_ptr<Services> services_;
};

} // namespace orvo
