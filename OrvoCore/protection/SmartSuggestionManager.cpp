/*
 * Decides whether an application may be offered a guard, shows the offer and turns an accepted one
 * into a stored rule. maybeNotify and applySuggestionResult both pass through isCandidateEligible,
 * so an offer is judged once when it is shown and again when it is accepted. Repeats are held back
 * per application and kind by two records under the same key: the stored date of the last offer
 * shown and the set of offers still on their way. Applying writes the rule, saves the settings and
 * then withdraws the notification.
 */
#include "protection/SmartSuggestionManager.h"

#include "history/NotificationManager.h"
#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "processes/SmartSuggestionScanning.h"
#include "protection/ProtectionDecision.h"
#include "protection/TrafficWindow.h"
#include "protection/UserDefaultsSmartSuggestionPromptStore.h"
#include "protection/UserNotificationSmartSuggestionNotifier.h"
#include "settings/UserSettings.h"

#include <algorithm>

namespace orvo {

namespace {

// Withdraws through the notification manager's center, where the suggestions were posted.
class SystemSmartSuggestionNotificationManager final : public SmartSuggestionNotificationManaging {
public:
    // The center is looked up at each call, so constructing the manager does not touch the
    // notification manager.
    void removePendingNotificationRequests(const QStringList& identifiers) override
    {
        NotificationManager::shared().center().removePendingNotificationRequests(identifiers);
    }
    void removeDeliveredNotifications(const QStringList& identifiers) override
    {
        NotificationManager::shared().center().removeDeliveredNotifications(identifiers);
    }
};

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

// The type must be a string exactly: toString would also convert a number, and a payload of the
// wrong shape is to be refused rather than converted.
std::optional<QString> stringValue(const QVariantMap& userInfo, const QString& key)
{
    const auto it = userInfo.find(key);
    if (it == userInfo.end() || it->metaType().id() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

} // namespace

// Null arguments select the system's notifier, notification center and wall clock. The notifier is
// held weakly, so whoever passes one in must keep it alive; once it is gone, maybeNotify offers
// nothing.
SmartSuggestionManager::SmartSuggestionManager(std::shared_ptr<UserSettings> settings, std::shared_ptr<SmartSuggestionNotifying> notifier,
                                               SmartSuggestionPromptStoring& promptStore,
                                               std::shared_ptr<SmartSuggestionNotificationManaging> notificationCenter,
                                               std::optional<SceneConfig> activeScene, std::function<Date()> now)
    : settings(std::move(settings))
    , activeScene(std::move(activeScene))
    , notifier_(notifier ? notifier : std::shared_ptr<SmartSuggestionNotifying>(UserNotificationSmartSuggestionNotifier::shared()))
    , promptStore_(promptStore)
    , notificationCenter_(notificationCenter ? std::move(notificationCenter) : std::make_shared<SystemSmartSuggestionNotificationManager>())
    , now_(now ? std::move(now) : [] { return Scheduler::main().wallNow(); })
{
}

SmartSuggestionManager::~SmartSuggestionManager() = default;

// It starts without settings, and until they are assigned maybeNotify answers false and
// applySuggestionResult rejects.
SmartSuggestionManager& SmartSuggestionManager::shared()
{
    // Never destroyed: the application state, itself a static, still reaches it while it goes.
    static auto* manager = new SmartSuggestionManager(nullptr, nullptr, UserDefaultsSmartSuggestionPromptStore::shared());
    return *manager;
}

const std::set<QString>& SmartSuggestionManager::supportedBundleIdentifiers() { return smartSuggestions::supportedBundleIdentifiers(); }

bool SmartSuggestionManager::isSupportedApp(const AppInfo& app)
{
    return app.bundleIdentifier && supportedBundleIdentifiers().count(AppInfo::baseBundleIdentifier(*app.bundleIdentifier));
}

// The kind plays no part: an application is open to every kind of suggestion or to none.
bool SmartSuggestionManager::isSuggestionEligible(const AppInfo& app, std::optional<SmartSuggestionKind>, const UserSettings& settings,
                                                  const std::optional<SceneConfig>& activeScene)
{
    return isCandidateEligible(app, settings, activeScene);
}

// Without a rule the decision may give no upload threshold, meaning that its guard does not apply.
// A suggested rule needs a number, so the default traffic threshold stands in.
std::uint64_t SmartSuggestionManager::suggestionUploadThreshold(const QString& bundleIdentifier)
{
    return ProtectionDecision::uploadThreshold(std::nullopt, bundleIdentifier).value_or(traffic::kDefaultThreshold);
}

// The kind is part of the key, so the wait after a download offer does not hold back an upload
// offer for the same application.
QString SmartSuggestionManager::promptKey(const QString& bundleIdentifier, SmartSuggestionKind kind)
{
    return bundleIdentifier + QStringLiteral("#") + rawValue(kind);
}

bool SmartSuggestionManager::isCoveredByScene(const QString& bundleIdentifier, const std::optional<SceneConfig>& activeScene)
{
    return smartSuggestions::isCoveredByScene(bundleIdentifier, activeScene);
}

// Every condition must hold, and the scene counts only while focus integration is on. The
// identifier is reduced to its base form for the supported list alone; the lists, the scene and
// the rules are asked with the full one.
bool SmartSuggestionManager::isCandidateEligible(const AppInfo& app, const UserSettings& settings, const std::optional<SceneConfig>& activeScene)
{
    const std::optional<SceneConfig> scene = settings.enableFocusIntegration.get() ? activeScene : std::nullopt;
    if (!settings.enableSmartGuards.get())
        return false;
    if (!app.bundleIdentifier || app.bundleIdentifier->trimmed().isEmpty())
        return false;
    const QString& id = *app.bundleIdentifier;
    if (app.isSystemApp() || !supportedBundleIdentifiers().count(AppInfo::baseBundleIdentifier(id)))
        return false;
    if (settings.isWhitelisted(id) || settings.isBlacklisted(id) || isCoveredByScene(id, scene))
        return false;
    // Being listed as an instant task excludes an application only while that feature is switched
    // on.
    if (settings.enableInstantTask.get() && settings.isInstantTask(id))
        return false;
    // Any rule ends eligibility, even one with all its guards off. After a download suggestion is
    // applied, for example, an upload suggestion for the same application is rejected as long as
    // that rule exists.
    return !settings.config(id).has_value();
}

std::optional<SmartSuggestionKind> SmartSuggestionManager::missingSuggestionKind(const AppInfo& app, ProtectionReason detectedReason,
                                                                                 const UserSettings& settings,
                                                                                 const std::optional<SceneConfig>& activeScene)
{
    // A scene passed in wins over the shared manager's. Passing none means "use the shared one",
    // not "no scene is active".
    std::optional<SceneConfig> scene;
    if (settings.enableFocusIntegration.get())
        scene = activeScene ? activeScene : shared().activeScene;
    if (!app.bundleIdentifier || app.bundleIdentifier->trimmed().isEmpty())
        return std::nullopt;
    std::optional<SmartSuggestionKind> kind;
    switch (detectedReason) {
    case ProtectionReason::audioPlaying:
        kind = SmartSuggestionKind::audioPlayback;
        break;
    case ProtectionReason::videoPlaying:
        kind = SmartSuggestionKind::videoPlayback;
        break;
    case ProtectionReason::downloadInProgress:
        kind = SmartSuggestionKind::download;
        break;
    case ProtectionReason::uploadInProgress:
        kind = SmartSuggestionKind::upload;
        break;
    // The remaining reasons, such as the microphone or the camera, have no suggestion.
    default:
        return std::nullopt;
    }
    if (!isCandidateEligible(app, settings, scene))
        return std::nullopt;
    return kind;
}

// The application is taken by value because the coroutine reads it again after it may have been
// suspended. The answer is true only when the notifier reported the offer as shown.
QCoro::Task<bool> SmartSuggestionManager::maybeNotify(AppInfo app, SmartSuggestionKind kind)
{
    const std::shared_ptr<UserSettings> current = settings;
    if (!current || !current->enableSmartGuards.get() || !current->notificationSettings->notifySmartSuggestions)
        co_return false;
    if (!app.bundleIdentifier || isBlank(*app.bundleIdentifier) || !isCandidateEligible(app, *current, activeScene))
        co_return false;
    const QString bundleIdentifier = *app.bundleIdentifier;
    const QString key = promptKey(bundleIdentifier, kind);
    const Date now = now_();
    // An offer is allowed again once the full interval has passed; a gap exactly as long as
    // promptInterval is enough.
    if (const auto last = promptStore_.lastPromptDate(key); last && now.secondsSince(*last) < promptInterval)
        co_return false;
    // The date is stored only once the offer was shown, so while it is on its way nothing else may
    // offer the same thing.
    if (offering_.count(key))
        co_return false;
    // The strong reference keeps the notifier alive until its answer has arrived.
    const std::shared_ptr<SmartSuggestionNotifying> notifier = notifier_.lock();
    if (!notifier)
        co_return false;

    // The key must be entered before the wait: a second call for the same offer can run while this
    // one is suspended, and the store does not know of the offer yet.
    offering_.insert(key);
    const std::weak_ptr<SmartSuggestionManager*> alive = self_;
    const bool shown = co_await notifier->notifySmartGuardSuggestion(SmartGuardSuggestion{bundleIdentifier, app.name, kind});
    // The manager may have been destroyed during the wait. Then no member may be touched, and the
    // answer is false even if the offer was shown.
    if (alive.expired())
        co_return false;
    // Released whatever the outcome, so an offer that was not shown can be tried again at the next
    // call without waiting out the interval.
    offering_.erase(key);
    if (!shown)
        co_return false;
    // The date is the one read before the wait, so the interval runs from the moment the offer was
    // decided.
    promptStore_.setLastPromptDate(now, key);
    qCInfo(log::smartSuggestions(), "smart suggestion sent: %s %s", qUtf8Printable(bundleIdentifier), qUtf8Printable(rawValue(kind)));
    co_return true;
}

// Eligibility is tested anew because the settings or the scene may have changed while the
// notification stood. The switch for suggestion notifications is not asked, so an offer already
// shown can still be accepted after it is turned off.
SmartSuggestionApplyResult SmartSuggestionManager::applySuggestionResult(const QString& bundleIdentifier, const QString& appName,
                                                                         SmartSuggestionKind kind)
{
    const std::shared_ptr<UserSettings> current = settings;
    if (!current)
        return SmartSuggestionApplyResult::rejected;
    const QString id = bundleIdentifier.trimmed();
    if (id.isEmpty())
        return SmartSuggestionApplyResult::rejected;
    // This program's own running application stands in, so the system test looks at our own entry.
    const AppInfo placeholder(0, id, appName);
    if (!isCandidateEligible(placeholder, *current, activeScene))
        return SmartSuggestionApplyResult::rejected;

    // A blank name is replaced by one resolved from the identifier, so an empty name does not
    // cause a rejection.
    AppConfig rule(id, isBlank(appName) ? AppInfo::resolveName(id) : appName);
    switch (kind) {
    case SmartSuggestionKind::download:
        rule.enableDownloadGuard = true;
        break;
    case SmartSuggestionKind::upload:
        rule.enableUploadGuard = true;
        // The threshold is written into the rule, which thereby carries its own number instead of
        // relying on the default.
        rule.uploadThreshold = suggestionUploadThreshold(id);
        break;
    case SmartSuggestionKind::audioPlayback:
        rule.enableAudioGuard = true;
        break;
    // Video turns on both playback guards, the pair that missingProtectionSuggestionKind requires
    // before it skips the playback question.
    case SmartSuggestionKind::videoPlayback:
        rule.enableVideoGuard = true;
        rule.enableAudioGuard = true;
        break;
    }
    current->updateConfig(rule);
    current->save();
    qCInfo(log::smartSuggestions(), "smart suggestion applied: %s %s", qUtf8Printable(id), qUtf8Printable(rawValue(kind)));
    removeSuggestionNotifications(id, kind);
    return SmartSuggestionApplyResult::applied;
}

// Unpacks a notification's payload for the overload above. All three entries must be strings and
// the kind a known raw value; otherwise nothing is changed.
SmartSuggestionApplyResult SmartSuggestionManager::applySuggestionResult(const QVariantMap& userInfo)
{
    const auto bundleIdentifier = stringValue(userInfo, QStringLiteral("bundleId"));
    const auto appName = stringValue(userInfo, QStringLiteral("appName"));
    const auto kindText = stringValue(userInfo, QStringLiteral("suggestionKind"));
    if (!bundleIdentifier || !appName || !kindText)
        return SmartSuggestionApplyResult::rejected;
    const auto kind = fromRawValue<SmartSuggestionKind>(*kindText);
    if (!kind)
        return SmartSuggestionApplyResult::rejected;
    return applySuggestionResult(*bundleIdentifier, *appName, *kind);
}

// Covers both a request still waiting to be shown and a notification already on display. The
// identifier comes from the notifier's own function, so its format is kept in one place.
void SmartSuggestionManager::removeSuggestionNotifications(const QString& bundleIdentifier, SmartSuggestionKind kind)
{
    const QStringList identifiers{UserNotificationSmartSuggestionNotifier::requestIdentifier(bundleIdentifier, kind)};
    notificationCenter_->removePendingNotificationRequests(identifiers);
    notificationCenter_->removeDeliveredNotifications(identifiers);
}

} // namespace orvo
