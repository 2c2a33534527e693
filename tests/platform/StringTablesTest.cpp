/*
 * Checks the interface texts from the shipped JSON files up to the string a caller receives. One
 * group of tests reads the files directly and holds them against each other, against the loader
 * and against the enumerations that supply keys. Another follows the choice of language: a stored
 * pick gives the base table, an override replaces it and a presentation scope wins over both. That
 * choice is shared state, so the tests that change it run on a common fixture and reset or replace
 * the tables where they need a fresh start. The remaining tests cover parsing a table and filling
 * placeholders, which need no fixture.
 */
#include "vocabulary/ActivityHistoryEvent.h"
#include "history/ActivityHistorySummaryMetric.h"
#include "history/ActivityHistoryTimeRange.h"
#include "platform/AppLanguage.h"
#include "platform/StringTables.h"
#include "platform/StringTableText.h"
#include "platform/Json.h"
#include "platform/LanguageChanges.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "protection/ProtectionReason.h"
#include "settings/AppNotifications.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "support/StringBundleFixture.h"

#include <gtest/gtest.h>

#include <set>

#include <any>
#include <string>
#include <vector>

using namespace orvo;

namespace {

// The tests loop over this list and also compare it with the tables found, so adding or removing a
// language file means changing it too.
const QStringList kShippedCodes{"en", "zh-Hans", "zh-Hant", "ja", "de", "fr", "ko", "es", "pt", "ru", "it"};

class StringTablesTest : public test::StringBundleFixture {
protected:
    // Every AppLanguageDidChange notification posted while the test runs.
    struct Posted {
        // Kept apart from the code, because a notification without an object and one whose object
        // is no QString both leave the code empty.
        bool hasObject;
        QString code;
    };
    // The list is captured by reference and has to outlive the returned subscription, so callers
    // declare it first.
    Subscription recordLanguageChanges(std::vector<Posted>& out)
    {
        return NotificationCenter::defaultCenter().addObserver(AppNotifications::appLanguageDidChange, [&out](const Notification& n) {
            // The pointer form of any_cast gives null for another type or an empty object, where
            // the value form would throw.
            const auto* code = std::any_cast<QString>(&n.object);
            out.push_back({n.object.has_value(), code ? *code : QString()});
        });
    }
};

// Collects the format placeholders of a text in sorted order, so two texts can be compared
// whatever their word order. "%2$@ in %1$@" and "%1$@: %2$@" give the same list, while "%@" and
// "%1$@" count as different. Repeats are kept, so a placeholder used twice must appear twice in
// the other text as well.
QStringList placeholders(const QString& text)
{
    // The second alternative takes the long integer forms: in "%lld" the l is not in the first
    // set, so only %l{1,2} followed by d matches. An escaped "%%" counts as a placeholder too.
    static const QRegularExpression format(QStringLiteral("%(\\d+\\$)?[@dDiuUxXoOfeEgGcCsSpaAF%]|%l{1,2}[dDiuUxX]"));
    QStringList found;
    for (auto it = format.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    found.sort();
    return found;
}

// A display key and the enumeration case it belongs to, for the failure message.
struct DisplayKey {
    std::string origin;
    QString key;
};

// Adds one entry for each value that allCases gives, so a new enumeration case is checked without
// a change here. The key function is a parameter because some types have more than one key, or use
// their raw value as the key.
template <RawEnum E, typename KeyOf>
void appendKeys(std::vector<DisplayKey>& out, const char* type, KeyOf keyOf)
{
    for (E value : allCases<E>())
        out.push_back({std::string(type) + "." + rawValue(value).toStdString(), keyOf(value)});
}

} // namespace

TEST_F(StringTablesTest, ShipsEveryInterfaceLanguageAsAWellFormedTable)
{
    // Both lists are sorted before they are compared, so the order in which the tables are found
    // does not matter.
    QStringList expected = kShippedCodes;
    expected.sort();
    QStringList available = StringTables::availableLanguageCodes();
    available.sort();
    EXPECT_EQ(available, expected);

    // Read the files themselves: the loader skips what it cannot use, which would hide a broken table.
    QFile englishFile(QStringLiteral(":/orvo/strings/en.json"));
    ASSERT_TRUE(englishFile.open(QIODevice::ReadOnly));
    const Json english = parseJson(englishFile.readAll());
    ASSERT_TRUE(english.is_object());
    // An empty English table would let the loop below pass without checking anything.
    ASSERT_FALSE(english.empty());
    for (auto it = english.begin(); it != english.end(); ++it) {
        // The built-in tips, the AI badges, the Focus filter's texts and the proxy actions (keyed by
        // their Chinese text), the minute unit, the automation footer and the About name line are looked up by identifier keys, so their English text is a real
        // translation.
        static const std::set<std::string> identifierKeys{"Scene Whitelist Description", "Scene Blacklist Description", "AI Protection Active Status", "AI Protection Active Badge Help",
                                                          "AI Protection Grace Status", "AI Protection Grace Badge Help",
                                                          "全部退出", "代理执行", "正在清理系统内存...", "正在为您执行代理操作...",
                                                          "min_unit", "Automation Footer Description", "Orvo Subtitle",
                                                          // the window switcher's empty state, key hints and row menu
                                                          "WindowList.empty", "⌘W ", "⌘Q ", "关闭窗口", "退出进程",
                                                          // the advanced tab's helper and maintenance footers
                                                          "Helper Tool Description", "Maintenance Description",
                                                          // the settings sidebar's section over Activity History
                                                          "History Section",
                                                          // the helper client's failures
                                                          "授权失败", "Helper Tool 未安装", "无法连接到 Helper Tool", "Helper Tool 响应超时",
                                                          "Helper Tool 正忙", "操作失败: %@", "安装失败", "修复失败", "终止进程失败"};
        // Texts of the start-up windows that name the other platform, said in this desktop's words.
        static const std::set<std::string> adaptedTexts{
        "Orvo is already open on this Mac. Look for the Orvo icon in the menu bar at the top of your screen.",
        "A different version of Orvo is already running on this Mac. Quit that one first, then open this one again.",
        "Orvo could not confirm whether another copy is running, so it stopped instead of starting. Restart your Mac and open Orvo again. Nothing on this Mac was changed.",
        "Grant Permission",
        "Permission Grant Notification",
        "Orvo lost 'Accessibility' permission and cannot continue. Please re-grant it in System Settings.",
        "Used to accurately identify if APPs are idle, and avoid mistakenly closing foreground apps.",
        "Resume",
        "Install Helper Tool Title",
        "Helper Tool Update Title",
        "Helper Tool Install Description",
        "Helper Tool Update Description",
        "Install Success",
        "Installing...",
        "Install Helper Tool",
        "Update Helper Tool",
        // the desktop's panel, not a menu bar; no pinned apps (there are none)
        "Click the Orvo icon in the menu bar to open Settings.",
        // says why the application stayed open
        "Orvo tried to auto-quit %@, but it was blocked.",
        "Temporarily shortens normal idle-close delays when your computer is under memory pressure. It never overrides protected apps, allowlists, pinned apps, Focus Modes, downloads, calls, or media protection."};
        // The exceptions are checked as well: a listed key whose English text equals the key
        // fails. "min_unit" must therefore have a text of its own, and an entry that no longer
        // needs its exception shows up here.
        if (it.key().starts_with("Tip_") || it.key().starts_with("FocusFilter_") || it.key().starts_with("Onboarding")
            || identifierKeys.count(it.key()) || adaptedTexts.count(it.key()))
            EXPECT_NE(it.value(), it.key());
        else
            EXPECT_EQ(it.value(), it.key()) << "the English table must map each key to itself";
    }

    for (const QString& code : kShippedCodes) {
        SCOPED_TRACE(code.toStdString());
        QFile file(QStringLiteral(":/orvo/strings/%1.json").arg(code));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        Json table;
        // Turns a parse error into a failure under this language's trace instead of an exception
        // that ends the test without naming the file.
        ASSERT_NO_THROW(table = parseJson(file.readAll()));
        ASSERT_TRUE(table.is_object());
        const auto bundle = StringTables::languageBundle(code);
        ASSERT_TRUE(bundle);
        // The loader leaves out what it cannot use, so a smaller count than in the file means that
        // an entry was dropped.
        EXPECT_EQ(bundle->table().size(), qsizetype(table.size()));
        for (auto it = table.begin(); it != table.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            ASSERT_TRUE(it.value().is_string()) << it.key();
            const QString translation = QString::fromStdString(it.value().get<std::string>());
            EXPECT_FALSE(translation.isEmpty()) << it.key();
            // Together with the loop over the English keys below, this requires the same set of
            // keys in each table, in both directions.
            EXPECT_TRUE(english.contains(it.key())) << "key unknown to the English table: " << it.key();
            // The comparison is with the key, not with the English text. A key holding one "%@"
            // needs exactly one in every language, and a key such as "min_unit" allows none, so
            // the arguments a caller passes always fit.
            EXPECT_EQ(placeholders(translation), placeholders(key)) << it.key() << " -> " << translation.toStdString();
        }
        // Keys are added by many hands at once: a table that misses one shows it here.
        for (auto it = english.begin(); it != english.end(); ++it)
            EXPECT_TRUE(table.contains(it.key())) << "missing in " << code.toStdString() << ": " << it.key();
    }
}

TEST_F(StringTablesTest, UserPickChoosesTheBaseTableAndFallsBackToTheSystemOrEnglish)
{
    storePreferredInterfaceLanguage(AppLanguage::german);
    EXPECT_EQ(StringTables::base().languageCode(), "de");
    // With no override and no scope in place, the global lookup reads the base table.
    EXPECT_EQ(localizedString(QStringLiteral("Memory")), "Speicher");

    // The pick is read once; a new pick waits for the next launch.
    storePreferredInterfaceLanguage(AppLanguage::japanese);
    EXPECT_EQ(StringTables::base().languageCode(), "de");
    // Dropping the held state stands in for a new launch: the next call of base() reads the stored
    // pick again.
    StringTables::resetForTesting();
    EXPECT_EQ(StringTables::base().languageCode(), "ja");

    // A region variant of a pick is served by its language's table.
    UserDefaults::standard()->setValue(QString::fromLatin1(kAppleLanguagesPreferenceKey), Json::array({"zh-TW"}));
    StringTables::resetForTesting();
    EXPECT_EQ(StringTables::base().languageCode(), "zh-Hant");

    // Without a usable pick the system decides; whatever it says, the base is one of the tables.
    UserDefaults::standard()->setValue(QString::fromLatin1(kAppleLanguagesPreferenceKey), Json::array({"tlh", 42}));
    StringTables::resetForTesting();
    // The result now depends on the language of the machine running the test, so only its
    // membership in the list can be checked.
    EXPECT_TRUE(kShippedCodes.contains(StringTables::base().languageCode()));

    // With English as the one table left, neither the French pick nor the system's language can be
    // served, so this time the fallback has one exact answer.
    StringTables::setTablesForTesting({{"en", {{"Hello", "Hello"}}}});
    UserDefaults::standard()->setValue(QString::fromLatin1(kAppleLanguagesPreferenceKey), Json::array({"fr"}));
    EXPECT_EQ(StringTables::base().languageCode(), "en");
}

TEST_F(StringTablesTest, MatchesPreferredLanguageTagsToTables)
{
    const QStringList available = kShippedCodes;
    struct Case {
        QStringList tags;
        std::optional<QString> expected;
    };
    // For Chinese, a script in the tag decides before the region: zh-Hant-CN is traditional
    // although zh-CN is simplified. Underscores, letter case and a suffix such as ".UTF-8" make no
    // difference. Tags are tried in order: for nl-NL, fr-CA, de the first has no table and the
    // second is served by "fr", so "de" is not reached. When no tag fits, the answer is empty and
    // the choice of a fallback is left to the caller.
    const std::vector<Case> cases{
        {{"zh-Hans"}, "zh-Hans"},
        {{"zh-CN"}, "zh-Hans"},
        {{"zh-SG"}, "zh-Hans"},
        {{"zh"}, "zh-Hans"},
        {{"zh-TW"}, "zh-Hant"},
        {{"zh_HK"}, "zh-Hant"},
        {{"zh-MO"}, "zh-Hant"},
        {{"zh-Hant-CN"}, "zh-Hant"},
        {{"zh-Hans-HK"}, "zh-Hans"},
        {{"pt-BR"}, "pt"},
        {{"de_AT.UTF-8"}, "de"},
        {{"EN-us"}, "en"},
        {{"nl-NL", "fr-CA", "de"}, "fr"},
        {{"nl", "sv"}, std::nullopt},
        {{"", "C"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tags.join(',').toStdString());
        EXPECT_EQ(StringTables::matchLanguage(c.tags, available), c.expected);
    }
    // Answers the table's own spelling.
    EXPECT_EQ(StringTables::matchLanguage({"zh-CN"}, {"ZH-HANS"}), QString("ZH-HANS"));
}

TEST_F(StringTablesTest, OverrideSwitchesLanguageAndAnUnknownCodeClearsIt)
{
    std::vector<Posted> posted;
    // Recording starts before the first override, so that the count at the end covers every switch
    // made in this test.
    auto subscription = recordLanguageChanges(posted);
    storePreferredInterfaceLanguage(AppLanguage::english);
    // A copy of the base to compare with after each clearing, which shows that the texts go back
    // to the user's own language.
    const LanguageBundle base = StringTables::base();

    StringTables::setOverrideLanguage(QStringLiteral("ja"), AppNotifications::appLanguageDidChange);
    EXPECT_EQ(StringTables::localizedCore().languageCode(), "ja");
    EXPECT_EQ(StringTables::overrideLanguageCode(), QString("ja"));
    EXPECT_EQ(localizedString(QStringLiteral("Memory")), "メモリ");

    // Japanese is still active at this point, so the unknown code has something to clear; without
    // that the checks below would pass for a call that did nothing.
    StringTables::setOverrideLanguage(QStringLiteral("xx"), AppNotifications::appLanguageDidChange);
    EXPECT_EQ(StringTables::localizedCore(), base);
    EXPECT_FALSE(StringTables::overrideLanguageCode());
    EXPECT_FALSE(StringTables::overrideLanguageBundle());

    // Sets a known language again so that clearing with nullopt is tested from an active override
    // as well.
    StringTables::setOverrideLanguage(QStringLiteral("de"), AppNotifications::appLanguageDidChange);
    StringTables::setOverrideLanguage(std::nullopt, AppNotifications::appLanguageDidChange);
    EXPECT_EQ(StringTables::localizedCore(), base);
    EXPECT_FALSE(StringTables::overrideLanguageCode());

    // One notification for each of the four calls: ja, xx, de and the clearing. The count is
    // asserted first because the entries are indexed next.
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_TRUE(posted[0].hasObject);
    EXPECT_EQ(posted[0].code, "ja");
    // The requested code travels even when no table was found for it.
    EXPECT_TRUE(posted[1].hasObject);
    EXPECT_EQ(posted[1].code, "xx");
    EXPECT_EQ(posted[2].code, "de");
    // Clearing sends no object at all, which lets an observer tell it from a request for a code
    // without a table.
    EXPECT_FALSE(posted[3].hasObject);
}

TEST_F(StringTablesTest, ObserversOfTheLanguageChangeSeeTheNewLanguage)
{
    QString seen;
    // The observer looks up a text inside its callback, so it only sees French if the switch is
    // complete before the notification goes out.
    auto subscription = NotificationCenter::defaultCenter().addObserver(
        AppNotifications::appLanguageDidChange, [&](const Notification&) { seen = localizedString(QStringLiteral("Memory")); });
    // The one language revision is counted before any view's observer reads it.
    const int before = languageRevision();
    int revisionSeen = -1;
    QString textSeen;
    // Records the revision and the text at the moment of the call, since reading them after the
    // switch would not show the order of events.
    auto view = observeLanguageChanges([&] {
        revisionSeen = languageRevision();
        textSeen = localizedString(QStringLiteral("Memory"));
    });
    StringTables::setOverrideLanguage(QStringLiteral("fr"), AppNotifications::appLanguageDidChange);
    // No events are pumped in between: both observers have already run when setOverrideLanguage
    // returns.
    EXPECT_EQ(seen, "Mémoire");
    EXPECT_EQ(textSeen, "Mémoire");
    // Exactly one step, although two observers are registered: the revision counts language
    // changes, not deliveries.
    EXPECT_EQ(revisionSeen, before + 1);
    StringTables::setOverrideLanguage(std::nullopt, AppNotifications::appLanguageDidChange);
    // Going back to the base language counts as a change as well, so views refresh then too.
    EXPECT_EQ(languageRevision(), before + 2);
}

TEST_F(StringTablesTest, PresentationScopeWinsOverTheOverrideAndIsRestored)
{
    // The override differs from both scopes below, so each check can tell which layer the text
    // comes from.
    StringTables::setOverrideLanguage(QStringLiteral("de"), AppNotifications::appLanguageDidChange);
    const auto hant = StringTables::localizedStringTables(QStringLiteral("zh-Hant"));
    ASSERT_TRUE(hant);
    {
        ScopedPresentationBundle scope(hant);
        EXPECT_EQ(StringTables::localizedCore().languageCode(), "zh-Hant");
        {
            // The inner scope ends before the outer one because of its block. Each scope brings
            // back what was in force before it, so scopes have to end in the reverse of their
            // order of creation.
            ScopedPresentationBundle inner(StringTables::localizedStringTables(QStringLiteral("en")));
            EXPECT_EQ(StringTables::localizedCore().languageCode(), "en");
        }
        EXPECT_EQ(StringTables::localizedCore().languageCode(), "zh-Hant");
        // The scope covers the override without changing it, which is why German returns once the
        // last scope ends.
        EXPECT_EQ(StringTables::overrideLanguageCode(), QString("de"));
    }
    EXPECT_FALSE(StringTables::presentationScopeBundle());
    EXPECT_EQ(StringTables::localizedCore().languageCode(), "de");

    // A scope without a bundle leaves the texts to the override.
    ScopedPresentationBundle empty(std::nullopt);
    EXPECT_EQ(StringTables::localizedCore().languageCode(), "de");
}

TEST_F(StringTablesTest, PresentationLanguageFindsATableSpelledInAnotherCase)
{
    // The two traditional tables differ only in the case of their codes and hold different texts,
    // so the lookup has a right and a wrong one to choose from. The simplified table exists only
    // in capitals.
    StringTables::setTablesForTesting({
        {"en", {{"Work", "Work"}}},
        {"ZH-HANS", {{"Work", "工作"}}},
        {"zh-hant", {{"Work", "工作中"}}},
        {"zh-Hant", {{"Work", "工作"}}},
    });
    const auto hans = StringTables::localizedStringTables(QStringLiteral("zh-Hans"));
    ASSERT_TRUE(hans);
    EXPECT_EQ(hans->languageCode(), "ZH-HANS");
    EXPECT_EQ(hans->localizedString(QStringLiteral("Work")), "工作");
    // The exact spelling comes before a case-insensitive match.
    EXPECT_EQ(StringTables::localizedStringTables(QStringLiteral("zh-Hant"))->languageCode(), "zh-Hant");
    EXPECT_FALSE(StringTables::localizedStringTables(QStringLiteral("ja")));
    // The override looks for the exact code only.
    StringTables::setOverrideLanguage(QStringLiteral("zh-Hans"), AppNotifications::appLanguageDidChange);
    // Only "ZH-HANS" is loaded, so the override treats "zh-Hans" as an unknown code, although
    // localizedStringTables found that table above.
    EXPECT_FALSE(StringTables::overrideLanguageCode());
}

TEST_F(StringTablesTest, AMissingTranslationShowsTheKeyNotAnotherLanguage)
{
    // The English text for "Work" differs from its key, so showing the key can be told from
    // falling back to English. The German entry is present but empty, which has to count as
    // missing.
    StringTables::setTablesForTesting({
        {"en", {{"Work", "Work (English table)"}, {"Sleep", "Sleep"}}},
        {"de", {{"Sleep", "Schlafen"}, {"Work", ""}}},
    });
    StringTables::setOverrideLanguage(QStringLiteral("de"), AppNotifications::appLanguageDidChange);
    EXPECT_EQ(localizedString(QStringLiteral("Sleep")), "Schlafen");
    EXPECT_EQ(localizedString(QStringLiteral("Work")), "Work");
    EXPECT_EQ(localizedString(QStringLiteral("Never translated")), "Never translated");
    // A bundle without a table can still be asked: it has no translation and answers with the key.
    EXPECT_FALSE(LanguageBundle().hasTranslation(QStringLiteral("Sleep")));
    EXPECT_EQ(LanguageBundle().localizedString(QStringLiteral("Sleep")), "Sleep");
}

TEST(StringTableTextTest, KeepsTheStringMembersOfAnObjectAndRefusesAnythingElse)
{
    struct Case {
        const char* text;
        std::optional<StringTable> table;
    };
    // An empty object gives an empty table, while text that is no object or is not valid JSON
    // gives no table at all; callers can tell the two apart. The last value of a repeated key
    // decides before non-strings are dropped: "Work" goes from "W" to null and disappears, while
    // "Sleep" goes from 1 to "B" and stays. The invalid UTF-8 case is an ordinary literal because
    // a raw one would not turn \xff into a single byte.
    const Case cases[] = {
        {R"({"Sleep": "Schlafen", "Work": ""})", StringTable{{"Sleep", "Schlafen"}, {"Work", ""}}},
        // A repeated key keeps its last value, whatever the earlier one was.
        {R"({"Sleep": "A", "Sleep": "B"})", StringTable{{"Sleep", "B"}}},
        {R"({"Sleep": 1, "Sleep": "B", "Work": "W", "Work": null})", StringTable{{"Sleep", "B"}}},
        // Members that are no string are left out, and nothing nested inside them is taken.
        {R"({"a": {"b": "c"}, "d": ["e"], "f": true, "g": "G"})", StringTable{{"g", "G"}}},
        {R"({})", StringTable{}},
        {R"(["Sleep"])", std::nullopt},
        {R"("Sleep")", std::nullopt},
        {R"({"Sleep": "A",})", std::nullopt},
        {R"({"Sleep": "A"} {})", std::nullopt},
        {"{\"Sleep\": \"\xff\"}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseStringTable(QByteArray(c.text), QStringLiteral("test.json")), c.table);
    }
}

TEST_F(StringTablesTest, EveryEnumerationDisplayKeyHasATextInEveryTable)
{
    // These keys reach the lookup through switch tables, not literals at the call, so a key missing
    // from the files would otherwise only show up as English text in a translated interface.
    using Event = ActivityHistoryEvent;
    // A generic lambda, because localizationKey is overloaded and an overloaded name cannot be
    // passed as an argument; the overload is chosen for each enumeration in turn.
    const auto key = [](auto value) { return localizationKey(value); };
    std::vector<DisplayKey> keys;
    appendKeys<Event::Category>(keys, "Category", key);
    appendKeys<Event::Outcome>(keys, "Outcome", key);
    appendKeys<Event::Source>(keys, "Source", key);
    appendKeys<Event::Action>(keys, "Action", key);
    appendKeys<Event::ReasonCode>(keys, "ReasonCode", key);
    appendKeys<ActivityHistoryDisplaySection>(keys, "DisplaySection", key);
    // A display section has a second key for its detail text, so the same enumeration is added
    // twice under different origins.
    appendKeys<ActivityHistoryDisplaySection>(keys, "DisplaySection detail", [](auto v) { return detailLocalizationKey(v); });
    appendKeys<ActivityHistoryTimeRange>(keys, "TimeRange", key);
    appendKeys<ActivityHistorySummaryMetric>(keys, "SummaryMetric", key);
    // Protection reasons are looked up by their raw value, which serves as the key itself.
    appendKeys<ProtectionReason>(keys, "ProtectionReason", [](auto v) { return rawValue(v); });

    for (const QString& code : kShippedCodes) {
        SCOPED_TRACE(code.toStdString());
        const auto bundle = StringTables::languageBundle(code);
        ASSERT_TRUE(bundle);
        for (const DisplayKey& k : keys) {
            // Stops at an empty key, since a message about a missing text would name nothing that
            // could be searched for.
            ASSERT_FALSE(k.key.isEmpty()) << k.origin << " has no key";
            // Asks for the entry itself, because localizedString answers with the key when a text
            // is missing and would hide the gap.
            EXPECT_TRUE(bundle->hasTranslation(k.key)) << k.origin << ": \"" << k.key.toStdString() << "\" is missing";
        }
    }
}

TEST_F(StringTablesTest, TheBackupTipNamesTheSwitchThatShowsTheAdvancedTab)
{
    // The Advanced tab is hidden until Advanced Mode is on in General: a way there that skips that
    // step leads nowhere.
    for (const QString& code : kShippedCodes) {
        const auto bundle = StringTables::languageBundle(code);
        ASSERT_TRUE(bundle);
        // The tip and the three labels come from the same table, so changing the name of a tab or
        // switch in one language without changing its tip fails for that language.
        const QString tip = bundle->localizedString(QStringLiteral("Tip_BackupRestore"));
        for (const char* step : {"General", "Advanced Mode", "Advanced"})
            EXPECT_TRUE(tip.contains(bundle->localizedString(QString::fromLatin1(step)))) << code.toStdString() << ": " << step;
    }
}

TEST(FillObjectPlaceholdersTest, FillsEachPlaceholderOnceAndNeverReadsAnArgumentAsAFormat)
{
    // The second argument looks like a format itself. If the text were filled in repeated passes,
    // its "%@" or "%2$@" would be replaced as well.
    const QStringList names{QStringLiteral("Started"), QStringLiteral("50%@ %2$@ Off")};
    // Plain placeholders take the arguments in order.
    EXPECT_EQ(fillObjectPlaceholders(QStringLiteral("%@ — %@"), names), QStringLiteral("Started — 50%@ %2$@ Off"));
    // Numbered placeholders count from 1 and may come in any order; the lone percent sign after
    // 100 is left as it is.
    EXPECT_EQ(fillObjectPlaceholders(QStringLiteral("%2$@ ← %1$@ (100%)"), names), QStringLiteral("50%@ %2$@ Off ← Started (100%)"));
    // With two arguments the third placeholder has nothing to take, so it stays in the text as
    // written.
    EXPECT_EQ(fillObjectPlaceholders(QStringLiteral("%@, %@, %3$@"), names), QStringLiteral("Started, 50%@ %2$@ Off, %3$@"));
}
