/*
 * Tests how a program's arguments are turned into a variant: a named profile, automation, or
 * nothing for the default instance. Rules from a JSON document are tried first, then the built-in
 * detection, and profiles come before automation. The rule list is static state, loaded on first
 * use from the cache file or else the shipped document, and replaced by applyDownloadedRules().
 * The fixture therefore resets that state around each test, and a test that wants its own document
 * installs it before the first classification.
 */
#include "processes/AppVariantClassifier.h"

#include "platform/Paths.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvo;
using Result = AppVariantClassifier::ClassificationResult;
using Tag = AppVariantClassifier::VariantTag;

namespace orvo {
// GoogleTest finds PrintTo through the namespace of the printed type, so this has to stand in orvo
// and not in the unnamed namespace below. It makes failed comparisons readable.
void PrintTo(const AppVariantClassifier::ClassificationResult& r, std::ostream* os)
{
    *os << qPrintable(r.tag.description() + QLatin1Char(' ') + r.displaySuffix + QLatin1Char(' ') + r.bundleSuffix);
}
} // namespace orvo

namespace {

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using test::writeFile;

// A document with one rule for "com.example." that reads a profile from "<flag>=...".
QByteArray ruleDocument(const char* flag)
{
    // The flag is pasted into the JSON without escaping, so it must contain no quotes or
    // backslashes. With --a= the strategy's value becomes "--a=".
    return QByteArray(R"({"version":1,"rules":[{"bundleIdPrefixes":["com.example."],"strategies":[{"type":"flagPrefix","value":")") +
           flag + R"("}]}]})";
}

// The expected display suffix follows from the name, but the key suffix is passed separately
// because it is sanitised: Work Profile shows as (Work Profile) and has the key
// profile:Work_Profile.
Result profile(const QString& name, const QString& bundleSuffix)
{
    return Result{Tag::profile(name), QLatin1Char('(') + name + QLatin1Char(')'), bundleSuffix};
}

Result automation() { return Result{Tag::automation(), QStringLiteral("(Automation)"), QStringLiteral("automation")}; }

// The classifier keeps its rules and resource path in static state, so they are reset before each
// test and again afterwards, when other suites may follow.
class AppVariantClassifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppVariantClassifier::resetForTesting();
        // No value here means the shipped document, unlike useResource(std::nullopt), which
        // installs no document at all. ShippedRulesCoverTheVariantCapableApplications relies on
        // this.
        AppVariantClassifier::setResourcePathForTesting(std::nullopt);
    }
    void TearDown() override
    {
        AppVariantClassifier::resetForTesting();
        AppVariantClassifier::setResourcePathForTesting(std::nullopt);
    }

    // Installs a shipped document of our own (or none at all) for the next first use.
    void useResource(const std::optional<QByteArray>& bytes)
    {
        if (!bytes) {
            AppVariantClassifier::setResourcePathForTesting(QString());
            return;
        }
        // Changing the path has no effect on rules already loaded; a test that switches documents
        // midway has to call resetForTesting() first, as classifyFresh does below.
        const QString path = orvo::test::dataHome() + QStringLiteral("/resource/AppVariants.json");
        writeFile(path, *bytes);
        AppVariantClassifier::setResourcePathForTesting(path);
    }
};

// An expected value of nothing means the default instance, not an error.
struct Case {
    const char* label;
    QStringList arguments;
    std::optional<QString> appName;
    std::optional<Result> expected;
};

