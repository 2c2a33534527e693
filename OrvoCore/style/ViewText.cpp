#include "ViewText.h"

#include "platform/StringTables.h"
#include "platform/LanguageChanges.h"

#include <QFontMetricsF>
#include <QHash>

#include <algorithm>
#include <optional>

ViewText::ViewText(QObject* parent) : QObject(parent)
{
    languageChanges_ = orvo::observeLanguageChanges([this] { Q_EMIT revisionChanged(); });
}

int ViewText::revision() const { return orvo::languageRevision(); }

QString ViewText::text(const QString& key) const { return orvo::localizedString(key); }

namespace {

// Han, kana and Hangul glyphs are at most an em wide, so a line's height per character bounds them.
// Outside an interface written in them (where they are only names in their own script, as the
// language menu's), they are not measured: that loads the fallback fonts of those scripts, which
// costs more than all the rest of a window's first frame; a menu's list loads them when it opens.
bool interfaceInWideScript()
{
    const QString code = orvo::StringTables::localizedCore().languageCode();
    return code.startsWith(QLatin1String("zh")) || code.startsWith(QLatin1String("ja")) || code.startsWith(QLatin1String("ko"));
}

bool wideScriptOnly(const QString& text)
{
    bool wide = false;
    for (const QChar c : text) {
        switch (c.script()) {
        case QChar::Script_Han:
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana:
        case QChar::Script_Hangul:
            wide = true;
            break;
        case QChar::Script_Common:
            break;
        default:
            return false;
        }
    }
    return wide;
}

} // namespace

qreal ViewText::widestAdvance(const QFont& font, const QStringList& texts) const
{
    // Bindings ask again whenever a property they read settles, several times per control as a
    // view is built: each text is shaped once per font and process.
    static QHash<QString, qreal> measured;
    // Texts the user names (scenes) come and go over a long session: the cache starts again
    // rather than grow with every one.
    constexpr qsizetype kMostKept = 8192;
    if (measured.size() > kMostKept)
        measured.clear();
    const bool bounded = !interfaceInWideScript();
    const QString fontKey = font.key() + (bounded ? QChar(0x1e) : QChar(0x1f));
    std::optional<QFontMetricsF> metrics;
    qreal widest = 0;
    for (const QString& text : texts) {
        const QString key = fontKey + text;
        auto found = measured.constFind(key);
        if (found == measured.cend()) {
            if (!metrics)
                metrics.emplace(font);
            const qreal width = bounded && wideScriptOnly(text) ? metrics->height() * text.size() : metrics->horizontalAdvance(text);
            found = measured.insert(key, width);
        }
        widest = std::max(widest, *found);
    }
    return widest;
}

#include "moc_ViewText.cpp"
