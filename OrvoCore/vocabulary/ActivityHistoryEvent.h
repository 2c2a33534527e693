#pragma once

#include "platform/Date.h"
#include "platform/JsonFwd.h"
#include "platform/RawEnum.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

namespace orvo {

// The groups of the history view. Never stored.
enum class ActivityHistoryDisplaySection {
    recentlyClosed,
    keptOpen,
    notClosed,
    protectionActivity,
    ruleChanges,
    installerActivity,
    windowActivity,
    activityUpdates,
};

// One decision or outcome recorded in the activity history: about one application, window or
// setting, with the time it happened. Producers build it with make(), which gives it its identifier
// and time; only decoding builds it field by field.
struct ActivityHistoryEvent {
    enum class Category { quit, skipped, protection, ruleChange, installer, window };
    enum class Outcome { success, blocked, failed, info };
    enum class Source { autoQuit, manualQuit, forceQuit, aiProtection, settings, sceneChange, installerCleanup, windowList, windowRule, instantTask };
    enum class Action {
        quitAttempted,
        quitSucceeded,
        quitFailed,
        forceQuitFallbackStarted,
        forceQuitSucceeded,
        forceQuitFailed,
        autoQuitDeferred,
        protectionBecameActive,
        protectionEnded,
        aiLeaseStarted,
        aiLeaseEnded,
        aiCloseCheckWaiting,
        ruleChanged,
        installerEjected,
        installerEjectDeferred,
        installerEjectFailed,
        windowFocused,
        windowFocusFailed,
        windowMoved,
        windowRuleApplied,
        windowRuleFailed,
        spaceSwitchFailed,
        instantTaskScheduled,
    };
    enum class ReasonCode {
        manualRequest,
        idleTimeoutReached,
        memoryPressureBoost,
        noStandardWindowsRemain,
        gracefulQuitStarted,
        gracefulQuitSucceeded,
        gracefulQuitFailed,
        forceQuitEnabledFallback,
        forceQuitExecutionFailed,
        repeatedQuitFailuresBackoff,
        aiLeaseActive,
        aiLeaseEnded,
        aiCloseCheckPending,
        aiCloseCheckAllowed,
        aiLeaseExtended,
        smartGuardProtection,
        whitelistRule,
        blacklistRule,
        sceneChanged,
        appRuleChanged,
        settingsChanged,
        installerCleanupCompleted,
        installerAppStillRunning,
        installerDetachFailed,
        userSelectedWindow,
        crossSpaceWindow,
        windowRuleTimeout,
        windowRuleExecutionFailed,
        userSelectedSpace,
        instantTaskDeactivated,
    };

    QUuid id;
    Date timestamp;
    std::optional<QString> bundleId;
    std::optional<QString> appName;
    Category category;
    Action action;
    Outcome outcome;
    ReasonCode reasonCode;
    QString message;
    std::optional<QString> details;
    Source source;
    std::optional<QUuid> quitAttemptID;

    // A field that a producer must give: it has no default, so leaving it out of Fields does not compile.
    template <class T>
    struct Required {
        Required(T v) : value(std::move(v)) {}
        T value;
    };

    // What a producer decides: every field but the identifier and the time, in the event's order,
    // written with designated initializers (`.category = ...`). Optional ones may be left out.
    struct Fields {
        std::optional<QString> bundleId{};
        std::optional<QString> appName{};
        Required<Category> category;
        Required<Action> action;
        Required<Outcome> outcome;
        Required<ReasonCode> reasonCode;
        Required<QString> message;
        std::optional<QString> details{};
        Required<Source> source;
        std::optional<QUuid> quitAttemptID{};
    };

    // The one way to build a new event: a fresh identifier, the time from the main scheduler's wall
    // clock (Scheduler::main().wallNow(), so tests in virtual time get exact times), and the fields.
    static ActivityHistoryEvent make(Fields fields);