TEST_F(AppVariantClassifierTest, BuiltInDetectionTable)
{
    // With no rules installed, each result below comes from the built-in detection alone.
    useResource(std::nullopt);
    const QString app = QStringLiteral("Example Browser");
    // A candidate is reduced to its last path component, and a default name is passed over:
    // --user-data-dir=/tmp/x/Default gives nothing, so the search goes on to --profile work. The
    // key is then sanitised: for ..x:y*z- the colon and star become underscores and the dots and
    // dash at the ends go, leaving x_y_z, while the display name stays as it was. If no character
    // survives, as with !!!, the key is variant.
    const std::vector<Case> cases{
        {"no arguments", {}, app, std::nullopt},
        {"nothing of note", {"--no-first-run", "--flag=value"}, app, std::nullopt},
        {"joined user-data-dir",
         {"--user-data-dir=/Users/me/Library/Application Support/Example Browser/Profile 3"},
         app,
         profile("Profile 3", "profile:Profile_3")},
        {"separate user-data-dir", {"--user-data-dir", "/home/me/.config/chrome-work/"}, app,
         profile("chrome-work", "profile:chrome-work")},
        {"default folder passed over, later argument used", {"--user-data-dir=/tmp/x/Default", "--profile", "work"}, app,
         profile("work", "profile:work")},
        {"-P with a plain name", {"-P", "Research"}, app, profile("Research", "profile:Research")},
        {"-p followed by a flag", {"-p", "-foreground"}, app, std::nullopt},
        {"--profile with a path", {"--profile", "/home/me/profiles/Work"}, app, profile("Work", "profile:Work")},
        {"--profile default-release", {"--profile", "default-release"}, app, std::nullopt},
        {"idea config path", {"-Didea.config.path=/home/me/.config/Idea2"}, app, profile("Idea2", "profile:Idea2")},
        {"path under a profiles folder behind =", {"dir=/Users/me/Profiles/Work"}, app, profile("Work", "profile:Work")},
        {"such a path behind a flag is left to the rules", {"--data=/Users/me/Profiles/Work"}, app, std::nullopt},
        {"container folder is no profile", {"dir=/Users/me/Profiles/User Data"}, app, std::nullopt},
        {"system folder is no profile", {"--x", "/usr/", "/tmp"}, app, std::nullopt},
        {"first program path dropped, later plain path used", {"/opt/example/browser", "/srv/sites/Alpha"}, app,
         profile("Alpha", "profile:Alpha")},
        // Names are normalised for display and sanitised for the key.
        {"blanks collapse", {"--profile", "Work  Profile "}, app, profile("Work Profile", "profile:Work_Profile")},
        {"brackets trimmed", {"--profile", "(Side)"}, app, profile("Side", "profile:Side")},
        {"brackets only", {"--profile", "()"}, app, std::nullopt},
        {"blanks only", {"--profile", " \t "}, app, std::nullopt},
        {"nothing kept", {"--profile", "!!!"}, app, profile("!!!", "profile:variant")},
        {"punctuation replaced, ends trimmed", {"--profile", "..x:y*z-"}, app, profile("..x:y*z-", "profile:x_y_z")},
        {"non-Latin letters kept", {"--profile", QStringLiteral(u"仕事 1")}, app,
         profile(QStringLiteral(u"仕事 1"), QStringLiteral(u"profile:仕事_1"))},
        {"combining marks kept", {"--profile", QStringLiteral(u"Cafe\u0301")}, app,
         profile(QStringLiteral(u"Cafe\u0301"), QStringLiteral(u"profile:Cafe\u0301"))},
        // Automation, and profiles before automation.
        {"headless", {"--headless"}, app, automation()},
        {"remote debugging", {"--remote-debugging-port=9222"}, app, automation()},
        {"webdriver", {"--test-type=webdriver"}, app, automation()},
        {"agent profile marker", {"--x=antigravity-browser-profile"}, app, automation()},
        {"profile wins over automation", {"--headless", "--user-data-dir=/tmp/p/Scraper"}, app,
         profile("Scraper", "profile:Scraper")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // This bundle id matters only to rules, and there are none here; the application name is
        // what the candidates are compared with.
        EXPECT_EQ(AppVariantClassifier::classify(QStringLiteral("com.example.other"), c.arguments, c.appName), c.expected);
    }
}

TEST_F(AppVariantClassifierTest, NamesCloseToTheApplicationNameAreDefault)
{
    useResource(std::nullopt);
    // A name also counts as default when it contains the application name or is contained in it
    // and their lengths differ by at most 4. Editor Wor has 10 characters against 6 in Editor, a
    // difference of 4, so it is default; Editor Work has 11, a difference of 5, and is a profile.
    // Chrome against Google Chrome differs by 7, so that case depends on the leading program path
    // being dropped, not on closeness.
    const std::vector<Case> cases{
        {"equal, other case", {"--profile", "example browser"}, QStringLiteral("Example Browser"), std::nullopt},
        {"contained, 2 apart", {"--profile", "Editor"}, QStringLiteral("Editor 2"), std::nullopt},
        {"contains, 4 apart", {"--profile", "Editor Wor"}, QStringLiteral("Editor"), std::nullopt},
        {"contains, 5 apart", {"--profile", "Editor Work"}, QStringLiteral("Editor"),
         profile("Editor Work", "profile:Editor_Work")},
        {"application name of blanks", {"--profile", "Work"}, QStringLiteral("  "), profile("Work", "profile:Work")},
        {"no application name", {"--profile", "Editor"}, std::nullopt, profile("Editor", "profile:Editor")},
        // The program path that comes first is never a profile, whatever the program is called.
        {"macOS program path", {"/Applications/Example Browser.app/Contents/MacOS/Example Browser"},
         QStringLiteral("Example Browser"), std::nullopt},
        {"Linux program path", {"/opt/google/chrome/chrome"}, QStringLiteral("Google Chrome"), std::nullopt},
        {"relative program name", {"code", "--unity-launch"}, QStringLiteral("Visual Studio Code"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AppVariantClassifier::classify(QStringLiteral("com.example.editor"), c.arguments, c.appName), c.expected);
    }
}

TEST_F(AppVariantClassifierTest, RulesRunInOrderBeforeBuiltInDetection)
{
    // The three rules separate the steps: the first applies but finds nothing, the second has
    // three strategies in a fixed order, and the third is reached only when the second finds
    // nothing. The extra member must not disturb loading.
    useResource(R"({"version": 3, "extra": true, "rules": [
        {"name": "finds nothing", "bundleIdPrefixes": ["com.example."], "strategies": [{"type": "flagPrefix", "value": "--nothing="}]},
        {"bundleIdPrefixes": ["org.other", "com.example.br"], "strategies": [
            {"type": "followingArgument", "value": "--instance"},
            {"type": "flagPrefix", "value": "--dir="},
            {"type": "fileExtension", "value": ".proj"}]},
        {"bundleIdPrefixes": ["com.example."], "strategies": [{"type": "flagPrefix", "value": "--late="}]}
    ]})");
    // Begins with both com.example. and com.example.br, so all three rules apply to it.
    const QString browser = QStringLiteral("com.example.browser");
    // The arguments are passed without a leading program path; the rules look at whatever is in
    // the list.
    auto classify = [&](const QString& bundleId, QStringList args) {
        return AppVariantClassifier::classify(bundleId, args, QStringLiteral("Example Browser"));
    };

    // Strategies are tried in order, each over all arguments: the first strategy wins although a
    // later one matches an earlier argument.
    EXPECT_EQ(classify(browser, {"--dir=/x/Two", "--instance", "One"}), profile("One", "profile:One"));
    // Only the second part of "=" splits counts.
    EXPECT_EQ(classify(browser, {"--dir=/a=b/c"}), profile("a", "profile:a"));
    // A default candidate is passed over for the next argument, then the next strategy.
    EXPECT_EQ(classify(browser, {"--instance", "Default", "--instance", "-x", "/srv/Game.proj"}),
              profile("Game", "profile:Game"));
    // A rule that applies but finds nothing lets the next rule run.
    EXPECT_EQ(classify(browser, {"--late=/x/Late"}), profile("Late", "profile:Late"));
    // Prefixes are case-sensitive; built-in detection still runs.
    EXPECT_EQ(classify(QStringLiteral("com.Example.browser"), {"--dir=/x/Two"}), std::nullopt);
    // The rules do not apply to this spelling, so the name can only come from the built-in
    // --profile detection.
    EXPECT_EQ(classify(QStringLiteral("com.Example.browser"), {"--profile", "Two"}), profile("Two", "profile:Two"));
    // Rule profiles go before automation.
    EXPECT_EQ(classify(browser, {"--headless", "--late=/x/Bot"}), profile("Bot", "profile:Bot"));
}

