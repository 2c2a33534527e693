// Which URL commands may run, and which batch-capture requests are proven to write only inside
// the allowed folder.
#include "appcore/DemoURLCommandPolicy.h"
#include "demo/DemoBatchCaptureRequest.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <variant>

namespace orvo {
namespace {

using RequestKind = DemoBatchCaptureRequestError::Kind;

// These tests give URLs or a language and output pair to a parser bound to a root folder below the
// test's data home, and compare the request it returns or the refusal it throws. SetUp fills base
// and root, which parser() and the expected paths rely on. parse() turns a thrown refusal into a
// value, so tables can check both outcomes alike. The link tests first change the folder tree on
// disk and then parse, because the answers depend on what the paths resolve to at that moment. The
// policy test stands apart and uses no files.
class DemoBatchRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(test::dataHome()));
        // Resolving links in the data home first lets the expected strings, built from base, equal
        // the resolved paths the parser returns. canonicalPath() gives an empty string when the
        // path does not exist, and an empty base would turn root into
        // /Desktop/Orvo_Demo_Screenshots at the top of the disk, hence the check that follows.
        base = QDir(test::dataHome()).canonicalPath();
        ASSERT_FALSE(base.isEmpty()) << "never work outside the test's own folder";
        root = base + QStringLiteral("/Desktop/Orvo_Demo_Screenshots");
        ASSERT_TRUE(QDir().mkpath(root));
    }
    // Each call builds a new parser from root, so a test may replace that folder on disk first and
    // the parser sees the replacement.
    DemoBatchCaptureRequestParser parser() const { return DemoBatchCaptureRequestParser(root); }

    // The request, or the refusal.
    std::variant<DemoBatchCaptureRequest, DemoBatchCaptureRequestError> parse(const QString& url) const
    {
        // Only the parser's own refusal becomes a value. Any other exception leaves the helper and
        // fails the test.
        try {
            return parser().parse(QUrl(url));
        } catch (const DemoBatchCaptureRequestError& e) {
            return e;
        }
    }

    QString base;
    QString root;
};

TEST(DemoURLCommandPolicyTest, EveryCommandNeedsExternalControl)
{
    for (const char* action : {"enable", "toggle", "scenario", "capture", "batch-capture", "batch"}) {
        EXPECT_FALSE(DemoURLCommandPolicy::isAuthorized(QStringLiteral("demo"), QString::fromLatin1(action), false)) << action;
        // The host is in capitals here and in small letters above, so the permission flag alone
        // explains the different answers.
        EXPECT_TRUE(DemoURLCommandPolicy::isAuthorized(QStringLiteral("DEMO"), QString::fromLatin1(action), true)) << action;
    }
    // With external control on, even an unknown host and action are authorized: a true answer does
    // not say that the command exists.
    EXPECT_TRUE(DemoURLCommandPolicy::isAuthorized(QStringLiteral("unknown"), QStringLiteral("x"), true));
}

