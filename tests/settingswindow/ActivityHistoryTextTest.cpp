// Stored history texts shown in the current language: keys, texts of other languages, the fixed
// sentence patterns, and names that must stay as they are.
#include "settingswindow/ActivityHistoryRows.h"
#include "settingswindow/ActivityHistoryText.h"

#include "history/HistoryTestSupport.h"
#include "platform/StringTables.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Replaces the compiled-in string tables with two small ones, so that each translation rule has an
// entry made for it and the results do not change with the real translations.
class ActivityHistoryTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StringTables::setTablesForTesting({
            {"en",
             {{"Closed %@", "Closed %@"},
              {"Closed %@ with a stronger quit", "Closed %@ with a stronger quit"},
              {"Quit %@", "Quit %@"},
              {"Moved %1$@ to %2$@", "Moved %1$@ to %2$@"},
              {"Failed to Close", "Failed to Close"}}},
            {"de",
             {{"Closed %@", "%@ geschlossen"},
              {"Closed %@ with a stronger quit", "%@ mit stärkerem Beenden geschlossen"},
              {"Quit %@", "Beendet"}, // the translation dropped the name
              {"Moved %1$@ to %2$@", "%2$@ erhielt %1$@"},
              {"Failed to Close", "Nicht geschlossen"}}},
        });
        // The catalog is built from the string tables, so it has to be rebuilt after they change,
        // here and again in TearDown. In the opposite order it would keep matching against the
        // previous tables.
        ActivityHistoryLocalizationCatalog::rebuildForTesting();
    }
    void TearDown() override
    {
        StringTables::resetForTesting();
        ActivityHistoryLocalizationCatalog::rebuildForTesting();
    }
    static void showIn(const char* code) { StringTables::setOverrideLanguage(QString::fromLatin1(code), QStringLiteral("test.languageChanged")); }
};

TEST_F(ActivityHistoryTextTest, ShowsAStoredTextInTheCurrentLanguage)
{
    struct Case {
        const char* language;
        QString stored;
        QString shown;
    };
    // Some texts fit more than one pattern. "Closed Mail with a stronger quit" also matches
    // "Closed %@" with the name "Mail with a stronger quit", so the longer pattern has to win. In
    // "Moved Mail to Desk 2" the first name is Mail and the second Desk 2; the German text puts
    // the second first, so names go by number and not by position.
    const Case cases[] = {
        {"de", "Failed to Close", "Nicht geschlossen"},           // a key
        {"en", "Nicht geschlossen", "Failed to Close"},           // recorded in German
        {"de", "Closed Mail", "Mail geschlossen"},                // a pattern
        {"en", "Mail geschlossen", "Closed Mail"},                // a German pattern back to English
        {"de", "Closed Mail with a stronger quit", "Mail mit stärkerem Beenden geschlossen"}, // the more specific pattern
        {"de", "Moved Mail to Desk 2", "Desk 2 erhielt Mail"},    // numbered placeholders keep their places
        {"de", "Quit Mail", "Quit Mail"},                         // the translation takes no name: shown as stored
        {"de", "Closed <b>%@</b>", "<b>%@</b> geschlossen"},      // a name is never read as a format
        {"de", "Closed \u0645\u062D\u0631\u0631", "\u0645\u062D\u0631\u0631 geschlossen"}, // right to left
        {"de", "   ", "   "},                                     // white space only: unchanged
        {"de", "Something else entirely", "Something else entirely"},
    };
    // The language changes from case to case and the stored text stays the same, so the
    // translation must happen when the text is shown and not when it is recorded.
    for (const auto& c : cases) {
        showIn(c.language);
        EXPECT_EQ(localizedHistoryText(c.stored), c.shown) << c.language << ": " << c.stored.toStdString();
    }
}

TEST_F(ActivityHistoryTextTest, FixedSentencePatternsNeedANameBetweenTheirEnds)
{
    // Not in these tables: the English sentence patterns decide, the longer sentence first.
    showIn("en");
    EXPECT_EQ(localizedHistoryText("Tried a stronger close for Mail"), "Tried a stronger close for Mail");
    EXPECT_EQ(localizedHistoryText("Could not force close Mail"), "Could not force close Mail");
    // With two spaces the name between "Added " and " to Whitelist" is empty, so the pattern must
    // not apply and the text stays as stored.
    EXPECT_EQ(localizedHistoryText("Added  to Whitelist"), "Added  to Whitelist");
    // With a single space the beginning and the end of the pattern would have to share it. A match
    // that tests only the two ends would accept this and compute a name of negative length.
    EXPECT_EQ(localizedHistoryText("Added to Whitelist"), "Added to Whitelist");
}

