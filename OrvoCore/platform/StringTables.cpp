/*
 * Chooses the language that display texts come from, loads its table on demand, and looks texts up
 * and fills their placeholders. One mutex-guarded state holds the listed tables, the base choice,
 * the override and the presentation scope; a lookup takes the scope first, then the override, then
 * the base. Public functions take the lock and return copies, while the helpers ending in "Locked"
 * expect it to be held already. A language change is stored under the lock and announced only
 * after its release, so that observers can look texts up again.
 */
#include "platform/StringTables.h"
#include "platform/StringTableText.h"

#include "platform/AppLanguage.h"
#include "platform/Json.h"
#include "platform/LanguageChanges.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QLoggingCategory>

#include <any>
#include <mutex>

// The string tables are compiled into the static core library; referencing the resource's
// initialiser keeps the linker from dropping them.
static void initCoreResources()
{
    // Q_INIT_RESOURCE declares a function in the enclosing scope and so cannot be used inside a
    // namespace, which is why this function stands outside orvo.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(resources); });
}

namespace orvo {

namespace {

Q_LOGGING_CATEGORY(bundleLog, "com.brumix.Orvo.StringTables", QtInfoMsg)

const QString kStringsFolder = QStringLiteral(":/orvo/strings");
const QString kEnglish = QStringLiteral("en");

// Every language's table by its code; a table is read only when it is first asked for (none
// until then): a process that shows one language never holds the other ten.
using Tables = std::map<QString, std::shared_ptr<const StringTable>>;

} // namespace

// Read with Qt's own JSON reader, without a document of ours in between: the start-up's first
// localized text waits for the whole base table, which nlohmann's reader and the copy out of its
// document took two and a half times as long to build. Both refuse the same malformed text, and a repeated
// key keeps its last value in either.
std::optional<StringTable> parseStringTable(const QByteArray& bytes, const QString& origin)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Well-formed JSON whose top level is an array is refused here too, not just malformed text.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(bundleLog, "string table %s is not a JSON object; it is left out", qUtf8Printable(origin));
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    StringTable table;
    table.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it->isString()) {
            qCWarning(bundleLog, "string table %s: the value of \"%s\" is not a string", qUtf8Printable(origin), qUtf8Printable(it.key()));
            continue;
        }
        // Most English texts are their own keys: one string then serves as both.
        const QString key = it.key();
        const QString value = it->toString();
        // QString shares its buffer between copies, so inserting key twice stores the characters
        // once.
        table.insert(key, value == key ? key : value);
    }
    return table;
}

namespace {

// Lists the languages by file name alone, "zh-Hans.json" becoming "zh-Hans". The null pointer
// marks a table not read yet; loadedBundleLocked fills it in.
Tables listCompiledTables()
{
    // Must come before the folder is listed, since the resource may not be registered until then
    // and the list would come out empty.
    initCoreResources();
    Tables tables;
    const auto files = QDir(kStringsFolder).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QFileInfo& info : files)
        tables.emplace(info.completeBaseName(), nullptr);
    return tables;
}

