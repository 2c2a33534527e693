#pragma once

#include "appcore/AppPlatformLayers.h"
#include "autoquit/UserAttentionSkill.h"
#include "platform/Observable.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace orvo {

class UserSettings;
class UserDefaults;
class ProcessMonitor;
class ActivityHistoryStore;
class SmartGuardManager;
class AutoQuitEngine;
class InstantTaskMonitor;
class SceneConfigManager;
class AIAppLeaseManager;
class AIAppLeaseTransportController;
class URLCommandHandler;
class StatusFileWriter;
class WindowManager;
class WindowAutomationManager;
class WindowServer;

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
    // The hint that points at the tray icon, set when onboarding completes.
    Published<bool> showMenuBarHereHint{*this, false};
    // A shortcut is being recorded: the per-application hot keys are off meanwhile.
    Published<bool> isRecordingShortcut{*this, false, [this](const bool&, const bool& recording) { onRecordingShortcutChanged(recording); }};
    // The right to list and close windows was lost while running; the engine is paused meanwhile.
    Published<bool> isPermissionRevoked{*this, false};
    // A quit-all request was carried out; never goes back.
    Published<bool> isNukeEffectActive{*this, false};
    // The application most recently activated other than Orvo itself.
    std::optional<std::int32_t> lastActiveProcessId;
    // Whether the per-application hot keys may fire; the hot-key service follows it.
    std::function<void(bool enabled)> onHotkeysEnabledChanged;

    // Set by createServices(), or by a test that builds its own.
    ProcessMonitor* processMonitor = nullptr;
    ActivityHistoryStore* activityHistoryStore = nullptr;
    SmartGuardManager* smartGuardManager = nullptr;
    AutoQuitEngine* autoQuitEngine = nullptr;
    InstantTaskMonitor* instantTaskMonitor = nullptr;
    SceneConfigManager* sceneManager = nullptr;
    AIAppLeaseManager* aiAppLeaseManager = nullptr;
    // URL commands of our scheme and the status file they write; the session bus interface serves
    // them once the background services start.
    URLCommandHandler* urlCommandHandler = nullptr;
    StatusFileWriter* statusFileWriter = nullptr;
    // The window list and the window rules.
    WindowManager* windowManager = nullptr;
    WindowAutomationManager* windowAutomation = nullptr;

    // Installs the settings object, points its history recorder at this root's store and hands it
    // to every service, so none keeps reading a replaced object.
    void useSettings(std::shared_ptr<UserSettings> newSettings);

    // Creates and wires the services the root owns: the history store (in `defaults`), the process
    // monitor, the protection manager, the lease and scene managers, the auto-quit engine and the
    // instant-task monitor; hands the smart suggestions their settings and scene and routes the
    // answers to suggestion notifications to them.
    void createServices(std::shared_ptr<UserDefaults> defaults);
    // The same over the given platform layers (the real ones above, fakes in tests).
    void createServices(std::shared_ptr<UserDefaults> defaults, AppPlatformLayers platform);
    // Starts them once: the Focus filter's scene changes, protection monitoring, the first listing and
    // its adaptive refresh, the engine.
    // Orvo on the session bus from the moment this copy holds the lock: a second `orvo` hands its
    // URL over (and hears why it is refused) while onboarding is still open.
    void startCommandService();
    void startBackgroundServices();
    // Writes what is pending (settings, history) before the process ends.
    void flushForTermination();
    // Records that onboarding is done (the defaults key first), raises the status-item hint and
    // posts "OnboardingCompleted".
    void completeOnboarding();
    // The process monitor's trust in the desktop changed: pause the engine on a loss, resume it on
    // the return.
    void handleAccessibilityTrustChange(bool trusted);

    // The AI lease socket: "ai-protection.sock" in Orvo's ipc folder under the data home.
    static QString aiLeaseSocketPath();
    // The lease socket and its router, once the services exist.
    AIAppLeaseTransportController* aiAppLeaseTransportController() const;

    // The platform layers the services were created over (the system's, or a test's fakes), for
    // whatever else the program builds on the desktop; nullptr before createServices().
    const AppPlatformLayers* platformLayers() const;
    // The one window server the services made from them; nullptr before, or without one.
    std::shared_ptr<WindowServer> windowServer() const;

    // The keys Orvo keeps in its defaults, each with the largest value it may hold, for
    // UserDefaults::setOwnKeys; given before the defaults are first read.
    static std::map<std::string, std::int64_t> ownDefaultsKeys();
    // How the settings-repaired notice names a key of the defaults; empty for one without a name
    // of its own.
    static QString defaultsKeyDisplayName(const QString& key);

    // Tests start from a clean root.
    static void resetShared();

    ~AppState();

private:
    AppState();
    void onRecordingShortcutChanged(bool recording);
    void rebindSettingsObservers();
    void observeQuitAllRequests();
    void observeApplicationActivation();
    void startLeaseTransport();

    struct Services;
    void wireURLCommands(Services& services);
    void createWindowServices(Services& services);
    std::unique_ptr<Services> services_;
};

} // namespace orvo