    // The history view's group, decided by the category and, for quits and skips, by the outcome
    // or reason.
    ActivityHistoryDisplaySection displaySection() const;

    bool operator==(const ActivityHistoryEvent&) const = default;
};

// The raw value of every case is its name.
template <>
struct RawEnumTraits<ActivityHistoryEvent::Category> {
    using E = ActivityHistoryEvent::Category;
    static constexpr std::array<std::pair<E, std::string_view>, 6> cases{{
        {E::quit, "quit"},
        {E::skipped, "skipped"},
        {E::protection, "protection"},
        {E::ruleChange, "ruleChange"},
        {E::installer, "installer"},
        {E::window, "window"},
    }};
};

template <>
struct RawEnumTraits<ActivityHistoryEvent::Outcome> {
    using E = ActivityHistoryEvent::Outcome;
    static constexpr std::array<std::pair<E, std::string_view>, 4> cases{{
        {E::success, "success"},
        {E::blocked, "blocked"},
        {E::failed, "failed"},
        {E::info, "info"},
    }};
};

template <>
struct RawEnumTraits<ActivityHistoryEvent::Source> {
    using E = ActivityHistoryEvent::Source;
    static constexpr std::array<std::pair<E, std::string_view>, 10> cases{{
        {E::autoQuit, "autoQuit"},
        {E::manualQuit, "manualQuit"},
        {E::forceQuit, "forceQuit"},
        {E::aiProtection, "aiProtection"},
        {E::settings, "settings"},
        {E::sceneChange, "sceneChange"},
        {E::installerCleanup, "installerCleanup"},
        {E::windowList, "windowList"},
        {E::windowRule, "windowRule"},
        {E::instantTask, "instantTask"},
    }};
};

template <>
struct RawEnumTraits<ActivityHistoryEvent::Action> {
    using E = ActivityHistoryEvent::Action;
    static constexpr std::array<std::pair<E, std::string_view>, 23> cases{{
        {E::quitAttempted, "quitAttempted"},
        {E::quitSucceeded, "quitSucceeded"},
        {E::quitFailed, "quitFailed"},
        {E::forceQuitFallbackStarted, "forceQuitFallbackStarted"},
        {E::forceQuitSucceeded, "forceQuitSucceeded"},
        {E::forceQuitFailed, "forceQuitFailed"},
        {E::autoQuitDeferred, "autoQuitDeferred"},
        {E::protectionBecameActive, "protectionBecameActive"},
        {E::protectionEnded, "protectionEnded"},
        {E::aiLeaseStarted, "aiLeaseStarted"},
        {E::aiLeaseEnded, "aiLeaseEnded"},
        {E::aiCloseCheckWaiting, "aiCloseCheckWaiting"},
        {E::ruleChanged, "ruleChanged"},
        {E::installerEjected, "installerEjected"},
        {E::installerEjectDeferred, "installerEjectDeferred"},
        {E::installerEjectFailed, "installerEjectFailed"},
        {E::windowFocused, "windowFocused"},
        {E::windowFocusFailed, "windowFocusFailed"},
        {E::windowMoved, "windowMoved"},
        {E::windowRuleApplied, "windowRuleApplied"},
        {E::windowRuleFailed, "windowRuleFailed"},
        {E::spaceSwitchFailed, "spaceSwitchFailed"},
        {E::instantTaskScheduled, "instantTaskScheduled"},
    }};
};

template <>
struct RawEnumTraits<ActivityHistoryEvent::ReasonCode> {
    using E = ActivityHistoryEvent::ReasonCode;
    static constexpr std::array<std::pair<E, std::string_view>, 30> cases{{
        {E::manualRequest, "manualRequest"},
        {E::idleTimeoutReached, "idleTimeoutReached"},
        {E::memoryPressureBoost, "memoryPressureBoost"},
        {E::noStandardWindowsRemain, "noStandardWindowsRemain"},
        {E::gracefulQuitStarted, "gracefulQuitStarted"},
        {E::gracefulQuitSucceeded, "gracefulQuitSucceeded"},
        {E::gracefulQuitFailed, "gracefulQuitFailed"},
        {E::forceQuitEnabledFallback, "forceQuitEnabledFallback"},
        {E::forceQuitExecutionFailed, "forceQuitExecutionFailed"},
        {E::repeatedQuitFailuresBackoff, "repeatedQuitFailuresBackoff"},
        {E::aiLeaseActive, "aiLeaseActive"},
        {E::aiLeaseEnded, "aiLeaseEnded"},
        {E::aiCloseCheckPending, "aiCloseCheckPending"},
        {E::aiCloseCheckAllowed, "aiCloseCheckAllowed"},
        {E::aiLeaseExtended, "aiLeaseExtended"},
        {E::smartGuardProtection, "smartGuardProtection"},
        {E::whitelistRule, "whitelistRule"},
        {E::blacklistRule, "blacklistRule"},
        {E::sceneChanged, "sceneChanged"},
        {E::appRuleChanged, "appRuleChanged"},
        {E::settingsChanged, "settingsChanged"},
        {E::installerCleanupCompleted, "installerCleanupCompleted"},
        {E::installerAppStillRunning, "installerAppStillRunning"},
        {E::installerDetachFailed, "installerDetachFailed"},
        {E::userSelectedWindow, "userSelectedWindow"},
        {E::crossSpaceWindow, "crossSpaceWindow"},
        {E::windowRuleTimeout, "windowRuleTimeout"},
        {E::windowRuleExecutionFailed, "windowRuleExecutionFailed"},
        {E::userSelectedSpace, "userSelectedSpace"},
        {E::instantTaskDeactivated, "instantTaskDeactivated"},
    }};
};

template <>
struct RawEnumTraits<ActivityHistoryDisplaySection> {
    using E = ActivityHistoryDisplaySection;
    static constexpr std::array<std::pair<E, std::string_view>, 8> cases{{
        {E::recentlyClosed, "recentlyClosed"},
        {E::keptOpen, "keptOpen"},
        {E::notClosed, "notClosed"},
        {E::protectionActivity, "protectionActivity"},
        {E::ruleChanges, "ruleChanges"},
        {E::installerActivity, "installerActivity"},
        {E::windowActivity, "windowActivity"},
        {E::activityUpdates, "activityUpdates"},
    }};
};

// The English text of a case: its display key. displayName looks it up in the core bundle of the
// current interface language; a missing translation shows the English text.
QString localizationKey(ActivityHistoryEvent::Category value);
QString localizationKey(ActivityHistoryEvent::Outcome value);
QString localizationKey(ActivityHistoryEvent::Source value);
QString localizationKey(ActivityHistoryEvent::Action value);
QString localizationKey(ActivityHistoryEvent::ReasonCode value);
QString localizationKey(ActivityHistoryDisplaySection value);

QString displayName(ActivityHistoryEvent::Category value);
QString displayName(ActivityHistoryEvent::Outcome value);
QString displayName(ActivityHistoryEvent::Source value);
QString displayName(ActivityHistoryEvent::Action value);
QString displayName(ActivityHistoryEvent::ReasonCode value);
QString displayName(ActivityHistoryDisplaySection value);

// The line shown under a section's title, as key and as localized text.
QString detailLocalizationKey(ActivityHistoryDisplaySection value);
QString detailText(ActivityHistoryDisplaySection value);

// One event as a JSON object: required fields always, optional ones only when they hold a value.
// Reading takes keys in any order, ignores unknown ones, reads null optionals as absent, and fails
// (DecodingError) on a missing, null or mistyped required field or an unknown raw value.
template <>
struct JsonCoder<ActivityHistoryEvent> {
    static ActivityHistoryEvent decode(const Json& v);
    static Json encode(const ActivityHistoryEvent& v);
};

} // namespace orvo
