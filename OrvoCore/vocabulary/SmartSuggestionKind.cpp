/*
 * Supplies the texts and the category identifier for a smart suggestion's notification. The texts
 * come from one table of English keys, which are translated first and then, for title and body,
 * given the application's name in place of %@.
 */
#include "vocabulary/SmartSuggestionKind.h"

#include "platform/StringTables.h"

namespace orvo {

namespace {

struct KindTexts {
    const char* actionTitle;
    const char* title;
    const char* body;
};

KindTexts texts(SmartSuggestionKind kind)
{
    switch (kind) {
    case SmartSuggestionKind::download:
        return {"Protect Downloads", "%@ is downloading", "Let Orvo keep %@ open while downloads are active?"};
    case SmartSuggestionKind::upload:
        return {"Protect Uploads", "%@ is uploading", "Let Orvo keep %@ open while uploads are active?"};
    case SmartSuggestionKind::audioPlayback:
        return {"Protect Playback", "%@ is playing audio", "Let Orvo keep %@ open while it is playing audio?"};
    case SmartSuggestionKind::videoPlayback:
        return {"Protect Playback", "%@ is playing video", "Let Orvo keep %@ open while videos are playing?"};
    }
    // Reached only by a value that is none of the four enumerators, such as one cast from an
    // integer.
    return {"", "", ""};
}

// The name goes in as text: it is never read as a format.
QString filled(const char* key, const QString& appName)
{
    // Translating before filling lets each language put the name where its grammar wants it.
    QString format = localizedString(QString::fromUtf8(key));
    return fillObjectPlaceholder(format, appName);
}

} // namespace

QString actionTitle(SmartSuggestionKind kind) { return localizedString(QString::fromUtf8(texts(kind).actionTitle)); }

// Built from the raw value and not from a translated text, so the identifier is the same in every
// language.
QString notificationCategoryIdentifier(SmartSuggestionKind kind) { return QStringLiteral("orvo.smartSuggestion.") + rawValue(kind); }

QString notificationTitle(SmartSuggestionKind kind, const QString& appName) { return filled(texts(kind).title, appName); }

QString notificationBody(SmartSuggestionKind kind, const QString& appName) { return filled(texts(kind).body, appName); }

} // namespace orvo
