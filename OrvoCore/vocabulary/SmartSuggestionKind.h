#pragma once

#include "platform/RawEnum.h"

#include <QString>

namespace orvo {

// An activity that a protection could cover, offered to the user as a smart suggestion.
// Coded as its raw value; allCases in declaration order.
enum class SmartSuggestionKind { download, upload, audioPlayback, videoPlayback };

template <>
struct RawEnumTraits<SmartSuggestionKind> {
    using E = SmartSuggestionKind;
    static constexpr std::array<std::pair<E, std::string_view>, 4> cases{{
        {E::download, "download"}, {E::upload, "upload"}, {E::audioPlayback, "audioPlayback"}, {E::videoPlayback, "videoPlayback"}}};
};

// The localized title of the button that applies the suggestion.
QString actionTitle(SmartSuggestionKind kind);
// "orvo.smartSuggestion." followed by the raw value.
QString notificationCategoryIdentifier(SmartSuggestionKind kind);
// The localized title and body of the suggestion's notification, with the application's name.
QString notificationTitle(SmartSuggestionKind kind, const QString& appName);
QString notificationBody(SmartSuggestionKind kind, const QString& appName);

} // namespace orvo