TEST_F(AppVariantClassifierTest, RulesDocumentValidity)
{
    struct Doc {
        const char* label;
        QByteArray text;
        bool valid;
    };
    // Unknown members are ignored and name may be null, but a wrong type or a missing required
    // member anywhere refuses the document. The last text is well-formed and differs from a valid
    // one only by an ignored pad member as long as the limit, so its size alone is the reason for
    // refusal.
    const std::vector<Doc> docs{
        {"minimal", R"({"version":1,"rules":[]})", true},
        {"extra members, null name, empty strategies",
         R"({"version":2,"x":1,"rules":[{"name":null,"bundleIdPrefixes":[],"strategies":[],"y":[]}]})", true},
        {"not JSON", "version: 1", false},
        {"not an object", "[]", false},
        {"version missing", R"({"rules":[]})", false},
        {"version a string", R"({"version":"1","rules":[]})", false},
        {"version a fraction", R"({"version":1.5,"rules":[]})", false},
        {"rules missing", R"({"version":1})", false},
        {"unknown strategy type", R"({"version":1,"rules":[{"bundleIdPrefixes":["a"],"strategies":[{"type":"regex","value":"x"}]}]})", false},
        {"strategy value missing", R"({"version":1,"rules":[{"bundleIdPrefixes":["a"],"strategies":[{"type":"flagPrefix"}]}]})", false},
        {"prefix not a string", R"({"version":1,"rules":[{"bundleIdPrefixes":[1],"strategies":[]}]})", false},
        {"strategies missing", R"({"version":1,"rules":[{"bundleIdPrefixes":["a"]}]})", false},
        {"name not a string", R"({"version":1,"rules":[{"name":7,"bundleIdPrefixes":["a"],"strategies":[]}]})", false},
        {"too large", R"({"version":1,"rules":[],"pad":")" + QByteArray(AppVariantClassifier::kMaxDocumentBytes, 'x') + "\"}", false},
    };
    for (const auto& d : docs) {
        SCOPED_TRACE(d.label);
        // Decoding works on the bytes alone and is called directly, so these cases touch neither
        // the cache nor the rule list.
        if (d.valid)
            EXPECT_NO_THROW(AppVariantClassifier::decodeRulesDocument(d.text));
        else
            EXPECT_THROW(AppVariantClassifier::decodeRulesDocument(d.text), DecodingError);
    }
}

