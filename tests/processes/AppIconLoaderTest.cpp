/*
 * Tests how application icons are found, rendered, cached and announced. A request through icon()
 * answers from the cache or returns nothing and queues a load; finishPendingLoads() completes the
 * queue, after which a rendered icon is announced by notification and a repeated request hits. The
 * fixture builds a small icon theme and desktop entries in a temporary folder and reads the
 * loader's work from performance counters and a manually advanced clock. The theme tests at the
 * end need no queue: they call the name lookup and the renderer directly.
 */
#include "processes/AppIconLoader.h"

#include "platform/PerformanceDiagnostics.h"
#include "platform/DesktopEntryIndex.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "support/LogCapture.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "vocabulary/AppInfo.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {

// Returns void because ASSERT_TRUE needs a void function. A failed save ends only this helper, so
// the calling test carries on with the failure recorded.
void writePng(const QString& path, int size, QColor color)
{
    // QImage::save does not create missing folders.
    QDir().mkpath(QFileInfo(path).path());
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    // The format is named explicitly, so a path with another extension, such as legacy.xpm below,
    // still gets PNG data.
    ASSERT_TRUE(image.save(path, "PNG"));
}

// Describes three fixed-size folders, 16, 48 and 256, and one scalable folder covering 8 to 512.
// Tests place their icons at matching paths, such as 48x48/apps.
const QByteArray kHicolorIndex = "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps,48x48/apps,256x256/apps,scalable/apps\n"
                                 "[16x16/apps]\nSize=16\nContext=Applications\nType=Threshold\n"
                                 "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n"
                                 "[256x256/apps]\nSize=256\nContext=Applications\nType=Threshold\n"
                                 "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nContext=Applications\nType=Scalable\n";

// Gives each test a fresh folder, index and loader, with three entries: one whose icon exists, one
// without an Icon line and one naming an icon that is nowhere. The performance diagnostics are
// shared by the process, so they are switched on in SetUp and off again in TearDown.
class AppIconLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        data_ = dir_.path() + QStringLiteral("/share");
        writeFile(data_ + QStringLiteral("/icons/hicolor/index.theme"), kHicolorIndex);
        writePng(data_ + QStringLiteral("/icons/hicolor/48x48/apps/orvo-blue.png"), 48, Qt::blue);
        entry(QStringLiteral("org.orvo.Blue"), "Icon=orvo-blue\n");
        entry(QStringLiteral("org.orvo.NoIcon"), "");
        entry(QStringLiteral("org.orvo.MissingIcon"), "Icon=orvo-nowhere\n");
        // The loader gets the index as a raw pointer, so the index has to outlive it; the member
        // order below sees to that.
        index_ = std::make_unique<DesktopEntryIndex>(QStringList{data_ + QStringLiteral("/applications")});
        loader_ = std::make_unique<AppIconLoader>(index_.get(), QStringList{data_});
        // Collects the key of each announced icon. The key arrives in full, including a suffix
        // such as #automation, because it is the key that was requested.
        updates_ = NotificationCenter::defaultCenter().addObserver(QStringLiteral("AppIconDidUpdate"), [this](const Notification& n) {
            updated_ << n.userInfo.value(QStringLiteral("bundleId")).toString();
        });
        // Without this the counters that count() reads would not be available to the tests.
        PerformanceDiagnostics::shared().setEnabled(true);
    }

    void TearDown() override { PerformanceDiagnostics::shared().setEnabled(false); }

    void entry(const QString& id, const QByteArray& lines)
    {
        // The id serves as both file name and Name; the caller's lines are appended as they are
        // and must bring their own line breaks.
        writeFile(data_ + QStringLiteral("/applications/") + id + QStringLiteral(".desktop"),
                  "[Desktop Entry]\nType=Application\nName=" + id.toUtf8() + "\nExec=x\n" + lines);
    }

    // Returns 0 both when there is no snapshot and when the metric has not been recorded yet.
    // Tests compare against a value taken just before the step they check, so counts from earlier
    // steps do not matter.
    static std::int64_t count(const char* metric)
    {
        const auto snapshot = PerformanceDiagnostics::shared().snapshot();
        if (!snapshot)
            return 0;
        const auto it = snapshot->counters.find(QLatin1String(metric));
        return it == snapshot->counters.end() ? 0 : it->second.count;
    }

    // Members are destroyed in reverse order: the subscription goes before the list its callback
    // appends to, the loader before the index it points to, and the scheduler and folder last.
    ManualScheduler scheduler_;
    QTemporaryDir dir_;
    QString data_;
    std::unique_ptr<DesktopEntryIndex> index_;
    std::unique_ptr<AppIconLoader> loader_;
    QStringList updated_;
    Subscription updates_;
};

