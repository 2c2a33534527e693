// What demo mode shows in place of the user's data: a day of scripted decisions about the sample
// applications, settings with sample lists and rules, and the built-in scenes, kept in memory only.
#include "demo/DemoModeManager.h"

#include "history/ActivityHistoryStore.h"
#include "platform/UserDefaults.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"

namespace orvo {

namespace {

using Event = ActivityHistoryEvent;

// One scripted decision, timed relative to the moment the history is made. Plain pointers to
// literals let the whole table be constexpr.
struct SampleEvent {
    double minutesAgo;
    const char* bundleId;
    const char* appName;
    Event::Category category;
    Event::Action action;
    Event::Outcome outcome;
    Event::ReasonCode reason;
    Event::Source source;
    // English keys of the string tables, as the producers record them; %@ is the application.
    const char* message;
    // Recorded as it stands: sampleHistory replaces %@ in the message only, so a placeholder here
    // would be shown literally.
    const char* details;
};

// Keep the rows in order of rising minutesAgo: sampleHistory does not sort, and its newest-first
// result rests on this order. The last entry, at 1500 minutes, lies 25 hours back and so falls on
// an earlier day than the others can all share.
constexpr SampleEvent kSampleEvents[] = {
    {12, "com.figma.Desktop", "Figma", Event::Category::quit, Event::Action::quitSucceeded, Event::Outcome::success,
     Event::ReasonCode::idleTimeoutReached, Event::Source::autoQuit, "Auto-quit closed %@", "The app closed successfully."},
    {38, "com.hnc.Discord", "Discord", Event::Category::quit, Event::Action::quitSucceeded, Event::Outcome::success,
     Event::ReasonCode::manualRequest, Event::Source::manualQuit, "Closed %@", "The app closed successfully."},
    {64, "com.apple.dt.Xcode", "Xcode", Event::Category::skipped, Event::Action::autoQuitDeferred, Event::Outcome::blocked,
     Event::ReasonCode::smartGuardProtection, Event::Source::autoQuit, "Did not close %@ because it is currently protected",
     "Orvo kept the app running because one of its protection rules is active."},
    {95, "com.apple.Safari", "Safari", Event::Category::skipped, Event::Action::autoQuitDeferred, Event::Outcome::blocked,
     Event::ReasonCode::whitelistRule, Event::Source::autoQuit, "Did not close %@ because it is in Whitelist",
     "Apps in Whitelist are kept running instead of being auto-closed."},
    {150, "com.spotify.client", "Spotify", Event::Category::quit, Event::Action::forceQuitSucceeded, Event::Outcome::success,
     Event::ReasonCode::forceQuitEnabledFallback, Event::Source::autoQuit, "Closed %@ with a stronger quit",
     "Orvo used force quit to close the app."},
    {210, "com.tinyspeck.slackmacgap", "Slack", Event::Category::quit, Event::Action::quitFailed, Event::Outcome::failed,
     Event::ReasonCode::gracefulQuitFailed, Event::Source::autoQuit, "Could not close %@",
     "The app stayed open after Orvo finished its available quit steps."},
    {1500, "com.linear.app", "Linear", Event::Category::quit, Event::Action::quitSucceeded, Event::Outcome::success,
     Event::ReasonCode::idleTimeoutReached, Event::Source::autoQuit, "Auto-quit closed %@", "The app closed successfully."},
};

} // namespace

// Turns the table into events without touching any store, so the result depends on the given time
// for its timestamps. The Discord row, for example, becomes "Closed Discord", stamped 38 * 60 =
// 2280 seconds before now.
std::vector<ActivityHistoryEvent> DemoModeManager::sampleHistory(Date now)
{
    std::vector<ActivityHistoryEvent> events;
    for (const SampleEvent& sample : kSampleEvents) {
        const QString name = QString::fromUtf8(sample.appName);
        Event event = Event::make({
            .bundleId = QString::fromUtf8(sample.bundleId),
            .appName = name,
            .category = sample.category,
            .action = sample.action,
            .outcome = sample.outcome,
            .reasonCode = sample.reason,
            .message = QString::fromUtf8(sample.message).replace(QStringLiteral("%@"), name),
            .details = QString::fromUtf8(sample.details),
            .source = sample.source,
        });
        // Set after make, so the scripted time replaces whatever time the event was given there.
        event.timestamp = now.addingSeconds(-sample.minutesAgo * 60);
        events.push_back(std::move(event));
    }
    return events;
}

// Builds the store once and fills it from the clock at that moment, so the entries keep their
// times and do not slide forward on later calls. activeChanged drops the store when demo mode is
// switched on, and the next call here builds a new one.
ActivityHistoryStore& DemoModeManager::sampleHistoryStore()
{
    if (!sampleHistory_) {
        // In memory: nothing of demo mode reaches the user's stored history.
        sampleHistoryDefaults_ = std::make_unique<UserDefaults>();
        // The store is handed the defaults by reference, so they are made first and kept in a
        // member. That member is declared before the store and therefore outlives it at
        // destruction. The two empty callbacks discard the bytes and the work passed to them.
        sampleHistory_ = ActivityHistoryStore::create(*sampleHistoryDefaults_, QString::fromLatin1(ActivityHistoryStore::kDefaultsKey),
                                                      ActivityHistoryStore::kDefaultRetentionLimit, {}, [](const QByteArray&) {},
                                                      [](std::function<void()>) {});
        for (const auto& event : sampleHistory(Scheduler::main().wallNow()))
            sampleHistory_->record(event);
    }
    return *sampleHistory_;
}

// Replaces both lists and the rules of the given object outright, so it is meant for an object of
// its own and not for the user's settings. The entries reuse applications from the sample rows and
// history: Safari is on the whitelist here, which agrees with the history event that spares it for
// that reason.
void DemoModeManager::fillSampleSettings(UserSettings& settings)
{
    settings.advancedMode = true;
    settings.whitelist = std::vector<QString>{QStringLiteral("com.apple.dt.Xcode"), QStringLiteral("com.apple.Safari"),
                                              QStringLiteral("com.apple.Terminal")};
    settings.blacklist = std::vector<QString>{QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("com.hnc.Discord")};
    // Collected in a local map and assigned in one step at the end, so the settings do not pass
    // through a partly filled set of rules.
    std::map<QString, AppConfig> rules;
    AppConfig figma;
    figma.bundleIdentifier = QStringLiteral("com.figma.Desktop");
    figma.name = QStringLiteral("Figma");
    figma.customTimeout = 1800;
    figma.enableDownloadGuard = true;
    figma.enableUploadGuard = true;
    // Keyed by the rule's own identifier, so key and content agree. emplace keeps the first entry,
    // so a second rule for the same application would be ignored.
    rules.emplace(figma.bundleIdentifier, figma);
    AppConfig spotify;
    spotify.bundleIdentifier = QStringLiteral("com.spotify.client");
    spotify.name = QStringLiteral("Spotify");
    spotify.enableAudioGuard = true;
    rules.emplace(spotify.bundleIdentifier, spotify);
    AppConfig shottr;
    shottr.bundleIdentifier = QStringLiteral("cc.ffitch.shottr");
    shottr.name = QStringLiteral("Shottr");
    shottr.isInstant = true;
    shottr.instantTimeout = 30;
    rules.emplace(shottr.bundleIdentifier, shottr);
    settings.appConfigs = std::move(rules);
}

// Returns the published holder and not just the settings, so a caller can also observe it. Unlike
// the history, the object is not remade when demo mode is switched on: edits last as long as the
// manager.
Published<std::shared_ptr<UserSettings>>& DemoModeManager::sampleSettings()
{
    if (!sampleSettings_.get()) {
        // Never attached to a store: nothing written to it is saved.
        auto settings = std::make_shared<UserSettings>();
        fillSampleSettings(*settings);
        // Published only after it has been filled, so an observer does not see empty settings
        // first.
        sampleSettings_ = std::move(settings);
    }
    return sampleSettings_;
}

// Builds the scenes on the first call and returns the same manager afterwards, with any edits made
// to it.
SceneConfigManager& DemoModeManager::sampleScenes()
{
    if (!sampleScenes_) {
        sampleScenes_ = std::make_unique<SceneConfigManager>(std::make_shared<UserDefaults>());
        // The scenes must be added before the loop below looks for "Work", since it takes the id
        // from the stored scenes. It matches the localization key or the name; without a match, no
        // scene is made active here.
        for (const auto& sample : SceneConfig::templates())
            sampleScenes_->addScene(sample);
        // One scene on, as a day at work shows it; set, not switched, so nothing is announced.
        for (const auto& scene : sampleScenes_->scenes.get())
            if (scene.localizationKey == QStringLiteral("Work") || scene.name == QStringLiteral("Work"))
                sampleScenes_->activeSceneId = scene.id;
    }
    return *sampleScenes_;
}

} // namespace orvo