// Gives null both for a file that does not open and for one that does not parse; the caller treats
// the two alike.
std::shared_ptr<const StringTable> readCompiledTable(const QString& code)
{
    const QString name = code + QStringLiteral(".json");
    QFile file(kStringsFolder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    auto table = parseStringTable(file.readAll(), name);
    return table ? std::make_shared<const StringTable>(std::move(*table)) : nullptr;
}

// Everything below the mutex is read and written with it held. The mutex is not recursive, so code
// holding it must call the "Locked" helpers and not the public StringTables functions, which would
// lock again.
struct TablesState {
    std::mutex mutex;
    std::optional<Tables> tables; // loaded on first use
    // Caches the choice made by baseLocked, so a later change of the stored preference has no
    // effect until this is reset.
    std::optional<LanguageBundle> base;
    std::optional<LanguageBundle> overrideBundle;
    // Set and cleared together with overrideBundle, so the two agree.
    std::optional<QString> overrideCode;
    std::optional<LanguageBundle> presentationScope;
};

TablesState& state()
{
    static TablesState s;
    return s;
}

// Kept apart from TablesState, as emitting runs observers that may take its mutex themselves.
Signal<>& languageChanges()
{
    static Signal<> changes;
    return changes;
}

// Main thread only, as the observers.
int& languageRevisionCount()
{
    static int count = 0;
    return count;
}

Tables& tablesLocked(TablesState& s)
{
    if (!s.tables)
        s.tables = listCompiledTables();
    return *s.tables;
}

// The table of a listed language, read now if it has not been; one that does not read is no
// longer listed.
std::optional<LanguageBundle> loadedBundleLocked(TablesState& s, Tables::iterator it)
{
    // Erasing makes the iterator invalid, so a caller must not use it after this call. Without the
    // erasure, a broken table would be read and warned about again at each request.
    if (!it->second)
        it->second = readCompiledTable(it->first);
    if (!it->second) {
        s.tables->erase(it);
        return std::nullopt;
    }
    return LanguageBundle(it->first, it->second);
}

// The codes come out sorted, as the map is ordered. Tables not read yet are included, so a code
// listed here can still fail to load.
QStringList codesLocked(TablesState& s)
{
    QStringList codes;
    for (const auto& [code, table] : tablesLocked(s))
        codes.append(code);
    return codes;
}

std::optional<LanguageBundle> exactBundleLocked(TablesState& s, const QString& code)
{
    auto& tables = tablesLocked(s);
    auto it = tables.find(code);
    if (it == tables.end())
        return std::nullopt;
    return loadedBundleLocked(s, it);
}

// The user's pick first (stored as a list, like the platform's preference), then the system's.
QStringList preferredLanguageTags()
{
    QStringList tags;
    if (auto defaults = UserDefaults::standard()) {
        // An array gives its string elements in order and a plain string counts as a single tag;
        // other JSON types are passed over.
        if (auto stored = defaults->value(QString::fromLatin1(kAppleLanguagesPreferenceKey))) {
            if (stored->is_array()) {
                for (const auto& element : *stored)
                    if (element.is_string())
                        tags.append(QString::fromStdString(element.get<std::string>()));
            } else if (stored->is_string()) {
                tags.append(QString::fromStdString(stored->get<std::string>()));
            }
        }
    }
    tags.append(QLocale::system().uiLanguages());
    return tags;
}

// Matching sees only codes, so the chosen table may still fail to load; English is then tried, and
// at last a bundle without a table, which shows the keys. The reference points into the state, so
// callers copy it before releasing the lock.
const LanguageBundle& baseLocked(TablesState& s)
{
    if (!s.base) {
        const QStringList available = codesLocked(s);
        const QString code = StringTables::matchLanguage(preferredLanguageTags(), available).value_or(kEnglish);
        if (auto bundle = exactBundleLocked(s, code))
            s.base = *bundle;
        else if (auto english = exactBundleLocked(s, kEnglish))
            s.base = *english;
        else
            s.base = LanguageBundle(kEnglish, nullptr);
    }
    return *s.base;
}

const StringTable& emptyTable()
{
    static const StringTable empty;
    return empty;
}

} // namespace

LanguageBundle::LanguageBundle(QString languageCode, std::shared_ptr<const StringTable> table)
    : code_(std::move(languageCode)), table_(std::move(table))
{
}

QString LanguageBundle::localizedString(const QString& key) const
{
    if (table_) {
        auto it = table_->constFind(key);
        // An empty translation would blank the interface; the key is the better text.
        if (it != table_->constEnd() && !it->isEmpty())
            return *it;
    }
    return key;
}

// A missing key yields an empty string from value(), so missing and empty translations both count
// as none, in line with localizedString.
bool LanguageBundle::hasTranslation(const QString& key) const
{
    return table_ && !table_->value(key).isEmpty();
}

// The reference lives as long as some bundle shares the table, so don't keep it from a temporary
// bundle.
const StringTable& LanguageBundle::table() const
{
    return table_ ? *table_ : emptyTable();
}

LanguageBundle StringTables::base()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return baseLocked(s);
}

LanguageBundle StringTables::localizedCore()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.presentationScope)
        return *s.presentationScope;
    if (s.overrideBundle)
        return *s.overrideBundle;
    return baseLocked(s);
}