TEST_F(AppVariantClassifierTest, LoadingPrefersCacheThenResourceThenNothing)
{
    const QString cache = AppVariantClassifier::cacheFileURL();
    EXPECT_EQ(cache, paths::dataHome() + QStringLiteral("/com.brumix.Orvo/AppVariants.cache.json"));
    // The inner QFileInfo yields the folder of the cache file, and the outer one reads that
    // folder's permissions.
    EXPECT_EQ(QFileInfo(QFileInfo(cache).path()).permissions() & QFileDevice::ReadOther, 0);

    // Both flags are present in each run, so the name that comes back tells which document
    // supplied the rules.
    const QStringList args{"--cached=/x/FromCache", "--shipped=/x/FromResource"};
    // Resets first, because the documents would otherwise not be read again. The reset leaves the
    // cache file in place, which is what lets the steps below prepare it beforehand.
    auto classifyFresh = [&] {
        AppVariantClassifier::resetForTesting();
        auto r = AppVariantClassifier::classify(QStringLiteral("com.example.app"), args);
        // A null string stands for no variant found.
        return r ? r->tag.profileName() : QString();
    };

    useResource(ruleDocument("--shipped="));
    writeFile(cache, ruleDocument("--cached="));
    EXPECT_EQ(classifyFresh(), QStringLiteral("FromCache"));

    // An invalid cache gives way to the resource and stays where it is.
    const QByteArray invalid = R"({"version":1,"rules":[{"bundleIdPrefixes":["com."],"strategies":[{"type":"glob","value":"*"}]}]})";
    // The JSON is well-formed and its prefix would match, but glob is not a known strategy type,
    // so the document is refused as a whole.
    writeFile(cache, invalid);
    EXPECT_EQ(classifyFresh(), QStringLiteral("FromResource"));
    EXPECT_EQ(readFile(cache), invalid);

    // So does a cache beyond the size limit, and a link in place of the cache, even to good rules.
    writeFile(cache, ruleDocument("--cached=") + QByteArray(AppVariantClassifier::kMaxDocumentBytes, ' '));
    // The rules in this cache are good and the added blanks are legal JSON, so only the size makes
    // it unusable.
    EXPECT_EQ(classifyFresh(), QStringLiteral("FromResource"));
    const QString elsewhere = paths::dataHome() + QStringLiteral("/elsewhere.json");
    writeFile(elsewhere, ruleDocument("--cached="));
    // QFile::link does not overwrite an existing file, so the cache has to be removed before the
    // link can take its name.
    ASSERT_TRUE(QFile::remove(cache) && QFile::link(elsewhere, cache));
    EXPECT_EQ(classifyFresh(), QStringLiteral("FromResource"));

    // Without either document only the built-in detection works.
    QFile::remove(cache);
    useResource(std::nullopt);
    // Neither --cached= nor --shipped= means anything to the built-in detection.
    EXPECT_EQ(classifyFresh(), QString());
    AppVariantClassifier::resetForTesting();
    // After a reset this call itself triggers the loading; with no document it still returns a
    // list, an empty one.
    EXPECT_TRUE(AppVariantClassifier::currentRules()->empty());
    EXPECT_EQ(AppVariantClassifier::classify(QStringLiteral("com.example.app"), {"--headless"}), automation());
}

