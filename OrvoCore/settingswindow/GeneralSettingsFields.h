#pragma once

#include "platform/Observable.h"
#include "settingswindow/OrvoSettingsPresentationState.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace orvo {

class UserSettings;

// The General tab's settings, each declared once: how QML sees its value, how a value from QML is
// checked and written to the live settings, how a change is observed, how a presented value reads,
// and the text a settings action carries. The live bridge and the presentation adapter both run on
// this table. QML values: booleans, numbers, and raw values as strings (language, policy).
struct GeneralSettingsField {
    QString key; // "enableAutoQuit"; the action id is "general." + key
    std::function<QVariant(const UserSettings&)> read;
    std::function<QVariant(const OrvoGeneralSettingsPresentation&)> present;
    // Stores an acceptable value that differs from the stored one; false when nothing was written.
    std::function<bool(UserSettings&, const QVariant&)> write;
    std::function<Subscription(UserSettings&, std::function<void()>)> observe;
    // The value as an action carries it ("true", "85.0", "900"); none for a value that is not acceptable.
    std::function<std::optional<QString>(const QVariant&)> actionText;
};

const std::vector<GeneralSettingsField>& generalSettingsFields();
const GeneralSettingsField* generalSettingsField(const QString& key);

// The shortest decimal form that reads back to the same number, with a fractional part also for
// whole numbers (85 -> "85.0", 0.35 -> "0.35").
QString presentationDoubleText(double value);

} // namespace orvo