// With a default locale of en_GB, the code "en" keeps en_GB, while "de" gives the German locale.
// Chinese must also agree in script: "zh-Hant" beside a Simplified default gives the Traditional
// locale.
QLocale StringTables::displayLocale()
{
    const QString code = localizedCore().languageCode();
    const QLocale system;
    if (code.isEmpty())
        return system;
    const QLocale language(code);
    if (language.language() == system.language() && (language.script() == system.script() || language.language() != QLocale::Chinese))
        return system;
    return language;
}

void StringTables::setOverrideLanguage(const std::optional<QString>& languageCode, const QString& didChangeNotification)
{
    {
        // The enclosing block ends the lock before the notification below. An unknown code leaves
        // bundle empty and so takes the same path as nullopt.
        auto& s = state();
        std::lock_guard lock(s.mutex);
        std::optional<LanguageBundle> bundle;
        if (languageCode)
            bundle = exactBundleLocked(s, *languageCode);
        if (bundle) {
            s.overrideBundle = std::move(bundle);
            s.overrideCode = *languageCode;
        } else {
            s.overrideBundle.reset();
            s.overrideCode.reset();
        }
    }
    // Observers re-render their texts, so they must find the new state and no lock held.
    NotificationCenter::defaultCenter().post(didChangeNotification,
                                             languageCode ? std::any(*languageCode) : std::any());
    // Counted up before the signal, so its observers read the new revision; observers of the
    // notification above still read the old one.
    ++languageRevisionCount();
    languageChanges().emit();
}

Subscription observeLanguageChanges(std::function<void()> observer)
{
    return languageChanges().subscribe(std::move(observer));
}

// Grows by one with each setOverrideLanguage call, even when the language stays the same, so a
// cache can compare it with the number it was built at.
int languageRevision() { return languageRevisionCount(); }

std::optional<QString> StringTables::overrideLanguageCode()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.overrideCode;
}

std::optional<LanguageBundle> StringTables::overrideLanguageBundle()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.overrideBundle;
}

std::optional<LanguageBundle> StringTables::localizedStringTables(const QString& presentationLanguageCode)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto exact = exactBundleLocked(s, presentationLanguageCode))
        return exact;
    auto& tables = tablesLocked(s);
    // The loop returns straight after loading because a failed load erases the entry that the
    // iterator stands on.
    for (auto it = tables.begin(); it != tables.end(); ++it)
        if (it->first.compare(presentationLanguageCode, Qt::CaseInsensitive) == 0)
            return loadedBundleLocked(s, it);
    return std::nullopt;
}

// Announces nothing, unlike setOverrideLanguage: texts already shown stay as they are.
void StringTables::setPresentationScopeBundle(std::optional<LanguageBundle> bundle)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.presentationScope = std::move(bundle);
}

std::optional<LanguageBundle> StringTables::presentationScopeBundle()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.presentationScope;
}

std::optional<LanguageBundle> StringTables::languageBundle(const QString& languageCode)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return exactBundleLocked(s, languageCode);
}

QStringList StringTables::availableLanguageCodes()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return codesLocked(s);
}

// Works on its arguments alone and takes no lock, so baseLocked can call it while holding the
// mutex. "de_DE.UTF-8@euro" becomes "de-DE"; if that has no table, its first subtag "de" is tried.
std::optional<QString> StringTables::matchLanguage(const QStringList& preferredTags, const QStringList& availableCodes)
{
    auto find = [&](const QString& code) -> std::optional<QString> {
        // Returns the spelling of the available code, not of the tag, because the caller then
        // looks it up exactly.
        for (const QString& available : availableCodes)
            if (available.compare(code, Qt::CaseInsensitive) == 0)
                return available;
        return std::nullopt;
    };
    // The order of the tags outranks the quality of the match: with "de-AT" before "fr", "de" wins
    // even though "fr" would match exactly.
    for (QString tag : preferredTags) {
        tag.replace(QLatin1Char('_'), QLatin1Char('-'));
        // A POSIX locale may carry an encoding or modifier ("de_DE.UTF-8@euro").
        tag = tag.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
        if (tag.isEmpty())
            continue;
        if (auto exact = find(tag))
            return exact;
        // A tag made of hyphens alone leaves no subtags, and first() needs at least one.
        const QStringList subtags = tag.toLower().split(QLatin1Char('-'), Qt::SkipEmptyParts);
        if (subtags.isEmpty())
            continue;
        if (subtags.first() == QLatin1String("zh")) {
            // "zh-TW" turns this on and gives "zh-Hant"; a bare "zh" or "zh-SG" leaves it off and
            // gives "zh-Hans".
            bool traditional = false;
            for (const QString& subtag : subtags.mid(1))
                if (subtag == QLatin1String("hant") || subtag == QLatin1String("tw") || subtag == QLatin1String("hk")
                    || subtag == QLatin1String("mo"))
                    traditional = true;
            // An explicit script decides over the region ("zh-Hans-HK" is Simplified).
            if (subtags.contains(QLatin1String("hans")))
                traditional = false;
            if (auto code = find(traditional ? QStringLiteral("zh-Hant") : QStringLiteral("zh-Hans")))
                return code;
            // One script never stands in for the other: without the wanted table, the next
            // preferred tag gets its turn.
            continue;
        }
        if (auto code = find(subtags.first()))
            return code;
    }
    return std::nullopt;
}