TEST_F(DemoBatchRequestTest, LanguagesAndRefusalsFollowTheirTable)
{
    // The order counts, because list equality compares item by item.
    const QStringList all{QStringLiteral("zh-Hans"), QStringLiteral("en"), QStringLiteral("zh-Hant")};
    struct Case {
        const char* query;
        QStringList languages;
    };
    // Values match without regard to case, and several aliases share one language: cn gives
    // zh-Hans, TW and hk give zh-Hant. A bare "?lang" has no value and means all languages,
    // whereas "?lang=" has an empty one and is refused in the table below.
    for (const Case& c : {Case{"", all}, Case{"?lang=ALL", all}, Case{"?lang=zh", {"zh-Hans"}}, Case{"?lang=Zh-Hans", {"zh-Hans"}},
                          Case{"?lang=cn", {"zh-Hans"}}, Case{"?lang=en", {"en"}}, Case{"?lang=English", {"en"}},
                          Case{"?lang=zh-hant", {"zh-Hant"}}, Case{"?lang=TW", {"zh-Hant"}}, Case{"?lang=hk", {"zh-Hant"}},
                          Case{"?lang", all}}) {
        const auto result = parse(QStringLiteral("orvo://demo/batch") + QString::fromLatin1(c.query));
        // This must stop the test on a refusal, since std::get below would throw on the wrong
        // alternative.
        ASSERT_TRUE(std::holds_alternative<DemoBatchCaptureRequest>(result)) << c.query;
        const auto& request = std::get<DemoBatchCaptureRequest>(result);
        EXPECT_EQ(request.languages, c.languages) << c.query;
        EXPECT_EQ(request.outputDirectory, root) << "no output folder means the root itself";
        EXPECT_EQ(request.allowedRoot, root);
    }

    struct Refusal {
        QString url;
        RequestKind kind;
        // The refusal's first detail: the language, the name of the query item or the path,
        // depending on the kind.
        QString first;
    };
    // The slash is exempt from encoding. Otherwise each separator in root would become %2F, and
    // the rows meant to reach the path checks would end as encodedPathSeparator.
    const QString rootURL = QString::fromUtf8(QUrl::toPercentEncoding(root, "/"));
    // The row with both lang=fr and out=%2ftmp fixes the order of checks: it reports the encoded
    // separator in out, not the unsupported language, so separators are looked for before the
    // language is judged.
    for (const Refusal& r : {
             Refusal{QStringLiteral("orvo://demo/batch?lang="), RequestKind::invalidLanguage, QString()},
             Refusal{QStringLiteral("orvo://demo/batch?lang=fr"), RequestKind::invalidLanguage, QStringLiteral("fr")},
             Refusal{QStringLiteral("orvo://demo/batch?lang=%5c"), RequestKind::encodedPathSeparator, QStringLiteral("lang")},
             Refusal{QStringLiteral("orvo://demo/batch?outputDir=") + rootURL + QStringLiteral("%2Fsub"), RequestKind::encodedPathSeparator,
                     QStringLiteral("outputDir")},
             Refusal{QStringLiteral("orvo://demo/batch?lang=fr&out=%2ftmp"), RequestKind::encodedPathSeparator, QStringLiteral("out")},
             Refusal{QStringLiteral("orvo://demo/batch?out=relative/x"), RequestKind::outputPathMustBeAbsolute, QStringLiteral("relative/x")},
             Refusal{QStringLiteral("orvo://demo/batch?out=~/Desktop"), RequestKind::outputPathMustBeAbsolute, QStringLiteral("~/Desktop")},
             Refusal{QStringLiteral("orvo://demo/batch?out=") + rootURL + QStringLiteral("/../x"), RequestKind::outputPathTraversal,
                     root + QStringLiteral("/../x")},
             Refusal{QStringLiteral("orvo://demo/batch?out=/tmp"), RequestKind::outputOutsideAllowedRoot, QStringLiteral("/tmp")},
             // A sibling whose name only begins with the root's.
             Refusal{QStringLiteral("orvo://demo/batch?out=") + rootURL + QStringLiteral("X"), RequestKind::outputOutsideAllowedRoot,
                     root + QStringLiteral("X")},
             Refusal{QStringLiteral("http://[::1"), RequestKind::pathResolutionFailed, QStringLiteral("")},
         }) {
        const auto result = parse(r.url);
        ASSERT_TRUE(std::holds_alternative<DemoBatchCaptureRequestError>(result)) << r.url.toStdString();
        const auto& error = std::get<DemoBatchCaptureRequestError>(result);
        EXPECT_EQ(error.kind, r.kind) << r.url.toStdString();
        // For the URL that cannot be parsed only the kind is fixed; its detail is not compared.
        if (r.kind != RequestKind::pathResolutionFailed) {
            EXPECT_EQ(error.first, r.first) << r.url.toStdString();
        }
    }
    // The refused value closes the message, so an empty language leaves nothing after the colon
    // and space.
    EXPECT_EQ(std::get<DemoBatchCaptureRequestError>(parse(QStringLiteral("orvo://demo/batch?lang="))).description(),
              QStringLiteral("Unsupported demo capture language: "));

    // Given directly, a backslash is refused; a "." component passes that check.
    EXPECT_THROW(parser().parse(QStringLiteral("en"), root + QStringLiteral("\\x")), DemoBatchCaptureRequestError);
    // The "." component is dropped and the missing folder "new" is accepted, so /./new comes back
    // as /new.
    EXPECT_EQ(parser().parse(QStringLiteral("en"), root + QStringLiteral("/./new")).outputDirectory, root + QStringLiteral("/new"));
}

TEST_F(DemoBatchRequestTest, TheFirstOutputItemWinsAndAMissingFolderBelowTheRootIsNamedNotMade)
{
    const QString a = root + QStringLiteral("/a/b");
    const QString c = root + QStringLiteral("/c");
    // Both paths go into one arg() call, which fills the two places in a single pass and does not
    // search the inserted text for further markers.
    const auto first = parser().parse(QUrl(QStringLiteral("orvo://demo/batch?out=%1&outputDir=%2").arg(a, c)));
    EXPECT_EQ(first.outputDirectory, a);
    EXPECT_FALSE(QFile::exists(a)) << "the parser creates nothing";
    // With the items swapped the other path wins, so the position in the URL decides and not the
    // item's name.
    EXPECT_EQ(parser().parse(QUrl(QStringLiteral("orvo://demo/batch?outputDir=%1&out=%2").arg(c, a))).outputDirectory, c);
}

