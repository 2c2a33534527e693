/*
 * Exercises the desktop entry code from the text of one entry up to whole application folders. The
 * first tests feed literal text to the parser and check groups, locale lookup, escapes and Exec
 * splitting. Later ones write real files into a temporary folder, load them singly, then let an
 * index scan them and answer lookups by id, path, name, window class and program. Some tests
 * change process-wide environment variables for the span of the calls under test, so tests here
 * must not run in parallel within one process. The last test checks which paths count as belonging
 * to the system.
 */
#include "platform/DesktopEntry.h"
#include "platform/DesktopEntryIndex.h"
#include "platform/RunningApplication.h"

#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvo;
using namespace orvo::test;

namespace {

// Returns void because ASSERT_TRUE needs that. A failed open therefore leaves only this helper,
// and the calling test goes on with the failure recorded. The content is flushed when f is
// destroyed, so callers can read the file as soon as this returns.
void writeFile(const QString& path, const QByteArray& content)
{
    // Creates missing parent folders too, so the first write into a folder is also what brings
    // that folder into being. The rescan test relies on this.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

TEST(DesktopEntry, MalformedLinesAreSkippedAndTheRestIsRead)
{
    // Must exist before the parse, since the parser's log message is checked through it further
    // down.
    LogCapture logs;
    const auto entry = DesktopEntry::parse("Orphan=before any group\n"
                                           "# a comment\n\n"
                                           "[Desktop Entry]\r\n"
                                           "Name = Spaced\r\n"
                                           "this line has no equals sign\n"
                                           "Bad Key=space inside the key\n"
                                           "=no key\n"
                                           "Name=second Name is ignored\n"
                                           "Exec=app\n"
                                           "[Broken group\n"
                                           "Lost=belongs to the broken group\n"
                                           "[Desktop Entry]\n"
                                           "Icon=app-icon\n"
                                           "[Other]\n"
                                           "Name=other group\n",
                                           QStringLiteral("test.desktop"));
    // The repeated [Desktop Entry] is listed once, at the place of its first header.
    EXPECT_EQ(entry.groups(), (QStringList{QStringLiteral("Desktop Entry"), QStringLiteral("Other")}));
    // Shows three rules at once: the carriage return and the spaces around the equals sign are not
    // part of the value, and the first of two equal keys wins.
    EXPECT_EQ(entry.name(QStringLiteral("C")), QStringLiteral("Spaced"));
    EXPECT_EQ(entry.exec(), QStringLiteral("app"));
    EXPECT_EQ(entry.icon(), QStringLiteral("app-icon")); // a repeated group adds to the first
    EXPECT_EQ(entry.string(QStringLiteral("Name"), QStringLiteral("Other")), QStringLiteral("other group"));
    // A broken header still ends the group before it. Were the line merely skipped, Lost would
    // land in the [Desktop Entry] group that was open until then.
    EXPECT_FALSE(entry.rawValue(QStringLiteral("Lost")).has_value());
    // Pins the exact total, so a change in what counts as malformed, such as a repeated key or a
    // line after a broken header, shows up here.
    EXPECT_EQ(entry.malformedLineCount(), 6);
    // One line for the whole file, naming it.
    const QStringList lines = logs.messages(QStringLiteral("DesktopEntry"));
    // Fatal on purpose: front() below needs a non-empty list.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().contains(QStringLiteral("test.desktop")));

    // Arbitrary bytes never crash the parser.
    QByteArray noise;
    // 7919 is odd, so i * 7919 modulo 256 runs through all 256 byte values before it repeats: 0,
    // 239, 222 and so on. The 4096 bytes are 16 such rounds, with null bytes, brackets and line
    // breaks among them.
    for (int i = 0; i < 4096; ++i)
        noise += char((i * 7919) % 256);
    EXPECT_NO_FATAL_FAILURE(DesktopEntry::parse(noise));
}

// Each row asks for the name under one locale and expects the most specific translation present.
// The encoding is dropped first, so sr_RS.UTF-8@latin finds Name[sr_RS@latin].
TEST(DesktopEntry, LocalizedKeysFollowTheLookupOrder)
{
    const auto entry = DesktopEntry::parse("[Desktop Entry]\nName=Plain\nName[de]=Deutsch\nName[de_DE]=Deutschland\n"
                                           "Name[sr@latin]=Latinica\nName[sr_RS@latin]=Srbija latinica\n");
    struct Case {
        const char* locale;
        const char* expected;
    };
    // de_AT has no entry of its own and falls back to de; sr_ME@latin falls back to sr@latin.
    // sr_RS asks for no modifier, so it must not take a @latin text and ends at the plain name.
    const std::vector<Case> cases = {
        {"de_DE.UTF-8", "Deutschland"}, {"de_AT", "Deutsch"},       {"de", "Deutsch"},
        {"sr_RS.UTF-8@latin", "Srbija latinica"}, {"sr_ME@latin", "Latinica"}, {"sr_RS", "Plain"},
        {"fr_FR", "Plain"},            {"C", "Plain"},              {"POSIX", "Plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entry.name(QLatin1String(c.locale)), QLatin1String(c.expected)) << c.locale;
}

TEST(DesktopEntry, EscapesListsAndBooleans)
{
    const auto entry = DesktopEntry::parse("[Desktop Entry]\n"
                                           "Comment=a\\sb\\tc\\nd\\\\e\\qf\n"
                                           "Categories=One;Two\\;Half;Three\\\\;\n"
                                           "OnlyShowIn=GNOME;KDE\n"
                                           "Hidden=true\nNoDisplay=1\nTerminal=yes\n");
    // The unknown escape \q is kept whole, backslash included, instead of being dropped or failing
    // the value.
    EXPECT_EQ(entry.string(QStringLiteral("Comment")), QStringLiteral("a b\tc\nd\\e\\qf"));
    // The closing semicolon ends the last item and adds no empty one. The next check shows that
    // the last item also counts without it.
    EXPECT_EQ(entry.stringList(QStringLiteral("Categories")),
              (QStringList{QStringLiteral("One"), QStringLiteral("Two;Half"), QStringLiteral("Three\\")}));
    EXPECT_EQ(entry.stringList(QStringLiteral("OnlyShowIn")), (QStringList{QStringLiteral("GNOME"), QStringLiteral("KDE")}));
    EXPECT_TRUE(entry.stringList(QStringLiteral("Missing")).isEmpty());
    EXPECT_TRUE(entry.isHidden());
    EXPECT_TRUE(entry.noDisplay());
    // The result has three states. "yes" is neither true nor false, so it gives no value, which a
    // caller can tell apart from a plain false.
    EXPECT_FALSE(entry.boolean(QStringLiteral("Terminal")).has_value());
}

// Splitting yields an argument list, or nothing at all when the line cannot be run: an open quote,
// an empty line, or a line of field codes only.
TEST(DesktopEntry, ExecSplitsQuotesAndDropsFieldCodes)
{
    struct Case {
        const char* exec;
        std::optional<QStringList> args;
    };
    // A field code standing alone vanishes with its argument, but inside a word only the code
    // goes, so --file=%f leaves "--file=". A quoted empty string stays as an empty argument, and
    // %% becomes one percent sign.
    const std::vector<Case> cases = {
        {"firefox %u", QStringList{"firefox"}},
        {"/usr/bin/code --unity-launch %F", QStringList{"/usr/bin/code", "--unity-launch"}},
        {"\"/opt/My App/run\" --name \"a \\\"quoted\\\" \\$word\" %f", QStringList{"/opt/My App/run", "--name", "a \"quoted\" $word"}},
        {"app --percent 100%% %i %c %k", QStringList{"app", "--percent", "100%"}},
        {"app --file=%f \"\"", QStringList{"app", "--file=", ""}},
        {"app   \t spaced", QStringList{"app", "spaced"}},
        {"\"unterminated", std::nullopt},
        {"%U", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopEntry::parseExec(QString::fromUtf8(c.exec)), c.args) << c.exec;

    // The program behind an env prefix; string escapes come first, then Exec quoting.
    const auto entry = DesktopEntry::parse("[Desktop Entry]\nExec=env LANG=C -u X \"/opt/a\\\\\\\\b/tool\" %U\n");
    // The file holds four backslashes. String unescaping makes them two, and Exec quoting makes
    // those one. Finding the program also means stepping over env, the assignment LANG=C, and -u
    // together with its operand X.
    EXPECT_EQ(entry.execProgram(), QStringLiteral("/opt/a\\b/tool"));
    // With nothing after the assignment there is no program to report, and env itself is not given
    // instead.
    EXPECT_FALSE(DesktopEntry::parse("[Desktop Entry]\nExec=env A=1\n").execProgram().has_value());
}

TEST(DesktopEntry, LoadReadsOnlySmallRegularFiles)
{
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small.desktop"));
    writeFile(small, "[Desktop Entry]\nName=Small\n");
    const auto loaded = DesktopEntry::load(small);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->path(), small);
    EXPECT_EQ(loaded->name(QStringLiteral("C")), QStringLiteral("Small"));

    const QString big = dir.filePath(QStringLiteral("big.desktop"));
    // The header alone is a valid entry and the padding is one long comment line, so size is the
    // only ground for refusal. The header's 25 bytes put the file that far over the limit.
    writeFile(big, "[Desktop Entry]\nName=Big\n" + QByteArray(int(DesktopEntry::kMaxFileSize), '#'));
    EXPECT_FALSE(DesktopEntry::load(big));
    EXPECT_FALSE(DesktopEntry::load(dir.filePath(QStringLiteral("missing.desktop"))));
    EXPECT_FALSE(DesktopEntry::load(dir.path())); // a folder
    const QString fifo = dir.filePath(QStringLiteral("fifo.desktop"));
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A load
    // that opened before checking the file type would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(DesktopEntry::load(fifo)); // and does not block on it
}

// Gives each test a fresh root with two application folders that do not exist until something is
// written there. Index objects are locals of the test body, so they are gone before dir_ deletes
// the tree.
class DesktopEntryIndexTest : public ::testing::Test {
protected:
    QString user() const { return dir_.path() + QStringLiteral("/user/applications"); }
    QString system() const { return dir_.path() + QStringLiteral("/system/applications"); }
    QTemporaryDir dir_;
};

// One tree holds winners, shadowed files and files that must be left out, and a single index is
// asked about all of them.
TEST_F(DesktopEntryIndexTest, EarlierFoldersWinHiddenRemovesAndSubfoldersNameIds)
{
    writeFile(user() + QStringLiteral("/org.example.Editor.desktop"), "[Desktop Entry]\nType=Application\nName=User Editor\nExec=editor\n");
    writeFile(system() + QStringLiteral("/org.example.Editor.desktop"), "[Desktop Entry]\nType=Application\nName=System Editor\nExec=editor\n");
    // Has neither Name nor Exec: Hidden=true alone is enough to take the id away from the system
    // folder's complete entry.
    writeFile(user() + QStringLiteral("/org.example.Removed.desktop"), "[Desktop Entry]\nType=Application\nHidden=true\n");
    writeFile(system() + QStringLiteral("/org.example.Removed.desktop"), "[Desktop Entry]\nType=Application\nName=Removed\nExec=removed\n");
    writeFile(system() + QStringLiteral("/kde4/konsole.desktop"), "[Desktop Entry]\nType=Application\nName=Konsole\nExec=konsole\nStartupWMClass=konsole\n");
    writeFile(system() + QStringLiteral("/link.desktop"), "[Desktop Entry]\nType=Link\nName=A Link\nURL=https://example.com\n");
    writeFile(system() + QStringLiteral("/nogroup.desktop"), "Name=No group\n");
    writeFile(system() + QStringLiteral("/readme.txt"), "[Desktop Entry]\nType=Application\nName=Not an entry\n");
    writeFile(system() + QStringLiteral("/wrapped.desktop"), "[Desktop Entry]\nType=Application\nName=Wrapped\nExec=sh -c wrapped\n");

    DesktopEntryIndex index(QStringList{user(), system()});
    const auto editor = index.entry(QStringLiteral("org.example.Editor"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->entry.name(QStringLiteral("C")), QStringLiteral("User Editor"));
    EXPECT_EQ(editor->path, user() + QStringLiteral("/org.example.Editor.desktop"));
    EXPECT_EQ(index.entryForPath(editor->path), editor);
    // The system copy lost to the user's, so it cannot be reached by its path either.
    EXPECT_FALSE(index.entryForPath(system() + QStringLiteral("/org.example.Editor.desktop")));
    EXPECT_FALSE(index.entry(QStringLiteral("org.example.Removed")));
    // The three refusals differ in cause: a type other than Application, no group header, and a
    // file name without the .desktop suffix.
    EXPECT_FALSE(index.entry(QStringLiteral("link")));
    EXPECT_FALSE(index.entry(QStringLiteral("nogroup")));
    EXPECT_FALSE(index.entry(QStringLiteral("readme")));

    // The id joins the subfolder and file name with a dash, so kde4/konsole.desktop becomes
    // kde4-konsole.
    const auto konsole = index.entry(QStringLiteral("kde4-konsole"));
    ASSERT_TRUE(konsole);
    EXPECT_EQ(index.entriesForStartupWMClass(QStringLiteral("konsole")).front(), konsole);
    // Name lookup ignores case and surrounding spaces.
    EXPECT_EQ(index.entriesForName(QStringLiteral("  KONSOLE ")).front(), konsole);
    EXPECT_EQ(index.entriesForExecutable(QStringLiteral("konsole")).front(), konsole);
    // The user's entry comes first among several for one program.
    EXPECT_EQ(index.entriesForExecutable(QStringLiteral("editor")), std::vector<DesktopEntryIndex::EntryRef>{editor});
    // For "sh -c wrapped" the shell is not the application, so the entry is not listed under sh.
    // It still counts as an entry, which makes three with the editor and Konsole.
    EXPECT_TRUE(index.entriesForExecutable(QStringLiteral("sh")).empty());
    EXPECT_EQ(index.allEntries().size(), 3u);
}

TEST_F(DesktopEntryIndexTest, EntriesKeepTheTextsOfTheProcessLanguageOnly)
{
    // A null result means the variable was unset, as opposed to set but empty. The restore below
    // depends on that difference.
    const QByteArray saved = qgetenv("LC_ALL");
    qputenv("LC_ALL", "de_AT.UTF-8");
    writeFile(user() + QStringLiteral("/org.example.Viewer.desktop"),
              "[Desktop Entry]\nType=Application\nName=Viewer\nName[de]=Betrachter\nName[fr]=Visionneuse\n"
              "Icon=viewer\nIcon[de_AT]=viewer-at\nExec=viewer\n");
    // Construction and first lookup both run under the changed locale, so the outcome does not
    // depend on which of them scans.
    DesktopEntryIndex index(QStringList{user()});
    const auto viewer = index.entry(QStringLiteral("org.example.Viewer"));
    // Restored before the first fatal check, so a failure cannot leak the German locale into later
    // tests.
    saved.isNull() ? qunsetenv("LC_ALL") : qputenv("LC_ALL", saved);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->entry.name(QStringLiteral("de_AT")), QStringLiteral("Betrachter"));
    EXPECT_EQ(viewer->entry.localeString(QStringLiteral("Icon"), QStringLiteral("de_AT")), QStringLiteral("viewer-at"));
    // Other languages were never read; their lookups find the plain text.
    EXPECT_EQ(viewer->entry.name(QStringLiteral("fr")), QStringLiteral("Viewer"));
    // Translations left out for their language are not counted as malformed lines.
    EXPECT_EQ(viewer->entry.malformedLineCount(), 0);
    // Parsed on its own, an entry keeps every language.
    EXPECT_EQ(DesktopEntry::load(viewer->path)->name(QStringLiteral("fr")), QStringLiteral("Visionneuse"));
}

TEST_F(DesktopEntryIndexTest, ScansAgainOnDemandAndWhenAWatchedFolderChanges)
{
    DesktopEntryIndex index(QStringList{user(), system()});
    EXPECT_FALSE(index.entry(QStringLiteral("org.example.New")));

    // The folder did not exist at the first scan; its parent is watched.
    writeFile(user() + QStringLiteral("/org.example.New.desktop"), "[Desktop Entry]\nType=Application\nName=New\n");
    bool seen = false;
    // Up to 100 rounds of 50 ms, about five seconds in all. Folder change signals arrive through
    // the event loop, so each round must run one; sleeping would never deliver them.
    for (int i = 0; i < 100 && !seen; ++i) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        seen = index.entry(QStringLiteral("org.example.New")) != nullptr;
    }
    EXPECT_TRUE(seen);

    // Changes inside a watched folder; and an explicit rescan sees them at once.
    writeFile(user() + QStringLiteral("/org.example.Later.desktop"), "[Desktop Entry]\nType=Application\nName=Later\n");
    // No event loop runs between this write and the lookup, so only the explicit rescan can have
    // found the new file. The same holds for the removal and invalidate() below, where the next
    // lookup scans again.
    index.rescan();
    EXPECT_TRUE(index.entry(QStringLiteral("org.example.Later")));
    QFile::remove(user() + QStringLiteral("/org.example.Later.desktop"));
    index.invalidate();
    EXPECT_FALSE(index.entry(QStringLiteral("org.example.Later")));
}

TEST(DesktopEntryIndexDefaults, FollowTheBaseDirectoryVariables)
{
    const QByteArray saved = qgetenv("XDG_DATA_DIRS");
    // Covers three rules in one value: the relative folder is dropped, the closing slash of
    // /usr/share/ is removed, and the second /opt/share is not repeated.
    qputenv("XDG_DATA_DIRS", "/opt/share:relative/share:/usr/share/:/opt/share");
    const QStringList dirs = DesktopEntryIndex::defaultApplicationDirectories();
    qputenv("XDG_DATA_DIRS", saved);
    EXPECT_EQ(dirs, (QStringList{qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications"),
                                 QStringLiteral("/opt/share/applications"), QStringLiteral("/usr/share/applications")}));
}

TEST(SystemBundlePath, SystemFoldersAndShellComponentsOfTheRunningDesktop)
{
    EXPECT_TRUE(isSystemBundlePath(QStringLiteral("/System/Library/CoreServices/Finder.app")));
    EXPECT_TRUE(isSystemBundlePath(QStringLiteral("/Library/Apple/System/Thing.app")));
    EXPECT_FALSE(isSystemBundlePath(QStringLiteral("/Library/Application Support/x.app")));
    // Entries outside the system's own folder never count, whatever they say.
    QTemporaryDir dir;
    const QString fake = dir.filePath(QStringLiteral("shell.desktop"));
    writeFile(fake, "[Desktop Entry]\nType=Application\nNoDisplay=true\nX-GNOME-AutoRestart=true\n");
    EXPECT_FALSE(isSystemBundlePath(fake));
    // The dots lead back to the root, so this names the same temporary file while starting with
    // the system folder's text. The path must be resolved before its beginning is compared.
    EXPECT_FALSE(isSystemBundlePath(QStringLiteral("/usr/share/applications/../../../") + fake));
    // Lying in the right folder is not enough: there is no such entry to read.
    EXPECT_FALSE(isSystemBundlePath(QStringLiteral("/usr/share/applications/no-such-entry.desktop")));
}

} // namespace