void StringTables::setTablesForTesting(std::map<QString, StringTable> tables)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    Tables installed;
    for (auto& [code, table] : tables)
        installed.emplace(code, std::make_shared<const StringTable>(std::move(table)));
    // The cached bundles hold pointers to the old tables, so they are cleared along with them.
    // Bundles handed out earlier keep their own table alive.
    s.tables = std::move(installed);
    s.base.reset();
    s.overrideBundle.reset();
    s.overrideCode.reset();
    s.presentationScope.reset();
}

void StringTables::resetForTesting()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // An empty optional makes tablesLocked list the compiled tables again on next use, whereas an
    // empty map would count as loaded.
    s.tables.reset();
    s.base.reset();
    s.overrideBundle.reset();
    s.overrideCode.reset();
    s.presentationScope.reset();
}

// The previous bundle is saved before the body replaces it. Scopes can nest as long as they end in
// reverse order; otherwise an older bundle would be put back too late.
ScopedPresentationBundle::ScopedPresentationBundle(std::optional<LanguageBundle> bundle)
    : previous_(StringTables::presentationScopeBundle())
{
    StringTables::setPresentationScopeBundle(std::move(bundle));
}

ScopedPresentationBundle::~ScopedPresentationBundle()
{
    StringTables::setPresentationScopeBundle(std::move(previous_));
}

// The bundle is chosen anew on each call, so a text follows the current scope and override.
QString localizedString(const QString& key)
{
    return StringTables::localizedCore().localizedString(key);
}

QString fillObjectPlaceholder(const QString& format, const QString& argument)
{
    // Replaces a single placeholder and then returns: "%@ and %@" with "A" gives "A and %@". The
    // numbered form is tried first, wherever it stands.
    for (const QString& placeholder : {QStringLiteral("%1$@"), QStringLiteral("%@")}) {
        const auto at = format.indexOf(placeholder);
        if (at >= 0)
            return format.left(at) + argument + format.mid(at + placeholder.size());
    }
    return format;
}

QString fillObjectPlaceholders(const QString& format, const QStringList& arguments)
{
    QString out;
    // Counts plain placeholders only; numbered ones leave it alone. "%2$@, %@" with the arguments
    // a and b gives "b, a".
    qsizetype next = 0;
    qsizetype i = 0;
    while (i < format.size()) {
        if (format[i] != u'%') {
            out += format[i++];
            continue;
        }
        if (format.mid(i, 2) == QStringLiteral("%@")) {
            out += next < arguments.size() ? arguments[next] : QStringLiteral("%@");
            ++next;
            i += 2;
            continue;
        }
        qsizetype j = i + 1;
        while (j < format.size() && format[j].isDigit())
            ++j;
        if (j > i + 1 && format.mid(j, 2) == QStringLiteral("$@")) {
            // Placeholders count from 1 and the list from 0. "%0$@" gives -1, and so does a number
            // too large to convert, since toLongLong then returns 0; both stay in the text as
            // written.
            const qsizetype index = format.mid(i + 1, j - i - 1).toLongLong() - 1;
            out += index >= 0 && index < arguments.size() ? arguments[index] : format.mid(i, j + 2 - i);
            i = j + 2;
            continue;
        }
        // A percent sign that starts no placeholder is copied alone and the scan resumes right
        // behind it, so "50%" is kept and in "%%@" the second sign still begins a placeholder.
        out += format[i++];
    }
    return out;
}

} // namespace orvo
