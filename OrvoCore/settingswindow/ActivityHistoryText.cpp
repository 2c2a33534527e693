/*
 * Shows a stored history text in the current language, although it may have been written in
 * another. A reverse catalog, built once from the string tables, maps translated texts back to
 * their keys; texts with names filled in are recognised by regular expressions made from the
 * translations. localizedHistoryText tries a direct key lookup, then this catalog, then a fixed
 * list of English sentences, and otherwise returns the text as it came. The captured names are put
 * into the current language's sentence in the order that sentence asks for.
 */
#include "settingswindow/ActivityHistoryText.h"

#include <QHash>
#include <QRegularExpression>

#include <array>
#include <mutex>

namespace orvo {

namespace {

// Matches "%@" and numbered forms such as "%2$@"; capture 1 holds the number and is empty for the
// plain form.
const QRegularExpression& objectPlaceholder()
{
    static const QRegularExpression re(QStringLiteral("%(?:(\\d+)\\$)?@"));
    return re;
}

// Any printf-style placeholder other than an object one: a text holding one cannot be matched back.
const QRegularExpression& otherPlaceholder()
{
    static const QRegularExpression re(QStringLiteral("%(?:\\d+\\$)?(?:l{0,2}[dDiuUxXoOfeEgGcCsSpaAF])"));
    return re;
}

// The object placeholders of a translation: how many names it takes (the highest position a
// "%N$@" names, or the count of plain ones, whichever is more).
int namesTaken(const QString& format)
{
    // "%@ and %@" takes two names by count; "%2$@ and %1$@" takes two by its highest position.
    int plain = 0;
    int highest = 0;
    for (auto it = objectPlaceholder().globalMatch(format); it.hasNext();) {
        const auto m = it.next();
        if (m.capturedLength(1) > 0)
            highest = std::max(highest, m.captured(1).toInt());
        else
            ++plain;
    }
    return std::max(plain, highest);
}

// One translation turned into a regular expression that recovers the names once filled into it.
struct PatternEntry {
    qsizetype entry = 0;
    QRegularExpression expression;
    // The argument position each capture fills.
    std::vector<int> positions;
    // Characters outside the placeholders. localizedText uses it to measure how specific a pattern
    // is.
    qsizetype fixedLength = 0;
};

// The exact map and the patterns refer to entries by index, so entries must not be reordered or
// shortened once those are filled.
struct Catalog {
    std::vector<ActivityHistoryLocalizationCatalog::Entry> entries;
    QHash<QString, qsizetype> exact; // first entry of each text
    std::vector<PatternEntry> patterns;
};

// Runs in two passes: first it gathers the key and value pairs of the languages, then it indexes
// the finished list by text and by pattern.
Catalog buildCatalog()
{
    Catalog catalog;
    // The order counts: when two patterns have equally many fixed characters, the one from the
    // language listed earlier wins.
    static constexpr std::array codes{"en", "zh-Hans", "zh-Hant", "de", "es", "fr", "it", "ja", "ko", "pt", "ru"};
    const QStringList available = StringTables::availableLanguageCodes();
    for (const char* code : codes) {
        std::optional<LanguageBundle> bundle = StringTables::languageBundle(QString::fromLatin1(code));
        if (!bundle)
            for (const QString& other : available)
                if (other.compare(QLatin1String(code), Qt::CaseInsensitive) == 0) {
                    // The tables may spell a code with other capitals, such as "zh-hans" for
                    // "zh-Hans"; a language found under neither spelling is left out.
                    bundle = StringTables::languageBundle(other);
                    break;
                }
        if (!bundle)
            continue;
        // A hash has no order of its own; sorting by key makes the catalog the same on every run.
        const StringTable& table = bundle->table();
        QStringList keys = table.keys();
        keys.sort();
        for (const QString& key : keys)
            catalog.entries.push_back({key, table.value(key)});
    }
    for (qsizetype i = 0; i < qsizetype(catalog.entries.size()); ++i) {
        const QString& value = catalog.entries[i].value;
        catalog.exact.insert(value, i);
        // Such a value gets no pattern but stays in the entries and can still be found as an exact
        // text.
        if (!value.contains(u'%') || otherPlaceholder().match(value).hasMatch())
            continue;
        PatternEntry pattern;
        pattern.entry = i;
        QString expression = QStringLiteral("^");
        qsizetype last = 0;
        int sequential = 0;
        for (auto it = objectPlaceholder().globalMatch(value); it.hasNext();) {
            const auto m = it.next();
            const QString piece = value.mid(last, m.capturedStart() - last);
            // Fixed text is escaped so that a full stop or bracket stands for itself. Each name
            // needs at least one character, may contain line breaks, and is taken as short as the
            // rest of the pattern allows. The value "Closed %@" thus gives one capture and a fixed
            // length of 7.
            expression += QRegularExpression::escape(piece) + QStringLiteral("([\\s\\S]+?)");
            pattern.fixedLength += piece.size();
            // Numbered placeholders count from 1 and are stored from 0, while plain ones are
            // numbered as they come: "%2$@ ... %1$@" stores 1, 0.
            pattern.positions.push_back(m.capturedLength(1) > 0 ? m.captured(1).toInt() - 1 : sequential++);
            last = m.capturedEnd();
        }
        // The value has a percent sign but no object placeholder, so there is no name to recover.
        if (pattern.positions.empty())
            continue;
        expression += QRegularExpression::escape(value.mid(last)) + QStringLiteral("$");
        pattern.fixedLength += value.size() - last;
        pattern.expression = QRegularExpression(expression);
        if (!pattern.expression.isValid())
            continue;
        pattern.expression.optimize();
        catalog.patterns.push_back(std::move(pattern));
    }
    return catalog;
}

// Kept apart from the once flag in catalog() so that rebuildForTesting can replace the contents
// after the first build.
std::unique_ptr<Catalog>& catalogSlot()
{
    static std::unique_ptr<Catalog> slot;
    return slot;
}

const Catalog& catalog()
{
    static std::once_flag once;
    // Threads that arrive together on first use wait for a single build.
    std::call_once(once, [] {
        if (!catalogSlot())
            catalogSlot() = std::make_unique<Catalog>(buildCatalog());
    });
    return *catalogSlot();
}

// A sentence split around its one name; format is the string-table key of the whole sentence.
struct SentencePattern {
    const char* prefix;
    const char* suffix;
    const char* format;
};

// Tried in this order: the longer sentences before the shorter ones they begin with.
constexpr std::array<SentencePattern, 23> kSentencePatterns{{
    {"AI protection started for ", "", "AI protection started for %@"},
    {"AI protection ended for ", "", "AI protection ended for %@"},
    {"AI allowed ", " to close", "AI allowed %@ to close"},
    {"AI extended protection for ", "", "AI extended protection for %@"},
    {"Switched to ", "", "Switched to %@"},
    {"Turned off ", "", "Turned off %@"},
    {"Paused retry for ", " after repeated quit failures", "Paused retry for %@ after repeated quit failures"},
    {"Did not close ", " because Orvo is still waiting for confirmation", "Did not close %@ because Orvo is still waiting for confirmation"},
    {"Did not close ", " because AI is still using it", "Did not close %@ because AI is still using it"},
    {"Did not close ", " because AI extended its protection", "Did not close %@ because AI extended its protection"},
    {"Did not close ", " because it is currently protected", "Did not close %@ because it is currently protected"},
    {"Did not close ", " because the current mode keeps it running", "Did not close %@ because the current mode keeps it running"},
    {"Did not close ", " because it is in Whitelist", "Did not close %@ because it is in Whitelist"},
    {"Tried a stronger close for ", "", "Tried a stronger close for %@"},
    {"Closed ", " with a stronger quit", "Closed %@ with a stronger quit"},
    {"Could not force close ", "", "Could not force close %@"},
    {"Could not close ", "", "Could not close %@"},
    {"Removed ", " from Whitelist", "Removed %@ from Whitelist"},
    {"Added ", " to Whitelist", "Added %@ to Whitelist"},
    {"Removed ", " from Blacklist", "Removed %@ from Blacklist"},
    {"Added ", " to Blacklist", "Added %@ to Blacklist"},
    {"Auto-quit closed ", "", "Auto-quit closed %@"},
    {"Closed ", "", "Closed %@"},
}};

} // namespace

const std::vector<ActivityHistoryLocalizationCatalog::Entry>& ActivityHistoryLocalizationCatalog::entries() { return catalog().entries; }

// The old catalog is destroyed here, so a reference taken from entries() before the call must not
// be used after it.
void ActivityHistoryLocalizationCatalog::rebuildForTesting()
{
    catalog();
    catalogSlot() = std::make_unique<Catalog>(buildCatalog());
}

// An exact text wins at once; otherwise every pattern that could still beat the best match so far
// is tried.
std::optional<QString> ActivityHistoryLocalizationCatalog::localizedText(const QString& text, const LanguageBundle& bundle)
{
    const Catalog& c = catalog();
    if (const auto it = c.exact.constFind(text); it != c.exact.constEnd())
        return bundle.localizedString(c.entries[*it].key);
    const PatternEntry* best = nullptr;
    QStringList bestNames;
    for (const PatternEntry& pattern : c.patterns) {
        // Checked before the costly match. "Closed %@ with a stronger quit" has 28 fixed
        // characters and beats "Closed %@" with 7; on a tie the earlier pattern stays.
        if (best && pattern.fixedLength <= best->fixedLength)
            continue;
        const auto m = pattern.expression.match(text);
        if (!m.hasMatch())
            continue;
        const QString translation = bundle.localizedString(c.entries[pattern.entry].key);
        const int taken = namesTaken(translation);
        // A translation that takes more or fewer names would lose one or leave a gap, so the
        // search goes on to other patterns.
        if (taken != int(pattern.positions.size()))
            continue;
        QStringList names(qsizetype(pattern.positions.size()));
        bool complete = true;
        for (std::size_t i = 0; i < pattern.positions.size(); ++i) {
            const int position = pattern.positions[i];
            // Guards the index below against numbering that does not fit, such as "%3$@" in a
            // value with two placeholders, or "%0$@".
            if (position < 0 || position >= names.size()) {
                complete = false;
                break;
            }
            // Capture 0 is the whole match, so the names start at capture 1.
            names[position] = m.captured(int(i) + 1);
        }
        if (!complete)
            continue;
        best = &pattern;
        bestNames = std::move(names);
    }
    if (!best)
        return std::nullopt;
    return fillObjectPlaceholders(bundle.localizedString(c.entries[best->entry].key), bestNames);
}

// Matching uses the trimmed text, but when nothing matches the original is returned with its white
// space.
QString localizedHistoryText(const QString& text)
{
    const QString s = text.trimmed();
    if (s.isEmpty())
        return text;
    const LanguageBundle bundle = StringTables::localizedCore();
    if (bundle.hasTranslation(s)) {
        const QString looked = bundle.localizedString(s);
        // A lookup that gives the same text back does not end the search, because the text may
        // also be the value of another key.
        if (looked != s)
            return looked;
    }
    if (auto found = ActivityHistoryLocalizationCatalog::localizedText(s, bundle))
        return *found;
    for (const SentencePattern& row : kSentencePatterns) {
        const QString prefix = QString::fromUtf8(row.prefix);
        const QString suffix = QString::fromUtf8(row.suffix);
        // The strict size test leaves at least one character for the name and keeps prefix and
        // suffix from overlapping. "Closed Foo" is 10 long against a prefix of 7, which yields
        // "Foo".
        if (s.size() > prefix.size() + suffix.size() && s.startsWith(prefix) && s.endsWith(suffix))
            return fillObjectPlaceholder(bundle.localizedString(QString::fromUtf8(row.format)), s.mid(prefix.size(), s.size() - prefix.size() - suffix.size()));
    }
    return text;
}

} // namespace orvo
