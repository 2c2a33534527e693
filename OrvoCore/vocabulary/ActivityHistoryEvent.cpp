/*
 * Gives the activity history its words, its grouping and its stored form. Each enum value maps to
 * an English phrase that serves as the key for translation, and displayName() and detailText()
 * look that key up. make() builds a new event with its own id and time, displaySection() decides
 * from category, outcome and reason under which heading it is listed, and the JsonCoder functions
 * turn events into JSON and back. Events hold enum values, not the phrases, so the text shown is
 * worked out when it is asked for.
 */
#include "vocabulary/ActivityHistoryEvent.h"

#include "platform/Json.h"
#include "platform/StringTables.h"
#include "platform/Scheduler.h"

namespace orvo {

using Event = ActivityHistoryEvent;

// The phrase is the lookup key as well as the English text, so rewording it here means changing
// the string tables too. Equal phrases share one translation: "Installer Cleanup" serves a
// category, a source and a display section.
QString localizationKey(Event::Category value)
{
    // There is no default branch, so a compiler that checks enum switches can point out a new
    // value without a text. The return after the switch is for a number outside the enum and gives
    // an empty key.
    switch (value) {
    case Event::Category::quit: return QStringLiteral("Quit Actions");
    case Event::Category::skipped: return QStringLiteral("Skipped");
    case Event::Category::protection: return QStringLiteral("Protection");
    case Event::Category::ruleChange: return QStringLiteral("Rule Changes");
    case Event::Category::installer: return QStringLiteral("Installer Cleanup");
    case Event::Category::window: return QStringLiteral("Window Actions");
    }
    return {};
}

QString localizationKey(Event::Outcome value)
{
    switch (value) {
    case Event::Outcome::success: return QStringLiteral("Success");
    case Event::Outcome::blocked: return QStringLiteral("Blocked");
    case Event::Outcome::failed: return QStringLiteral("Failed");
    case Event::Outcome::info: return QStringLiteral("Info");
    }
    return {};
}

// Phrases do not always follow the enumerators: sceneChange reads "Focus Mode". Changing one does
// not change the other.
QString localizationKey(Event::Source value)
{
    switch (value) {
    case Event::Source::autoQuit: return QStringLiteral("Auto-Quit");
    case Event::Source::manualQuit: return QStringLiteral("Manual Quit");
    // Capitalised differently from the action's "Force quit", so these are two separate keys and
    // each needs its own entry.
    case Event::Source::forceQuit: return QStringLiteral("Force Quit");
    case Event::Source::aiProtection: return QStringLiteral("AI Protection");
    case Event::Source::settings: return QStringLiteral("Settings");
    case Event::Source::sceneChange: return QStringLiteral("Focus Mode");
    case Event::Source::installerCleanup: return QStringLiteral("Installer Cleanup");
    case Event::Source::windowList: return QStringLiteral("Window List");
    case Event::Source::windowRule: return QStringLiteral("Window Rule");
    case Event::Source::instantTask: return QStringLiteral("Instant Task");
    }
    return {};
}

// Most operations have several values, one for each stage or result. A quit has quitAttempted,
// quitSucceeded and quitFailed, which read "Normal quit started", "Normal quit" and "Normal quit
// failed"; the bare phrase stands for success.
QString localizationKey(Event::Action value)
{
    using A = Event::Action;
    switch (value) {
    case A::quitAttempted: return QStringLiteral("Normal quit started");
    case A::quitSucceeded: return QStringLiteral("Normal quit");
    case A::quitFailed: return QStringLiteral("Normal quit failed");
    case A::forceQuitFallbackStarted: return QStringLiteral("Force quit started");
    case A::forceQuitSucceeded: return QStringLiteral("Force quit");
    case A::forceQuitFailed: return QStringLiteral("Force quit failed");
    case A::autoQuitDeferred: return QStringLiteral("Action deferred");
    case A::protectionBecameActive: return QStringLiteral("Protection became active");
    case A::protectionEnded: return QStringLiteral("Protection ended");
    case A::aiLeaseStarted: return QStringLiteral("AI protection started");
    case A::aiLeaseEnded: return QStringLiteral("AI protection ended");
    case A::aiCloseCheckWaiting: return QStringLiteral("Waiting for AI close check");
    case A::ruleChanged: return QStringLiteral("Rule changed");
    case A::installerEjected: return QStringLiteral("Installer ejected");
    case A::installerEjectDeferred: return QStringLiteral("Installer ejection deferred");
    case A::installerEjectFailed: return QStringLiteral("Installer ejection failed");
    case A::windowFocused: return QStringLiteral("Window switched");
    case A::windowFocusFailed: return QStringLiteral("Window switch failed");
    case A::windowMoved: return QStringLiteral("Window moved");
    case A::windowRuleApplied: return QStringLiteral("Window rule applied");
    case A::windowRuleFailed: return QStringLiteral("Window rule failed");
    case A::spaceSwitchFailed: return QStringLiteral("Desktop switch failed");
    case A::instantTaskScheduled: return QStringLiteral("Instant task started");
    }
    return {};
}

// Reasons are mostly worded as whole statements, because they explain an action instead of naming
// it.
QString localizationKey(Event::ReasonCode value)
{
    using R = Event::ReasonCode;
    switch (value) {
    case R::manualRequest: return QStringLiteral("The user asked to close this app");
    case R::idleTimeoutReached: return QStringLiteral("The app stayed idle long enough");
    case R::memoryPressureBoost: return QStringLiteral("Memory pressure shortened the idle timeout");
    case R::noStandardWindowsRemain: return QStringLiteral("The app had no standard windows left");
    case R::gracefulQuitStarted: return QStringLiteral("Orvo started a normal quit");
    case R::gracefulQuitSucceeded: return QStringLiteral("Orvo closed the app normally");
    case R::gracefulQuitFailed: return QStringLiteral("The normal quit did not finish");
    case R::forceQuitEnabledFallback: return QStringLiteral("Orvo switched to force quit");
    case R::forceQuitExecutionFailed: return QStringLiteral("The force quit did not complete");
    case R::repeatedQuitFailuresBackoff: return QStringLiteral("Orvo paused retries after repeated failures");
    case R::aiLeaseActive: return QStringLiteral("AI is still using this app");
    // Same text as the action of the same name; both share one key.
    case R::aiLeaseEnded: return QStringLiteral("AI protection ended");
    case R::aiCloseCheckPending: return QStringLiteral("Orvo is waiting for AI to finish");
    case R::aiCloseCheckAllowed: return QStringLiteral("AI allowed the app to close");
    case R::aiLeaseExtended: return QStringLiteral("AI protection was extended");
    case R::smartGuardProtection: return QStringLiteral("Protection was active");
    case R::whitelistRule: return QStringLiteral("Whitelist rule changed");
    case R::blacklistRule: return QStringLiteral("Blacklist rule changed");
    case R::sceneChanged: return QStringLiteral("Focus mode changed");
    case R::appRuleChanged: return QStringLiteral("App rule changed");
    case R::settingsChanged: return QStringLiteral("Settings changed");
    case R::installerCleanupCompleted: return QStringLiteral("Installer cleanup completed");
    case R::installerAppStillRunning: return QStringLiteral("An app is still running from this installer");
    case R::installerDetachFailed: return QStringLiteral("The installer could not be ejected");
    case R::userSelectedWindow: return QStringLiteral("The user selected a window");
    case R::crossSpaceWindow: return QStringLiteral("The window is on another desktop");
    case R::windowRuleTimeout: return QStringLiteral("The window stayed inactive long enough");
    case R::windowRuleExecutionFailed: return QStringLiteral("The window action did not finish");
    case R::userSelectedSpace: return QStringLiteral("The user selected a desktop");
    case R::instantTaskDeactivated: return QStringLiteral("The app was sent to the background");
    }
    return {};
}

// These are the headings for the groups that displaySection() returns. A new section needs a
// heading here, a line in detailLocalizationKey() and a rule in displaySection() that leads to it.
QString localizationKey(ActivityHistoryDisplaySection value)
{
    using S = ActivityHistoryDisplaySection;
    switch (value) {
    case S::recentlyClosed: return QStringLiteral("Recently Closed");
    case S::keptOpen: return QStringLiteral("Kept Open");
    // The wording covers both ways into this section: a quit that failed, and one skipped after
    // repeated failures.
    case S::notClosed: return QStringLiteral("Failed to Close");
    case S::protectionActivity: return QStringLiteral("Protection Activity");
    case S::ruleChanges: return QStringLiteral("Rule Changes");
    case S::installerActivity: return QStringLiteral("Installer Cleanup");
    case S::windowActivity: return QStringLiteral("Window Actions");
    case S::activityUpdates: return QStringLiteral("Activity Updates");
    }
    return {};
}

// Has its own name because it takes the same type as the heading's overload of localizationKey(),
// and overloads cannot differ by result alone.
QString detailLocalizationKey(ActivityHistoryDisplaySection value)
{
    using S = ActivityHistoryDisplaySection;
    switch (value) {
    case S::recentlyClosed: return QStringLiteral("Apps Orvo tried to close.");
    case S::keptOpen: return QStringLiteral("Apps Orvo allowed to stay open.");
    case S::notClosed: return QStringLiteral("Apps Orvo tried to close, but they stayed open.");
    case S::protectionActivity: return QStringLiteral("Recent protection updates from AI and Rarez Ideva.");
    case S::ruleChanges: return QStringLiteral("Recent setting and Focus mode changes.");
    case S::installerActivity: return QStringLiteral("Recent installer cleanup results.");
    case S::windowActivity: return QStringLiteral("Recent window switching and rule actions.");
    case S::activityUpdates: return QStringLiteral("Recent activity updates.");
    }
    return {};
}

// Nothing is kept between calls: each one looks the key up again. The overload is picked by the
// enum's type, so both steps stay matched.
QString displayName(Event::Category value) { return localizedString(localizationKey(value)); }
QString displayName(Event::Outcome value) { return localizedString(localizationKey(value)); }
QString displayName(Event::Source value) { return localizedString(localizationKey(value)); }
QString displayName(Event::Action value) { return localizedString(localizationKey(value)); }
QString displayName(Event::ReasonCode value) { return localizedString(localizationKey(value)); }
QString displayName(ActivityHistoryDisplaySection value) { return localizedString(localizationKey(value)); }
QString detailText(ActivityHistoryDisplaySection value) { return localizedString(detailLocalizationKey(value)); }

// Takes the fields by value, so a caller can move its strings in and they are moved on from here
// without a copy.
ActivityHistoryEvent ActivityHistoryEvent::make(Fields fields)
{
    // The values are matched to members by position, so their order must be that of the struct.
    // Swapping two of the same type, such as bundleId and appName, would still compile and mix
    // them up. Id and time are set here and not taken from the caller, so two events made from
    // equal fields remain distinct; the time comes from the main scheduler's clock.
    return ActivityHistoryEvent{
        QUuid::createUuid(),
        Scheduler::main().wallNow(),
        std::move(fields.bundleId),
        std::move(fields.appName),
        fields.category.value,
        fields.action.value,
        fields.outcome.value,
        fields.reasonCode.value,
        std::move(fields.message.value),
        std::move(fields.details),
        fields.source.value,
        fields.quitAttemptID,
    };
}

// Category decides first. Outcome matters only for quits and the reason only for skipped events.
ActivityHistoryDisplaySection ActivityHistoryEvent::displaySection() const
{
    using S = ActivityHistoryDisplaySection;
    switch (category) {
    case Category::quit:
        switch (outcome) {
        case Outcome::success: return S::recentlyClosed;
        case Outcome::blocked: return S::keptOpen;
        case Outcome::failed: return S::notClosed;
        // A quit that is merely reported, with neither success, block nor failure, goes with the
        // general updates.
        case Outcome::info: return S::activityUpdates;
        }
        // Reached only if the outcome is a number outside the enum; without it control would run
        // on into the next case.
        return S::activityUpdates;
    case Category::skipped:
        // The outcome is not looked at here. A skip because of aiLeaseActive gives keptOpen,
        // whereas repeatedQuitFailuresBackoff gives notClosed, since earlier attempts to close the
        // app had failed.
        return reasonCode == ReasonCode::repeatedQuitFailuresBackoff ? S::notClosed : S::keptOpen;
    case Category::protection: return S::protectionActivity;
    case Category::ruleChange: return S::ruleChanges;
    case Category::installer: return S::installerActivity;
    // From protection down to here the category alone decides, so a failed window action is listed
    // beside the successful ones.
    case Category::window: return S::windowActivity;
    }
    return S::activityUpdates;
}

// Rebuilds an event with the id and time it was stored with, which is why it does not go through
// make().
ActivityHistoryEvent JsonCoder<ActivityHistoryEvent>::decode(const Json& v)
{
    // Filled by position as in make(), so a new member must be added in the same place in both.
    // The key names are the stored format: renaming one leaves events written earlier without it.
    // bundleId, appName, details and quitAttemptID may be missing; the other eight are required.
    return ActivityHistoryEvent{
        decodeRequired<QUuid>(v, "id"),
        decodeRequired<Date>(v, "timestamp"),
        decodeIfPresent<QString>(v, "bundleId"),
        decodeIfPresent<QString>(v, "appName"),
        decodeRequired<Event::Category>(v, "category"),
        decodeRequired<Event::Action>(v, "action"),
        decodeRequired<Event::Outcome>(v, "outcome"),
        decodeRequired<Event::ReasonCode>(v, "reasonCode"),
        decodeRequired<QString>(v, "message"),
        decodeIfPresent<QString>(v, "details"),
        decodeRequired<Event::Source>(v, "source"),
        decodeIfPresent<QUuid>(v, "quitAttemptID"),
    };
}

// Must use the same keys as decode(), and each optional member must be optional on both sides.
Json JsonCoder<ActivityHistoryEvent>::encode(const ActivityHistoryEvent& v)
{
    Json out = Json::object();
    out["id"] = encodeJson(v.id);
    out["timestamp"] = encodeJson(v.timestamp);
    // Written through encodeIfPresent() to match decodeIfPresent() above: an event need not belong
    // to an application.
    encodeIfPresent(out, "bundleId", v.bundleId);
    encodeIfPresent(out, "appName", v.appName);
    out["category"] = encodeJson(v.category);
    out["action"] = encodeJson(v.action);
    out["outcome"] = encodeJson(v.outcome);
    out["reasonCode"] = encodeJson(v.reasonCode);
    // The message is stored as the text it was made with, unlike the enum values around it, whose
    // phrases are looked up when shown.
    out["message"] = encodeJson(v.message);
    encodeIfPresent(out, "details", v.details);
    out["source"] = encodeJson(v.source);
    // Optional too, since events such as rule changes need not belong to a quit attempt.
    encodeIfPresent(out, "quitAttemptID", v.quitAttemptID);
    return out;
}

} // namespace orvo
