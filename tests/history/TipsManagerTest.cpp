/*
 * Runs the tips manager against a hand-driven clock, a fake HTTPS fetcher and a temporary data
 * folder. A manager starts with the cached list of the language in force or, failing that, the
 * built-in one, and asks for a newer list a short delay after construction. An accepted download
 * goes to the live list, the cache file and a per-language time stamp, and that stamp holds back
 * the next request for a day. Tests therefore prepare cache, stamp and answers first, build the
 * manager next and then move the clock.
 */
#include "history/TipsManager.h"
#include "settings/AppNotifications.h"

#include "platform/AppLanguage.h"
#include "platform/HttpsFetcher.h"
#include "platform/UserDefaults.h"
#include "support/FakeHttpsFetcher.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/StringBundleFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include <sys/stat.h>

namespace orvo {
namespace {

QString remoteURL(const QString& code)
{
    return productWebHostBaseURL() + QStringLiteral("/orvo/Tips_") + code + QStringLiteral(".json");
}

QString lastCheckKey(const QString& code)
{
    return QStringLiteral("OrvoTipsLastCheckTime_") + code;
}

// The folder may not exist yet, hence the mkpath. The file is closed when the helper returns, so a
// manager built afterwards reads complete bytes. A failed ASSERT leaves only this helper, not the
// calling test.
void writeCache(const QString& code, const QByteArray& bytes)
{
    const QString path = TipsManager::cacheURL(code);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

using orvo::test::modeOf;

// A missing cache and an empty one both come back as an empty array.
QByteArray readCache(const QString& code)
{
    QFile file(TipsManager::cacheURL(code));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(TipsLanguageTest, normalizesLanguageCodesByPrefix)
{
    // Case does not matter and the region is dropped, but Chinese needs its script: "ZH-HANT-TW"
    // gives "zh-Hant", while "zh-TW" and plain "zh" give nothing.
    const std::pair<const char*, std::optional<const char*>> cases[] = {
        {"zh-Hans-CN", "zh-Hans"}, {"ZH-HANT-TW", "zh-Hant"}, {"pt-BR", "pt"}, {"en-US", "en"}, {"ru", "ru"},
        {"it-CH", "it"},           {"zh-TW", std::nullopt},   {"zh", std::nullopt}, {"nl", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        const auto code = TipsManager::normalizedLanguageCode(QString::fromLatin1(input));
        if (expected)
            EXPECT_EQ(code, QString::fromLatin1(*expected));
        else
            EXPECT_EQ(code, std::nullopt);
    }
}

TEST(TipsLanguageTest, choosesTheBundleInForceThenTheFirstPreferredLanguageWithTips)
{
    using L = QStringList;
    EXPECT_EQ(TipsManager::currentLanguageCode(std::nullopt, L{"fr-CA", "en-US"}), "fr");
    // Dutch has no tips and is passed over, so the second choice wins although French follows. In
    // the next case "zh-HK" names no script, which leaves the English default.
    EXPECT_EQ(TipsManager::currentLanguageCode(std::nullopt, L{"nl-NL", "de-DE", "fr"}), "de");
    EXPECT_EQ(TipsManager::currentLanguageCode(std::nullopt, L{"zh-HK"}), "en");
    EXPECT_EQ(TipsManager::currentLanguageCode(std::nullopt, L{}), "en");
    EXPECT_EQ(TipsManager::currentLanguageCode(QStringLiteral("zh-Hant"), L{"fr-CA"}), "zh-Hant");
    // A bundle without tips of its own does not decide.
    EXPECT_EQ(TipsManager::currentLanguageCode(QStringLiteral("nl"), L{"ja-JP"}), "ja");
}

// Managers in these tests take no arguments, yet run on the scheduler and fetcher held here.
// German is the language in force unless a test picks another, which is why most keys and
// addresses below use "de".
class TipsManagerTest : public test::StringBundleFixture {
protected:
    void SetUp() override
    {
        StringBundleFixture::SetUp();
        useLanguage("de");
    }

    // The user's pick of interface language, as the settings window stores it.
    void useLanguage(const char* code)
    {
        // The optional is dereferenced unchecked, so the code must be a raw value of AppLanguage.
        storePreferredInterfaceLanguage(*fromRawValue<AppLanguage>(std::string_view(code)), UserDefaults::standard().get());
    }

    // The scheduler's clock moves only when a test moves it, so stamps can be compared for exact
    // equality.
    double nowUnix() const { return scheduler.wallNow().unixSeconds(); }
    std::optional<double> lastCheck(const QString& code) const
    {
        return UserDefaults::standard()->doubleValue(lastCheckKey(code));
    }
    QStringList builtIn(const char* code) const
    {
        return TipsManager::builtInTips(*StringTables::languageBundle(QString::fromLatin1(code)));
    }
    // The first check comes a moment after construction.
    void firstCheck() { scheduler.advance(TipsManager::kFirstCheckDelay); }
    // Counts over the fetcher's whole history, so tests that loop over cases compare with a count
    // taken beforehand.
    std::size_t requestsFor(const QString& code) const
    {
        std::size_t n = 0;
        for (const auto& request : fetcher.requests())
            n += request.url == QUrl(remoteURL(code));
        return n;
    }

    test::ManualScheduler scheduler;
    test::FakeHttpsFetcher fetcher;
    test::LogCapture logs;
};

TEST_F(TipsManagerTest, builtInTipsAreTheLocalizedTextsOfTheTipKeys)
{
    const QStringList english = builtIn("en");
    ASSERT_EQ(english.size(), 26);
    EXPECT_EQ(english.first(), StringTables::languageBundle("en")->localizedString("Tip_Helper"));
    EXPECT_EQ(english.last(), StringTables::languageBundle("en")->localizedString("Tip_ProtectionIndicator"));
    // Every interface language has its own text for every tip.
    for (const QString& code : StringTables::availableLanguageCodes()) {
        SCOPED_TRACE(code.toStdString());
        // A result that still begins with "Tip_" would be the key itself rather than a text.
        for (const QString& tip : TipsManager::builtInTips(*StringTables::languageBundle(code)))
            EXPECT_FALSE(tip.startsWith(QLatin1String("Tip_"))) << tip.toStdString();
    }
    EXPECT_NE(builtIn("de"), english);
}

TEST_F(TipsManagerTest, tipsAboutFeaturesMissingHereAreNeverHandedOut)
{
    // The set is static and applies to the built-in lists as well as to managers. One of the 26
    // tips goes, which leaves 25.
    TipsManager::setUnavailableTips({QStringLiteral("Tip_FocusSync")});
    EXPECT_EQ(builtIn("en").size(), 25);
    EXPECT_FALSE(builtIn("en").contains(StringTables::languageBundle("en")->localizedString(QStringLiteral("Tip_FocusSync"))));
    const QString focus = StringTables::localizedCore().localizedString(QStringLiteral("Tip_FocusSync"));
    // Nor a downloaded list that carries the same text.
    TipsManager manager;
    manager.tips = QStringList{focus, QStringLiteral("Another tip")};
    // With two tips in the list, an unfiltered even draw would pass 20 rounds only about once in a
    // million runs.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(manager.randomTip(), QStringLiteral("Another tip"));
    // The static set outlives this test, and later tests that count or compare built-in tips need
    // it empty.
    TipsManager::setUnavailableTips({});
}

TEST_F(TipsManagerTest, startsWithTheBuiltInListWithoutACache)
{
    TipsManager manager;
    EXPECT_EQ(manager.tips.get(), builtIn("de"));
    EXPECT_FALSE(logs.contains(QStringLiteral("failed to load cache")));
}

TEST_F(TipsManagerTest, readsTheCacheAsAnArrayOrAsAnObjectKeyedByLanguage)
{
    writeCache("de", R"({"en": ["english"], "de": ["eins", "zwei"]})");
    // This object has no "fr" entry, so the French manager below must take its built-in list and
    // not borrow another language from the file.
    writeCache("fr", R"({"en": ["english"], "de": ["eins"]})");
    {
        TipsManager manager;
        EXPECT_EQ(manager.tips.get(), (QStringList{"eins", "zwei"}));
    }
    useLanguage("fr");
    {
        TipsManager manager;
        EXPECT_EQ(manager.tips.get(), builtIn("fr"));
    }
    writeCache("fr", R"(["un", "deux"])");
    EXPECT_EQ(TipsManager::loadCachedTips("fr"), (QStringList{"un", "deux"}));
}

TEST_F(TipsManagerTest, aBrokenOrEmptyCacheFallsBackToTheBuiltInList)
{
    // The flag separates caches that cannot be read, which are logged, from well-formed JSON that
    // merely holds no usable strings, which is passed over silently. The oversized case is
    // 1,048,576 letters plus four bytes of brackets and quotes, just past the limit.
    const struct {
        const char* name;
        QByteArray bytes;
        bool logged;
    } cases[] = {
        {"not JSON", "[\"a\",", true},
        {"invalid UTF-8", "[\"\xff\xfe\"]", true},
        {"over 1 MiB", "[\"" + QByteArray(1024 * 1024, 'a') + "\"]", true},
        {"empty array", "[]", false},
        {"numbers", "[1, 2]", false},
        {"object without the language", R"({"en": ["x"]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        writeCache("de", c.bytes);
        // The clock stands still in this loop, so each manager is gone before its first check and
        // no download can hide the fallback.
        TipsManager manager;
        EXPECT_EQ(manager.tips.get(), builtIn("de"));
        EXPECT_EQ(logs.contains(QStringLiteral("failed to load cache: ")), c.logged);
    }

    // A link in place of the cache is not followed, even to a good list.
    logs.clear();
    const QString elsewhere = test::dataHome() + QStringLiteral("/elsewhere.json");
    {
        QFile file(elsewhere);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"(["eins"])");
    }
    // The old cache has to go first, because QFile::link does not replace an existing file.
    ASSERT_TRUE(QFile::remove(TipsManager::cacheURL("de")) && QFile::link(elsewhere, TipsManager::cacheURL("de")));
    TipsManager manager;
    EXPECT_EQ(manager.tips.get(), builtIn("de"));
    EXPECT_TRUE(logs.contains(TipsManager::cacheURL("de") + QStringLiteral(" is a symbolic link")));
}

TEST_F(TipsManagerTest, aDownloadReplacesTipsWritesThePrivateCacheAndStampsTheLanguage)
{
    const QByteArray body = R"(["Neu 1", "Neu 2"])";
    fetcher.respondWithData(remoteURL("de"), body);
    TipsManager manager;
    // The answer is already set, so request, decoding, cache write and stamp are all finished when
    // this returns.
    firstCheck();

    ASSERT_EQ(fetcher.requests().size(), 1u);
    EXPECT_EQ(fetcher.requests().front().url, QUrl(remoteURL("de")));
    EXPECT_EQ(fetcher.requests().front().maxBytes, 1024 * 1024);
    EXPECT_TRUE(logs.contains(QStringLiteral("checking updates from ") + remoteURL("de")));
    EXPECT_EQ(manager.tips.get(), (QStringList{"Neu 1", "Neu 2"}));
    // The cache holds the downloaded bytes as they came, not a re-encoded list.
    EXPECT_EQ(readCache("de"), body);
    // Only the owner may read or write the file, and only the owner may enter its folder.
    EXPECT_EQ(modeOf(TipsManager::cacheURL("de")), 0600);
    EXPECT_EQ(modeOf(test::dataHome() + "/Orvo"), 0700);
    EXPECT_EQ(lastCheck("de"), nowUnix());

    // The next start uses the cache.
    TipsManager again;
    EXPECT_EQ(again.tips.get(), (QStringList{"Neu 1", "Neu 2"}));
}

TEST_F(TipsManagerTest, refusedDownloadsChangeNothingAndAreTriedAgainNextTime)
{
    const QByteArray cached = R"(["alt"])";
    // Each case must end with the old list, the old cache and no stamp. A 304 counts as an error
    // like a 404. The last three are valid JSON but not a non-empty array of strings; one number
    // among the strings is enough to refuse the whole list.
    const struct {
        const char* name;
        std::function<void(test::FakeHttpsFetcher&)> answer;
        const char* log;
    } cases[] = {
        {"status 404", [](auto& f) { f.respondWithStatus(remoteURL("de"), 404); }, "http error"},
        {"status 304", [](auto& f) { f.respondWithStatus(remoteURL("de"), 304); }, "http error"},
        {"transport failure", [](auto& f) { f.respondWithError(remoteURL("de"), FetchError::network); },
         "failed to fetch remote tips: "},
        {"over 1 MiB", [](auto& f) { f.respondWithData(remoteURL("de"), "[\"" + QByteArray(1024 * 1024, 'a') + "\"]"); },
         "failed to fetch remote tips: "},
        {"not JSON", [](auto& f) { f.respondWithData(remoteURL("de"), "<html>"); }, "failed to fetch remote tips: "},
        {"invalid UTF-8", [](auto& f) { f.respondWithData(remoteURL("de"), "[\"\xc3\x28\"]"); },
         "failed to fetch remote tips: "},
        {"empty array", [](auto& f) { f.respondWithData(remoteURL("de"), "[]"); },
         "invalid remote json format (expected string array)"},
        {"object", [](auto& f) { f.respondWithData(remoteURL("de"), R"({"de": ["x"]})"); },
         "invalid remote json format (expected string array)"},
        {"mixed array", [](auto& f) { f.respondWithData(remoteURL("de"), R"(["x", 1])"); },
         "invalid remote json format (expected string array)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        // Written afresh for each case, so that a cache damaged by one case cannot affect the
        // next.
        writeCache("de", cached);
        c.answer(fetcher);
        const std::size_t before = requestsFor("de");
        TipsManager manager;
        firstCheck();
        EXPECT_EQ(requestsFor("de"), before + 1);
        EXPECT_TRUE(logs.contains(QString::fromLatin1(c.log)));
        EXPECT_EQ(manager.tips.get(), QStringList{"alt"});
        EXPECT_EQ(readCache("de"), cached);
        EXPECT_EQ(lastCheck("de"), std::nullopt);
        // No stamp was left, so a second check sends a request at once, without any time passing.
        manager.checkForUpdates();
        EXPECT_EQ(requestsFor("de"), before + 2);
    }
}

TEST_F(TipsManagerTest, downloadsAtMostOncePerDayPerLanguage)
{
    // The age is in seconds at the moment of the first check. A negative age puts the stamp in the
    // future, and NaN stands for no stamp. The limit is inclusive: 86399 still waits, 86400
    // downloads.
    const struct {
        const char* name;
        double stampAgo;
        bool downloads;
    } cases[] = {
        {"86399 s ago", 86399, false},
        {"86400 s ago", 86400, true},
        {"clock set back", -10, false},
        {"never", std::numeric_limits<double>::quiet_NaN(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::standard()->remove(lastCheckKey("de"));
        // The check runs kFirstCheckDelay after construction, so the delay is added here. With an
        // age of 86400 the stamp is then exactly one day old when the check looks at it.
        if (!std::isnan(c.stampAgo))
            // Aged as of the first check.
            UserDefaults::standard()->setDouble(lastCheckKey("de"), nowUnix() + TipsManager::kFirstCheckDelay - c.stampAgo);
        const std::size_t before = requestsFor("de");
        TipsManager manager;
        // Construction alone sends nothing; the request waits for the delayed check.
        EXPECT_EQ(requestsFor("de"), before);
        firstCheck();
        EXPECT_EQ(requestsFor("de"), before + (c.downloads ? 1 : 0));
    }
    // The stamp of one language does not hold back another.
    UserDefaults::standard()->setDouble(lastCheckKey("de"), nowUnix());
    useLanguage("ja");
    TipsManager manager;
    firstCheck();
    EXPECT_EQ(requestsFor("ja"), 1u);
}

TEST_F(TipsManagerTest, theIntervalRunsOnTheMonotonicClockWhenTheWallClockMoves)
{
    const struct {
        const char* name;
        double wallShift;
    } cases[] = {
        {"set back an hour", -3600},
        {"set forward two days", 2 * 86400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ends with a fresh stamp, which would hold back this manager's first
        // download.
        UserDefaults::standard()->remove(lastCheckKey("de"));
        fetcher.respondWithData(remoteURL("de"), R"(["x"])");
        TipsManager manager;
        firstCheck();
        // Taken after the first download, so only requests made once the wall clock has moved are
        // counted.
        const std::size_t before = requestsFor("de");
        ASSERT_EQ(lastCheck("de"), nowUnix());

        // Wall time is the start plus the time elapsed on the scheduler. Taking off now() cancels
        // that elapsed part, so the wall clock reads its old value plus the shift while the
        // monotonic clock does not move.
        scheduler.setWallStart(scheduler.wallNow().addingSeconds(c.wallShift - scheduler.now()));
        // After the forward shift the stamp looks almost three days old, yet the check must wait.
        // After the backward shift it looks only 82,800 s old at the full day, yet the download
        // must go out then.
        scheduler.advance(86399);
        manager.checkForUpdates();
        EXPECT_EQ(requestsFor("de"), before);
        scheduler.advance(1);
        fetcher.respondWithData(remoteURL("de"), R"(["y"])");
        manager.checkForUpdates();
        EXPECT_EQ(requestsFor("de"), before + 1);
        // Lets the work of the finished download run before the stamp is read.
        scheduler.runPending();
        // The stamp stays a wall-clock date.
        EXPECT_EQ(lastCheck("de"), nowUnix());
    }
}

TEST_F(TipsManagerTest, aStampInTheFutureHoldsBackOneIntervalAtMost)
{
    // The clock was set back an hour since the last download.
    UserDefaults::standard()->setDouble(lastCheckKey("de"), nowUnix() + 3600);
    // At the first check the stamp still lies ahead, so the manager waits one interval counted
    // from that check. When it downloads, the stamp is less than a day old by the wall clock, so
    // waiting for the stamp itself to age would take longer.
    TipsManager manager;
    firstCheck();
    EXPECT_EQ(requestsFor("de"), 0u);
    scheduler.advance(86399);
    manager.checkForUpdates();
    EXPECT_EQ(requestsFor("de"), 0u);
    scheduler.advance(1);
    manager.checkForUpdates();
    EXPECT_EQ(requestsFor("de"), 1u);
}

TEST_F(TipsManagerTest, aLanguageChangeReloadsTheListAndChecksThatLanguage)
{
    writeCache("fr", R"(["bonjour"])");
    UserDefaults::standard()->setDouble(lastCheckKey("de"), nowUnix());
    TipsManager manager;
    EXPECT_EQ(manager.tips.get(), builtIn("de"));
    // The manager reacts to the notification within this call: the cached French list is in place
    // and its request is sent without the clock moving. The German stamp has no say in it.
    StringTables::setOverrideLanguage(QStringLiteral("fr"), AppNotifications::appLanguageDidChange);
    EXPECT_EQ(manager.tips.get(), QStringList{"bonjour"});
    EXPECT_EQ(requestsFor("fr"), 1u);
    StringTables::setOverrideLanguage(QStringLiteral("ja"), AppNotifications::appLanguageDidChange);
    EXPECT_EQ(manager.tips.get(), builtIn("ja"));
}

TEST_F(TipsManagerTest, aDownloadFinishingAfterALanguageChangeOnlyFillsItsOwnCache)
{
    // Held answers keep the download in flight, so the language can change between request and
    // reply.
    fetcher.hold();
    fetcher.respondWithData(remoteURL("de"), R"(["Deutsch"])");
    TipsManager manager;
    firstCheck();
    ASSERT_EQ(fetcher.waitingCount(), 1u);
    StringTables::setOverrideLanguage(QStringLiteral("fr"), AppNotifications::appLanguageDidChange);
    const QStringList french = builtIn("fr");
    EXPECT_EQ(manager.tips.get(), french);
    fetcher.release();
    scheduler.runPending();
    // The reply belongs to German, so it must not replace the list now shown. Its cache and stamp
    // are still written under "de", which spares a download when German comes back.
    EXPECT_EQ(manager.tips.get(), french);
    EXPECT_EQ(readCache("de"), QByteArray(R"(["Deutsch"])"));
    EXPECT_EQ(lastCheck("de"), nowUnix());
    // No list was set up for French, so its own request earns no stamp.
    EXPECT_EQ(lastCheck("fr"), std::nullopt);
}

TEST_F(TipsManagerTest, aDownloadOutlivingItsManagerStillFillsTheCache)
{
    fetcher.hold();
    fetcher.respondWithData(remoteURL("de"), R"(["spät"])");
    {
        // Destroyed at the end of the block with its download still waiting. Storing the reply
        // therefore cannot depend on the manager's members.
        TipsManager manager;
        firstCheck();
    }
    fetcher.release();
    EXPECT_EQ(readCache("de"), QByteArray(R"(["spät"])"));
}

TEST_F(TipsManagerTest, aManagerGoneBeforeItsFirstCheckAsksNothing)
{
    {
        TipsManager manager;
    }
    // The delayed check comes due after the manager is gone; it has to notice that instead of
    // using the dead object.
    firstCheck();
    EXPECT_EQ(requestsFor("de"), 0u);
}

TEST_F(TipsManagerTest, randomTipDrawsFromTheListOrFallsBackToTheFirstBuiltInTip)
{
    UserDefaults::standard()->setDouble(lastCheckKey("de"), nowUnix());
    TipsManager manager;
    manager.tips = QStringList{};
    // An empty list still yields a tip: the first built-in one in the current language.
    EXPECT_EQ(manager.randomTip(), StringTables::languageBundle("de")->localizedString("Tip_Helper"));

    manager.tips = QStringList{"a", "b", "c"};
    std::set<QString> seen;
    // With even draws, the chance that 300 rounds miss one given tip of three is (2/3)^300, about
    // 10^-53, so the test does not fail by bad luck.
    for (int i = 0; i < 300; ++i)
        seen.insert(manager.randomTip());
    EXPECT_EQ(seen, (std::set<QString>{"a", "b", "c"}));
}

} // namespace
} // namespace orvo