TEST_F(ActivityHistoryTextTest, TimeLabelsShowTheDateOnlyForEarlierDaysAndTheYearOnlyForEarlierYears)
{
    test::ScopedTimeZone zone("Europe/Berlin");
    const HistoryCalendar calendar = HistoryCalendar::current();
    const Date now = test::localDate("Europe/Berlin", 2025, 6, 18, 15, 0);
    // The locales are passed in explicitly, so these labels do not depend on the default locale of
    // the machine.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // The expected text comes from Qt itself because the character between the time and AM or PM
    // differs with its locale data.
    EXPECT_EQ(historyTimeLabel(test::localDate("Europe/Berlin", 2025, 6, 18, 9, 5), now, english, calendar), english.toString(QTime(9, 5), QLocale::ShortFormat));
    EXPECT_EQ(historyTimeLabel(test::localDate("Europe/Berlin", 2025, 6, 18, 9, 5), now, german, calendar), "09:05");
    const QString thisYear = historyTimeLabel(test::localDate("Europe/Berlin", 2025, 3, 2, 9, 5), now, german, calendar);
    // Only the beginning is fixed: day and month come first, while the way the time is joined on
    // is left open.
    EXPECT_TRUE(thisYear.startsWith("2. März")) << thisYear.toStdString();
    EXPECT_FALSE(thisYear.contains("2025"));
    const QString english2 = historyTimeLabel(test::localDate("Europe/Berlin", 2025, 3, 2, 9, 5), now, english, calendar);
    EXPECT_TRUE(english2.startsWith("Mar 2")) << english2.toStdString();
    const QString lastYear = historyTimeLabel(test::localDate("Europe/Berlin", 2024, 12, 31, 23, 0), now, german, calendar);
    // Accepts a year of two or four digits. Neither the day 31 nor the time 23:00 contains "24",
    // so only the year can supply it.
    EXPECT_TRUE(lastYear.contains("24")) << lastYear.toStdString();
}

// With the compiled-in tables: what a person reads in each language, on an American system.
TEST(ActivityHistoryShownText, AManualTriggerReadsAsALabelAndTimesFollowTheInterfaceLanguage)
{
    // This test stands outside the fixture and needs the real translations, so it resets the
    // tables itself, before and after.
    StringTables::resetForTesting();
    // A default-constructed QLocale is a copy of the current default, kept here to be put back at
    // the end.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    test::ScopedTimeZone zone("Europe/Berlin");
    const Date now = test::localDate("Europe/Berlin", 2025, 6, 18, 15, 0);
    const Date morning = test::localDate("Europe/Berlin", 2025, 6, 18, 9, 5);
    using Event = ActivityHistoryEvent;
    // The label below depends on the event having been started by hand; an automatic one has no
    // such text.
    const Event manual = Event::make({.category = Event::Category::quit,
                                      .action = Event::Action::quitSucceeded,
                                      .outcome = Event::Outcome::success,
                                      .reasonCode = Event::ReasonCode::manualRequest,
                                      .message = QStringLiteral("Closed"),
                                      .source = Event::Source::manualQuit});
    const std::pair<const char*, QString> labels[] = {
        {"en", "User Manual"},
        {"de", "Benutzer, von Hand"},
        {"fr", "Utilisateur, manuellement"},
        {"es", "Usuario, manualmente"},
        {"it", "Utente, manualmente"},
        {"pt", "Usuário, manualmente"},
        {"ru", "Пользователь, вручную"},
        {"ja", "ユーザー（手動）"},
        {"ko", "사용자(수동)"},
        {"zh-Hans", "用户手动"},
        {"zh-Hant", "使用者手動"},
    };
    for (const auto& [language, label] : labels) {
        StringTables::setOverrideLanguage(QString::fromLatin1(language), QStringLiteral("test.languageChanged"));
        EXPECT_EQ(historyTriggeredByText(manual), label) << language;
    }
    // German and French show 09:05 although the system locale is American, so the clock format
    // follows the chosen interface language. English has to keep the system's own format, hence
    // the expected value is taken from the default locale set above.
    const std::pair<const char*, QString> times[] = {
        {"de", "09:05"},
        {"fr", "09:05"},
        {"en", QLocale().toString(QTime(9, 5), QLocale::ShortFormat)}, // the system's own clock
    };
    for (const auto& [language, time] : times) {
        StringTables::setOverrideLanguage(QString::fromLatin1(language), QStringLiteral("test.languageChanged"));
        // The display locale is asked for anew in each round, after the language was switched; a
        // copy taken before the loop would miss the change.
        EXPECT_EQ(historyTimeLabel(morning, now, StringTables::displayLocale(), HistoryCalendar::current()), time) << language;
    }
    // The default locale belongs to the whole process and would otherwise stay American for the
    // tests that run after this one.
    QLocale::setDefault(before);
    StringTables::resetForTesting();
}

} // namespace
} // namespace orvo