TEST_F(AppIconLoaderTest, AMissRendersOnceAnnouncesAndThenHits)
{
    EXPECT_FALSE(loader_->icon(QStringLiteral("org.orvo.Blue")));
    EXPECT_FALSE(loader_->icon(QStringLiteral("org.orvo.Blue"))); // already loading: no second load
    // Nothing is announced while the load is only queued; the notification comes with
    // finishPendingLoads().
    EXPECT_TRUE(updated_.isEmpty());
    loader_->finishPendingLoads();
    EXPECT_EQ(updated_, QStringList{QStringLiteral("org.orvo.Blue")});

    const auto hitsBefore = count("appIcon.cacheHit");
    const auto icon = loader_->icon(QStringLiteral("org.orvo.Blue"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(count("appIcon.cacheHit"), hitsBefore + 1);
    // The 48 pixel source is rendered at 64 by 64 pixels with a ratio of 2, which makes 32 by 32
    // points.
    EXPECT_EQ(icon->size(), QSize(64, 64));
    EXPECT_EQ(icon->devicePixelRatio(), 2.0);
    EXPECT_EQ(QColor(icon->pixel(32, 32)), QColor(Qt::blue));
    loader_->finishPendingLoads();
    // The hit queued nothing, so finishing again adds no second announcement.
    EXPECT_EQ(updated_.size(), 1);
}

TEST_F(AppIconLoaderTest, VariantKeysShareTheApplicationsIconButNotTheirEntries)
{
    // The part after # distinguishes variants of one application; the icon is looked up by what
    // stands before it.
    const QString work = QStringLiteral("org.orvo.Blue#profile:Work");
    const QString automation = QStringLiteral("org.orvo.Blue#automation");
    loader_->icon(work);
    loader_->icon(automation);
    loader_->finishPendingLoads();
    // Sorted because the test does not depend on which of the two loads finishes first.
    updated_.sort();
    EXPECT_EQ(updated_, (QStringList{automation, work}));
    const auto a = loader_->icon(work);
    const auto b = loader_->icon(automation);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_FALSE(loader_->icon(QStringLiteral("org.orvo.Blue"))); // the base key is its own entry
}

TEST_F(AppIconLoaderTest, AFailurePausesTheKeyForTenMinutesAndIsLoggedAtMostThatOften)
{
    LogCapture logs;
    // The accessor returns a const reference, hence the cast. The category's setting outlasts this
    // test, so debug output is turned off again at the end.
    const_cast<QLoggingCategory&>(log::appIconLoader()).setEnabled(QtDebugMsg, true);
    const QString key = QStringLiteral("org.orvo.MissingIcon");
    auto failures = [] { return count("appIcon.loadFailure"); };
    // Counts only the messages that contain this text for this key, so other output of the
    // category does not disturb the numbers.
    auto logged = [&] { return logs.messages(QStringLiteral("AppIconLoader")).filter(QStringLiteral("icon unavailable; retry suppressed for 10 minutes: org.orvo.MissingIcon")).size(); };
    const auto failuresBefore = failures();

    loader_->icon(key);
    loader_->finishPendingLoads();
    EXPECT_EQ(failures(), failuresBefore + 1);
    EXPECT_EQ(logged(), 1);

    // One second short of the 600 second pause: the request is answered as a negative hit and
    // starts no load.
    scheduler_.advance(599);
    const auto negativeBefore = count("appIcon.negativeCacheHit");
    EXPECT_FALSE(loader_->icon(key));
    loader_->finishPendingLoads();
    EXPECT_EQ(count("appIcon.negativeCacheHit"), negativeBefore + 1);
    EXPECT_EQ(failures(), failuresBefore + 1); // no new load

    // Now exactly 600 seconds have passed, and the boundary itself already permits a new load.
    scheduler_.advance(1);
    EXPECT_FALSE(loader_->icon(key));
    loader_->finishPendingLoads();
    EXPECT_EQ(failures(), failuresBefore + 2);
    EXPECT_EQ(logged(), 2); // 600 s after the last logged failure

    // A reload loads at once and forgets when it last logged.
    scheduler_.advance(10);
    loader_->reloadIcon(key);
    loader_->finishPendingLoads();
    EXPECT_EQ(failures(), failuresBefore + 3);
    // Only 10 seconds after the second message there is a third, which the pause would have held
    // back without the reload.
    EXPECT_EQ(logged(), 3);
    // Failures are not announced: none of the three failed loads added a key.
    EXPECT_TRUE(updated_.isEmpty());
    const_cast<QLoggingCategory&>(log::appIconLoader()).setEnabled(QtDebugMsg, false);
}

// Where no icon theme knows the application, the picture its windows carry stands in: for one no
// desktop entry names (keyed by its pid) and for one whose entry names no icon that exists. An
// icon of the theme still comes first. The picture is kept at the screen's pixels (here one a
// point), not at twice them as a theme icon is.
TEST_F(AppIconLoaderTest, TheWindowsPictureStandsInWhereNoThemeIconMatches)
{
    FakeWorkspace workspace;
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    workspace.addApp({.pid = 41, .bundleIdentifier = QStringLiteral("org.orvo.MissingIcon")});
    workspace.addApp({.pid = 42});
    workspace.addApp({.pid = 43, .bundleIdentifier = QStringLiteral("org.orvo.Blue")});
    // This process is known to the workspace but gets no picture in the loop below, so its key
    // must end without an icon.
    workspace.addApp({.pid = 44});
    for (pid_t pid : {41, 42, 43})
        workspace.windowIcons[pid] = picture;
    struct Case {
        QString key;
        std::optional<QColor> colour;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("org.orvo.MissingIcon"), QColor(Qt::green)},
        {AppInfo::unknownApplicationKey(42), QColor(Qt::green)},
        {QStringLiteral("org.orvo.Blue"), QColor(Qt::blue)},
        {AppInfo::unknownApplicationKey(44), std::nullopt},
    };
    // The first pass only queues the loads; the second reads the results once all are finished.
    for (const Case& c : cases)
        loader_->icon(c.key);
    loader_->finishPendingLoads();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const auto icon = loader_->icon(c.key);
        // Stops the test on a mismatch, which also guarantees that c.colour holds a value wherever
        // icon does and may be dereferenced below.
        ASSERT_EQ(icon.has_value(), c.colour.has_value());
        if (icon) {
            // Blue occurs only as the theme's icon in these cases, so the colour tells which
            // source was used and therefore which size to expect.
            const bool themed = *c.colour == QColor(Qt::blue);
            EXPECT_EQ(icon->size(), themed ? QSize(64, 64) : QSize(32, 32));
            EXPECT_EQ(icon->devicePixelRatio(), themed ? 2.0 : 1.0);
            // Both sources cover the same area: 64 pixels at ratio 2 and 32 pixels at ratio 1 are
            // each 32 points.
            EXPECT_EQ(icon->deviceIndependentSize(), QSizeF(AppIconLoader::targetSize, AppIconLoader::targetSize));
            EXPECT_EQ(QColor(icon->pixel(icon->width() / 2, icon->height() / 2)), *c.colour);
        }
    }
}

