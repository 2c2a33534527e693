#pragma once

#include "platform/RawEnum.h"

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace orvo {

// One language's strings, keyed by the English text.
using StringTable = QHash<QString, QString>;

// The string table of one interface language. Copies share the table; an empty bundle has no
// translations at all, so every key shows itself.
class LanguageBundle {
public:
    LanguageBundle() = default;
    LanguageBundle(QString languageCode, std::shared_ptr<const StringTable> table);

    const QString& languageCode() const { return code_; }
    // The translation of the key; the key itself when this language has none (or an empty one).
    QString localizedString(const QString& key) const;
    bool hasTranslation(const QString& key) const;
    const StringTable& table() const;

    // Same language and the very same table.
    bool operator==(const LanguageBundle& other) const { return code_ == other.code_ && table_ == other.table_; }

private:
    QString code_;
    std::shared_ptr<const StringTable> table_;
};

// The core string bundle: the compiled-in tables of every interface language and the choice of
// the one that texts come from. Process-wide; used on the main thread.
class StringTables {
public:
    // The table of the user's language, chosen once on first use: the "AppleLanguages" preference
    // (the user's pick, applied at launch), else the system's interface languages, else English.
    static LanguageBundle base();
    static LanguageBundle core() { return base(); }

    // Where every display text is looked up: the presentation scope's bundle while one is set,
    // else the override bundle, else the base bundle.
    static LanguageBundle localizedCore();

    // Renders the interface in the given language until cleared (demo and capture tools). A code
    // without a table of its own clears the override. Always posts didChangeNotification (the
    // settings layer's "AppLanguageDidChange") with the requested code (a QString) as its object, or
    // with no object for nullopt.
    static void setOverrideLanguage(const std::optional<QString>& languageCode, const QString& didChangeNotification);
    // How dates and times are written beside the texts of localizedCore(): the system's locale
    // while it speaks that language (the user's region and clock), else the language's own (a
    // German interface on an American system writes German 24-hour times).
    static QLocale displayLocale();

    // The code last applied successfully.
    static std::optional<QString> overrideLanguageCode();
    static std::optional<LanguageBundle> overrideLanguageBundle();

    // The bundle of a presentation language ("zh-Hans", "en", "zh-Hant"): the table with exactly
    // that code, else the first table whose code matches ignoring case, else nothing.
    static std::optional<LanguageBundle> localizedStringTables(const QString& presentationLanguageCode);
    template <RawEnum L>
    static std::optional<LanguageBundle> localizedStringTables(L presentationLanguage)
    {
        return localizedStringTables(rawValue(presentationLanguage));
    }

    // Set only while a presentation scope runs one operation; see ScopedPresentationBundle.
    static void setPresentationScopeBundle(std::optional<LanguageBundle> bundle);
    static std::optional<LanguageBundle> presentationScopeBundle();

    // The table with exactly this code, if there is one.
    static std::optional<LanguageBundle> languageBundle(const QString& languageCode);
    // Codes of every table, in a stable order.
    static QStringList availableLanguageCodes();

    // The first preferred language tag ("de-AT", "zh_TW", "zh-Hans-CN", ...) that one of the
    // available codes serves: Chinese goes by script or region (Taiwan, Hong Kong and Macau write
    // Traditional), every other language by its primary subtag. Comparison ignores case.
    static std::optional<QString> matchLanguage(const QStringList& preferredTags, const QStringList& availableCodes);

    // Replaces the compiled-in tables; the base bundle is chosen again and override and scope are
    // cleared. Tests only.
    static void setTablesForTesting(std::map<QString, StringTable> tables);
    // Back to the compiled-in tables with nothing chosen yet.
    static void resetForTesting();
};

// Sets the presentation scope's bundle for its lifetime and restores the previous one after.
class ScopedPresentationBundle {
public:
    explicit ScopedPresentationBundle(std::optional<LanguageBundle> bundle);
    ~ScopedPresentationBundle();
    ScopedPresentationBundle(const ScopedPresentationBundle&) = delete;
    ScopedPresentationBundle& operator=(const ScopedPresentationBundle&) = delete;

private:
    std::optional<LanguageBundle> previous_;
};

// Looks a display text up by its key (the English text) in the core string tables of the current
// interface language; a missing translation gives the key itself.
QString localizedString(const QString& key);

// Fills the first object placeholder ("%1$@", else "%@") of a translated format with the argument,
// as plain text: an application or scene name is never read as a format.
QString fillObjectPlaceholder(const QString& format, const QString& argument);

// Fills every object placeholder of a translated format in one pass: "%N$@" takes the N-th
// argument, a plain "%@" the next one in order. Arguments go in as plain text and are never read
// again, so a name that holds "%@" stays as it is. A placeholder without an argument stays.
QString fillObjectPlaceholders(const QString& format, const QStringList& arguments);

} // namespace orvo