TEST_F(DemoBatchRequestTest, LinksAreResolvedBeforeTheContainmentTest)
{
    // A Desktop that is itself a link: through the link or its target alike.
    const QString target = base + QStringLiteral("/RealDesktop");
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/Orvo_Demo_Screenshots")));
    const QString linkedDesktop = base + QStringLiteral("/LinkedDesktop");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkedDesktop).constData()), 0);
    // Here the link is a parent of the capture folder, which is allowed and resolved. A link in
    // place of the capture folder itself is refused, as the last test shows.
    DemoBatchCaptureRequestParser linked(linkedDesktop + QStringLiteral("/Orvo_Demo_Screenshots"));
    const QString canonical = target + QStringLiteral("/Orvo_Demo_Screenshots");
    // With neither language nor output given, the allowed root is already the resolved path, not
    // the spelling through the link.
    EXPECT_EQ(linked.parse(std::nullopt, std::nullopt).allowedRoot, canonical);
    EXPECT_EQ(linked.parse(std::nullopt, linkedDesktop + QStringLiteral("/Orvo_Demo_Screenshots/x")).outputDirectory,
              canonical + QStringLiteral("/x"));
    EXPECT_EQ(linked.parse(std::nullopt, canonical + QStringLiteral("/x")).outputDirectory, canonical + QStringLiteral("/x"));

    // A link inside the root pointing out, and a new folder below it, are outside.
    const QString escape = root + QStringLiteral("/escape");
    ASSERT_EQ(::symlink("/tmp", QFile::encodeName(escape).constData()), 0);
    // The second path does not exist below the link, so the link has to be resolved before the
    // missing names are added. Comparing the text alone would take both paths for children of
    // root.
    for (const QString& out : {escape, escape + QStringLiteral("/new/deeper")}) {
        try {
            parser().parse(std::nullopt, out);
            ADD_FAILURE() << out.toStdString();
        } catch (const DemoBatchCaptureRequestError& e) {
            EXPECT_EQ(e.kind, RequestKind::outputOutsideAllowedRoot);
        }
    }

    // A dangling link at the end cannot be resolved.
    const QString dangling = root + QStringLiteral("/dangling");
    // A missing plain name is accepted as a folder still to be made, as a/b was above. A link
    // whose target is missing is not, because where it leads cannot be established.
    ASSERT_EQ(::symlink(QFile::encodeName(base + QStringLiteral("/nowhere")).constData(), QFile::encodeName(dangling).constData()), 0);
    try {
        parser().parse(std::nullopt, dangling);
        ADD_FAILURE();
    } catch (const DemoBatchCaptureRequestError& e) {
        EXPECT_EQ(e.kind, RequestKind::pathResolutionFailed);
        EXPECT_EQ(e.first, dangling);
        // Only the start of the message is compared; the reason after the colon is left open.
        EXPECT_TRUE(e.second.startsWith(QStringLiteral("Failed to resolve ") + dangling + QStringLiteral(": "))) << e.second.toStdString();
    }
}

// The capture folder is Orvo's: a link planted in its place would send every capture into its
// target, so the request is refused however its output is named.
TEST_F(DemoBatchRequestTest, ALinkInPlaceOfTheCaptureFolderIsRefused)
{
    const QString outside = base + QStringLiteral("/Elsewhere");
    ASSERT_TRUE(QDir().mkpath(outside));
    // The real folder has to go first, since symlink() fails when the name is already taken.
    ASSERT_TRUE(QDir(root).removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root).constData()), 0);
    // The three ways to name the output are the default, a path through the link and the link's
    // own target. Had the root been resolved through the link, all three would count as inside it.
    for (const std::optional<QString>& out : {std::optional<QString>(), std::optional<QString>(root + QStringLiteral("/x")),
                                               std::optional<QString>(outside)}) {
        try {
            parser().parse(std::nullopt, out);
            ADD_FAILURE() << out.value_or(QStringLiteral("(default)")).toStdString();
        } catch (const DemoBatchCaptureRequestError& e) {
            // Even the output outside root reports a failed resolution and not
            // outputOutsideAllowedRoot, so the root is judged before the output is compared with
            // it.
            EXPECT_EQ(e.kind, RequestKind::pathResolutionFailed);
            EXPECT_TRUE(e.second.contains(QStringLiteral("is a symbolic link"))) << e.second.toStdString();
        }
    }
}

} // namespace
} // namespace orvo
