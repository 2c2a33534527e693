#pragma once

#include "platform/Date.h"
#include "platform/Json.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace orvo {

// One decision or outcome recorded in the activity history.
// (Skeleton: the full case tables, JSON form and display names follow.)
struct ActivityHistoryEvent {
    enum class Category { quit, skipped, protection, ruleChange, installer, window };
    enum class Outcome { success, blocked, failed, info };
    enum class Source { autoQuit, manualQuit, forceQuit, aiProtection, settings, sceneChange, installerCleanup, windowList, windowRule, instantTask };
    enum class Action { ruleChanged };
    enum class ReasonCode { whitelistRule, blacklistRule, sceneChanged };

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

    bool operator==(const ActivityHistoryEvent&) const = default;
};

} // namespace orvo