TEST_F(AppIconLoaderTest, APathIsTriedBeforeTheBundleIdentifier)
{
    const QString red = dir_.path() + QStringLiteral("/red.png");
    writePng(red, 16, Qt::red);
    // This entry lies outside the folder given to the index, so it can only be reached through its
    // path.
    const QString other = dir_.path() + QStringLiteral("/elsewhere/other.desktop");
    writeFile(other, "[Desktop Entry]\nType=Application\nName=Other\nIcon=" + red.toUtf8() + "\n");
    struct Case {
        const char* key;
        std::optional<QString> path;
        std::optional<QColor> color;
    };
    // The suffixes #a, #b and #c give each case its own cache entry, so each first request is a
    // miss that really uses the path.
    const std::vector<Case> cases = {
        {"org.orvo.Blue#a", other, QColor(Qt::red)},                                       // the entry at the path
        {"org.orvo.Blue#b", red, QColor(Qt::red)},                                         // an image file
        {"org.orvo.Blue#c", dir_.path() + QStringLiteral("/gone.desktop"), QColor(Qt::blue)}, // gone: by bundle id
        {"org.orvo.NoIcon", std::nullopt, std::nullopt},
        {"org.orvo.NotInstalled", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        loader_->icon(QLatin1String(c.key), c.path);
        loader_->finishPendingLoads();
        // Asked without the path: the cache goes by key alone, so this returns what the path
        // produced.
        const auto icon = loader_->icon(QLatin1String(c.key));
        ASSERT_EQ(icon.has_value(), c.color.has_value()) << c.key;
        if (icon) {
            EXPECT_EQ(QColor(icon->pixel(32, 32)), *c.color) << c.key;
        }
    }
    // Reloading drops the path.
    loader_->reloadIcon(QStringLiteral("org.orvo.Blue#a"));
    loader_->finishPendingLoads();
    // The same key showed red from the entry at the path; now it is blue, found through
    // org.orvo.Blue.
    EXPECT_EQ(QColor(loader_->icon(QStringLiteral("org.orvo.Blue#a"))->pixel(32, 32)), QColor(Qt::blue));
}

TEST_F(AppIconLoaderTest, ClearCacheForgetsEverythingButLetsQueuedLoadsFinish)
{
    loader_->icon(QStringLiteral("org.orvo.Blue"));
    loader_->finishPendingLoads();
    loader_->icon(QStringLiteral("org.orvo.MissingIcon"));
    loader_->finishPendingLoads();
    // Drops the announcement of the first load, so that the comparison below sees only what
    // follows clearCache().
    updated_.clear();

    // Queued but not finished when the cache is cleared. Its result must still be stored and
    // announced.
    loader_->icon(QStringLiteral("org.orvo.Blue#late"));
    loader_->clearCache();
    EXPECT_FALSE(loader_->icon(QStringLiteral("org.orvo.Blue"))); // gone, so loading again
    loader_->finishPendingLoads();
    updated_.sort();
    EXPECT_EQ(updated_, (QStringList{QStringLiteral("org.orvo.Blue"), QStringLiteral("org.orvo.Blue#late")}));
    EXPECT_TRUE(loader_->icon(QStringLiteral("org.orvo.Blue#late")));

    // The failure pause is forgotten too: a new load starts at once.
    const auto failures = count("appIcon.loadFailure");
    // The manual clock has not moved since the first failure, so only clearCache() can have ended
    // the pause.
    loader_->icon(QStringLiteral("org.orvo.MissingIcon"));
    loader_->finishPendingLoads();
    EXPECT_EQ(count("appIcon.loadFailure"), failures + 1);
}

TEST_F(AppIconLoaderTest, TheLeastRecentlyUsedIconsGoFirstBeyondTheCountLimit)
{
    // All keys share one picture but count as separate entries, so the cache can be filled without
    // writing more icon files.
    const auto key = [](int i) { return QStringLiteral("org.orvo.Blue#%1").arg(i); };
    // One at a time, so they are stored in this order.
    for (int i = 0; i < AppIconLoader::countLimit; ++i) {
        loader_->icon(key(i));
        loader_->finishPendingLoads();
    }
    ASSERT_TRUE(loader_->icon(key(0))); // touched: now the most recent
    // One entry beyond the limit. Key 0 was just used, so key 1 is now the least recently used and
    // has to go.
    loader_->icon(key(AppIconLoader::countLimit));
    loader_->finishPendingLoads();
    EXPECT_TRUE(loader_->icon(key(AppIconLoader::countLimit)));
    EXPECT_TRUE(loader_->icon(key(0)));
    EXPECT_FALSE(loader_->icon(key(1))); // the oldest untouched one was evicted
}

TEST(AppIconLoaderCost, FourBytesPerPixelWithAFloorOf64PerSide)
{
    EXPECT_EQ(AppIconLoader::cacheCost(QImage(64, 64, QImage::Format_ARGB32)), 16384);
    EXPECT_EQ(AppIconLoader::cacheCost(QImage(128, 128, QImage::Format_ARGB32)), 65536);
    // The width of 16 is raised to 64 while the height of 200 stays: 4 * 64 * 200 = 51200.
    EXPECT_EQ(AppIconLoader::cacheCost(QImage(16, 200, QImage::Format_ARGB32)), 4 * 64 * 200);
    // A null image has sides of 0, and both are raised to 64, so it costs 64 * 64 * 4 = 16384.
    EXPECT_EQ(AppIconLoader::cacheCost(QImage()), 16384);
}

TEST(AppIconLoaderThemes, IconNamesResolveThroughTheThemesToTheClosestSize)
{
    QTemporaryDir dir;
    const QString user = dir.path() + QStringLiteral("/user");
    const QString system = dir.path() + QStringLiteral("/system");
    writeFile(system + QStringLiteral("/icons/hicolor/index.theme"), kHicolorIndex);
    writePng(system + QStringLiteral("/icons/hicolor/16x16/apps/sized.png"), 16, Qt::red);
    writePng(system + QStringLiteral("/icons/hicolor/256x256/apps/sized.png"), 256, Qt::green);
    writePng(system + QStringLiteral("/icons/hicolor/48x48/apps/sized.png"), 48, Qt::blue);
    writeFile(system + QStringLiteral("/icons/hicolor/scalable/apps/vector.svg"),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 20\"><rect width=\"10\" height=\"20\" fill=\"#ff0000\"/></svg>");
    // The same name exists in both data folders, blue for the user and red for the system. The
    // user's folder is listed first and wins.
    writePng(user + QStringLiteral("/icons/hicolor/48x48/apps/shadowed.png"), 48, Qt::blue);
    writePng(system + QStringLiteral("/icons/hicolor/48x48/apps/shadowed.png"), 48, Qt::red);
    writePng(system + QStringLiteral("/pixmaps/legacy.xpm"), 32, Qt::gray);
    // The user's theme, set in the desktop's settings, comes before hicolor and inherits another.
    writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/gtk-3.0/settings.ini"), "[Settings]\ngtk-icon-theme-name=Mine\n");
    // Mine has no icon of its own here, so a match has to come through the theme it inherits.
    writeFile(system + QStringLiteral("/icons/Mine/index.theme"), "[Icon Theme]\nInherits=Parent\nDirectories=apps/48\n[apps/48]\nSize=48\n");
    writeFile(system + QStringLiteral("/icons/Parent/index.theme"), "[Icon Theme]\nDirectories=apps/64\n[apps/64]\nSize=64\nType=Fixed\n");
    writePng(system + QStringLiteral("/icons/Parent/apps/64/themed.png"), 64, Qt::cyan);
    // A second icon of this name in hicolor, which must lose to the one in Parent.
    writePng(system + QStringLiteral("/icons/hicolor/48x48/apps/themed.png"), 48, Qt::red);

    DesktopEntryIndex index(QStringList{user + QStringLiteral("/applications")});
    AppIconLoader loader(&index, QStringList{user, system});
    struct Case {
        QString name;
        std::optional<QString> file;
    };
    // A name may carry its extension or be an absolute path, which is returned only if the file
    // exists. A relative name that climbs out of the folder, such as ../pixmaps/legacy, finds
    // nothing although the file is there.
    const std::vector<Case> cases = {
        {QStringLiteral("sized"), system + QStringLiteral("/icons/hicolor/48x48/apps/sized.png")},
        {QStringLiteral("sized.png"), system + QStringLiteral("/icons/hicolor/48x48/apps/sized.png")},
        {QStringLiteral("vector"), system + QStringLiteral("/icons/hicolor/scalable/apps/vector.svg")},
        {QStringLiteral("shadowed"), user + QStringLiteral("/icons/hicolor/48x48/apps/shadowed.png")},
        {QStringLiteral("themed"), system + QStringLiteral("/icons/Parent/apps/64/themed.png")},
        {QStringLiteral("legacy"), system + QStringLiteral("/pixmaps/legacy.xpm")},
        {system + QStringLiteral("/pixmaps/legacy.xpm"), system + QStringLiteral("/pixmaps/legacy.xpm")},
        {system + QStringLiteral("/pixmaps/none.png"), std::nullopt},
        {QStringLiteral("../pixmaps/legacy"), std::nullopt},
        {QStringLiteral("absent"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loader.resolveIconName(c.name), c.file) << c.name.toStdString();

    // A tall vector icon keeps its shape, centred on a transparent square.
    writeFile(user + QStringLiteral("/applications/org.orvo.Vector.desktop"), "[Desktop Entry]\nType=Application\nName=V\nIcon=vector\n");
    // The entry was added after the index was built, so the index has to read its folder again.
    index.rescan();
    const auto image = loader.renderIcon(QStringLiteral("org.orvo.Vector"), std::nullopt);
    ASSERT_TRUE(image);
    // The drawing is 10 by 20. Scaled to a height of 64 it is 32 wide and covers x from 16 to 47,
    // so x = 32 is red and x = 2 is transparent.
    EXPECT_EQ(QColor::fromRgba(image->pixel(32, 32)), QColor(Qt::red));
    EXPECT_EQ(qAlpha(image->pixel(2, 32)), 0);
}

// Icon folders are read once and trusted for a moment; an icon installed, removed or left as a
// dangling link in that moment is still answered as it is on disk.
TEST(AppIconLoaderThemes, IconsAddedOrRemovedAfterALookupAreSeenAtOnce)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/share");
    const QString apps = data + QStringLiteral("/icons/hicolor/48x48/apps");
    writeFile(data + QStringLiteral("/icons/hicolor/index.theme"), kHicolorIndex);
    writePng(apps + QStringLiteral("/first.png"), 48, Qt::blue);
    DesktopEntryIndex index(QStringList{data + QStringLiteral("/applications")});
    AppIconLoader loader(&index, QStringList{data});

    EXPECT_EQ(loader.resolveIconName(QStringLiteral("first")), apps + QStringLiteral("/first.png"));
    // Both lookups come before the change on purpose: they make the loader read the folder while
    // late.png does not exist.
    EXPECT_EQ(loader.resolveIconName(QStringLiteral("late")), std::nullopt);
    writePng(apps + QStringLiteral("/late.png"), 48, Qt::red);
    EXPECT_EQ(loader.resolveIconName(QStringLiteral("late")), apps + QStringLiteral("/late.png"));
    writePng(data + QStringLiteral("/pixmaps/late.png"), 48, Qt::red);
    ASSERT_TRUE(QFile::remove(apps + QStringLiteral("/late.png")));
    // With the theme's copy removed, the lookup falls through to pixmaps instead of returning the
    // path it gave before.
    EXPECT_EQ(loader.resolveIconName(QStringLiteral("late")), data + QStringLiteral("/pixmaps/late.png"));
    // The link's name is in the folder, but its target was never created, so finding the name
    // alone is not enough.
    ASSERT_TRUE(QFile::link(apps + QStringLiteral("/nowhere.png"), apps + QStringLiteral("/dangling.png")));
    EXPECT_EQ(loader.resolveIconName(QStringLiteral("dangling")), std::nullopt);
}

} // namespace