TEST_F(AppVariantClassifierTest, DocumentsAreReadOncePerLife)
{
    useResource(ruleDocument("--shipped="));
    const QStringList args{"--shipped=/x/One"};
    // This first classification loads the rules, which then stay for the rest of the test.
    EXPECT_TRUE(AppVariantClassifier::classify(QStringLiteral("com.example.app"), args));
    // A later cache file does not take effect before the next launch.
    writeFile(AppVariantClassifier::cacheFileURL(), ruleDocument("--cached="));
    // A fresh load would prefer the new cache and lose --shipped=, so this success and the miss on
    // the next line together show that nothing was read again.
    EXPECT_TRUE(AppVariantClassifier::classify(QStringLiteral("com.example.app"), args));
    EXPECT_FALSE(AppVariantClassifier::classify(QStringLiteral("com.example.app"), {"--cached=/x/Two"}));
}

TEST_F(AppVariantClassifierTest, AppliedRulesReplaceTheListAndAreCachedAsSent)
{
    useResource(ruleDocument("--shipped="));
    // The uneven spacing and the line breaks are there for the byte comparison below: a cache
    // written by encoding the parsed rules again would differ.
    const QByteArray downloaded = "{ \"version\": 1,\n  \"rules\": [{\"bundleIdPrefixes\": [\"com.example.\"], "
                                  "\"strategies\": [{\"type\": \"flagPrefix\", \"value\": \"--new=\"}]}]}\n";
    AppVariantClassifier::applyDownloadedRules(downloaded);

    // The shipped rule is gone, so the downloaded list replaces the old one and is not merged with
    // it.
    EXPECT_FALSE(AppVariantClassifier::classify(QStringLiteral("com.example.app"), {"--shipped=/x/Old"}));
    EXPECT_EQ(AppVariantClassifier::classify(QStringLiteral("com.example.app"), {"--new=/x/New"}),
              profile("New", "profile:New"));
    const QString cache = AppVariantClassifier::cacheFileURL();
    EXPECT_EQ(readFile(cache), downloaded);
    // Neither the group nor others may read the cache file.
    EXPECT_EQ(QFileInfo(cache).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // A refused document changes neither the list nor the cache.
    EXPECT_THROW(AppVariantClassifier::applyDownloadedRules(R"({"version":"2","rules":[]})"), DecodingError);
    // The refused text has a string as version. The list from the first download is still in
    // force, and the file still holds its bytes.
    EXPECT_TRUE(AppVariantClassifier::classify(QStringLiteral("com.example.app"), {"--new=/x/New"}));
    EXPECT_EQ(readFile(cache), downloaded);
}

TEST_F(AppVariantClassifierTest, ClassificationSeesOneWholeListWhileListsAreReplaced)
{
    useResource(std::nullopt);
    const QByteArray first = ruleDocument("--a=");
    const QByteArray second = ruleDocument("--b=");
    // Applied before the thread starts, because the initial list is empty and would give the
    // reader a result without a profile.
    AppVariantClassifier::applyDownloadedRules(first);

    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::thread reader([&] {
        // Each list knows just one of the two flags, so a whole list gives either Alpha or Beta.
        // An empty or half-replaced list would give something else and be counted as odd.
        const QStringList args{"--a=/x/Alpha", "--b=/x/Beta"};
        while (!stop) {
            auto r = AppVariantClassifier::classify(QStringLiteral("com.example.app"), args);
            if (!r || (r->tag.profileName() != QLatin1String("Alpha") && r->tag.profileName() != QLatin1String("Beta")))
                ++odd;
        }
    });
    // Starts with the second list, as the first is already in place, and alternates from there, so
    // each pass is a real change.
    for (int i = 0; i < 50; ++i)
        AppVariantClassifier::applyDownloadedRules(i % 2 ? first : second);
    // The reader loops until this is set, so it has to come before join(), which would otherwise
    // wait forever.
    stop = true;
    reader.join();
    EXPECT_EQ(odd, 0);
}

TEST_F(AppVariantClassifierTest, ShippedRulesCoverTheVariantCapableApplications)
{
    // A cache file would be preferred to the shipped document, and a reset does not delete it.
    QFile::remove(AppVariantClassifier::cacheFileURL());
    const auto rules = AppVariantClassifier::currentRules();
    ASSERT_FALSE(rules->empty());

    for (const char* id : {"com.google.Chrome", "com.google.Chrome.canary", "com.microsoft.edgemac", "com.brave.Browser",
                           "com.microsoft.VSCode", "com.visualstudio.code", "com.epicgames.UnrealEditor",
                           "com.apple.dt.Xcode", "com.unity3d.UnityEditor", "org.godotengine.godot", "com.sublimetext.3",
                           "com.sublimetext.4", "google-chrome", "microsoft-edge", "brave-browser", "code"}) {
        SCOPED_TRACE(id);
        const QString bundleId = QString::fromLatin1(id);
        // One matching prefix in any rule is enough. The comparison is case-sensitive, like the
        // rules themselves.
        EXPECT_TRUE(std::any_of(rules->begin(), rules->end(), [&](const VariantRuleConfig& rule) {
            return std::any_of(rule.bundleIdPrefixes.begin(), rule.bundleIdPrefixes.end(),
                               [&](const QString& p) { return bundleId.startsWith(p); });
        }));
    }

    const QString chrome = QStringLiteral("Google Chrome");
    // The blank is kept in the display name Profile 2 and becomes an underscore in the key.
    EXPECT_EQ(AppVariantClassifier::classify(QStringLiteral("google-chrome"),
                                             {"/opt/google/chrome/chrome", "--profile-directory=Profile 2"}, chrome),
              profile("Profile 2", "profile:Profile_2"));
    // The same flag with Default names the ordinary profile, so there is no variant to tell apart.
    EXPECT_EQ(AppVariantClassifier::classify(QStringLiteral("com.google.Chrome"),
                                             {"/opt/google/chrome/chrome", "--profile-directory=Default"}, chrome),
              std::nullopt);
    // The first argument is the program's own path. The project file is reduced to its last
    // component, and the extension is dropped, which leaves Shooter.
    EXPECT_EQ(AppVariantClassifier::classify(QStringLiteral("com.epicgames.UnrealEditor"),
                                             {"/opt/UnrealEditor", "/home/me/Shooter/Shooter.uproject"},
                                             QStringLiteral("Unreal Editor")),
              profile("Shooter", "profile:Shooter"));
}

TEST(VariantTagTest, DescriptionAndEquality)
{
    EXPECT_EQ(Tag::profile(QStringLiteral("Work")).description(), QStringLiteral("profile:Work"));
    EXPECT_EQ(Tag::automation().description(), QStringLiteral("automation"));
    EXPECT_EQ(Tag::profile(QStringLiteral("Work")).displaySuffix(), QStringLiteral("(Work)"));
    // Profile names are compared with case, unlike the comparison with the application name, which
    // ignores it.
    EXPECT_NE(Tag::profile(QStringLiteral("Work")), Tag::profile(QStringLiteral("work")));
    // The kind of tag counts as well as the name: a profile without a name is still not
    // automation.
    EXPECT_NE(Tag::profile(QString()), Tag::automation());
    // Equal tags must hash alike, or lookups in a QHash or QSet keyed by them would fail.
    EXPECT_EQ(qHash(Tag::profile(QStringLiteral("Work"))), qHash(Tag::profile(QStringLiteral("Work"))));
}

TEST(LastPathComponentTest, FollowsThePathStringRules)
{
    // Trailing slashes are dropped before the last component is taken, so scratch/// gives
    // scratch. A path that is only a slash stays a slash, and a doubled slash inside adds no empty
    // component.
    const std::vector<std::pair<QString, QString>> cases{
        {"/tmp/scratch.tiff", "scratch.tiff"}, {"/tmp/scratch/", "scratch"}, {"scratch///", "scratch"},
        {"/", "/"}, {"", ""}, {"plain", "plain"}, {"a//b", "b"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(AppVariantClassifier::lastPathComponent(in), out) << qPrintable(in);
}

} // namespace
