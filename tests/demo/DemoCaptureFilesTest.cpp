// The capture's file side: nothing outside the allowed folder is touched, also when links are
// planted between the check and the use; the manifest's bytes; commits that clean up after
// themselves.
#include "demo/DemoCaptureFileSystem.h"
#include "demo/DemoCaptureIO.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {
namespace {

using BatchKind = DemoBatchCaptureError::Kind;

// The tests run the contained file operations, and the manifest, commit and cleanup steps built on
// them, against a real tree with two sibling folders, root and outside. Paths are validated by a
// containment made for root, and its afterValidation hook lets a test change the disk between the
// check and the use. The helpers refusal() and posixError() keep apart a path that leads out and
// an ordinary file error. Commit tests replace single functions of a DemoCaptureIO to make one
// step fail and then look at what is left on disk.
class DemoCaptureFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(test::dataHome()));
        base = QDir(test::dataHome()).canonicalPath();
        ASSERT_FALSE(base.isEmpty()) << "never work outside the test's own folder";
        root = base + QStringLiteral("/root");
        outside = base + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(QDir().mkpath(outside));
    }
    // A plain file system with no hook. Tests that need the hook build their own containment and
    // set it there.
    DemoCaptureSecureFileSystem fs() const { return DemoCaptureSecureFileSystem(DemoCapturePathContainment::forRoot(root)); }
    // The target need not exist, which is how dangling links are made. A failed assertion leaves
    // only this helper; the calling test goes on.
    static void link(const QString& target, const QString& at)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0) << at.toStdString();
    }
    // Runs the step; the containment refusal it raised, or none.
    template <typename F>
    static std::optional<DemoBatchCaptureError> refusal(F step)
    {
        // An exception of another type gives the same empty result as no exception, so an empty
        // result does not prove that the step succeeded.
        try {
            step();
        } catch (const DemoBatchCaptureError& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    template <typename F>
    static std::optional<DemoPOSIXError> posixError(F step)
    {
        // A containment refusal also ends up as an empty result here, so a value proves that the
        // failure was a POSIX one.
        try {
            step();
        } catch (const DemoPOSIXError& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    static int mode(const QString& path)
    {
        struct stat status {};
        // lstat() looks at the entry itself and does not follow a link at the last name. A failure
        // gives -1, which no permission value can equal.
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
    }

    QString base, root, outside;
};

TEST_F(DemoCaptureFilesTest, ValidationResolvesTheExistingPartAndRefusesWhatLeadsOut)
{
    const auto containment = DemoCapturePathContainment::forRoot(root);
    // Neither a nor b exists, and the path is still valid: missing names are kept below the part
    // that could be resolved.
    EXPECT_EQ(containment.validatedPath(root + QStringLiteral("/a/b"), QStringLiteral("op")), root + QStringLiteral("/a/b"));
    EXPECT_EQ(containment.relativeComponents(root + QStringLiteral("/a/b"), QStringLiteral("op")), (QStringList{"a", "b"}));
    // The root counts as inside itself and has no components below it.
    EXPECT_TRUE(containment.relativeComponents(root, QStringLiteral("op")).isEmpty());

    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/real")));
    link(root + QStringLiteral("/real"), root + QStringLiteral("/inner"));
    link(outside, root + QStringLiteral("/out"));
    EXPECT_EQ(containment.validatedPath(root + QStringLiteral("/inner/x.png"), QStringLiteral("op")), root + QStringLiteral("/real/x.png"));
    const auto refused = refusal([&] { containment.validatedPath(root + QStringLiteral("/out/x.png"), QStringLiteral("write file")); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, BatchKind::pathContainmentViolation);
    // The message shows the resolved path, outside/x.png, and not the path through the link that
    // was passed in. The operation name given to the validation appears in it word for word.
    EXPECT_EQ(refused->description(), QStringLiteral("Refused to write file demo capture path %1/x.png outside allowed root %2").arg(outside, root));

    // Through the inner link, the operation acts in its target.
    fs().write("png", root + QStringLiteral("/inner/x.png"));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/real/x.png")));
    EXPECT_TRUE(refusal([&] { fs().createDirectory(root + QStringLiteral("/out/sub")); }));
    EXPECT_FALSE(QFile::exists(outside + QStringLiteral("/sub")));
}

TEST_F(DemoCaptureFilesTest, ALinkPlantedBetweenCheckAndUseIsNeverFollowed)
{
    // The hook runs right after each validation: swap the checked folder for a link leading out.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/en")));
    auto containment = DemoCapturePathContainment::forRoot(root);
    bool swapped = false;
    containment.afterValidation = [&](const QString&, const QString&) {
        // exchange() returns the old flag and sets it, so the swap happens at the first validation
        // only and later ones leave the disk alone.
        if (std::exchange(swapped, true))
            return;
        ASSERT_TRUE(QDir(root + QStringLiteral("/en")).removeRecursively());
        link(outside, root + QStringLiteral("/en"));
    };
    // The hook is set before the file system is built from the containment, so it is in place
    // however the containment is held.
    const DemoCaptureSecureFileSystem racing(containment);
    const auto refused = refusal([&] { racing.write("png", root + QStringLiteral("/en/shot.png")); });
    ASSERT_TRUE(refused);
    // The path was valid when checked, so this refusal comes from the use itself, which must
    // notice the link and report it as a containment violation.
    EXPECT_EQ(refused->kind, BatchKind::pathContainmentViolation);
    EXPECT_TRUE(QDir(outside).isEmpty()) << "nothing written through the link";

    // The same race on the last name: a file swapped for a link before the removal.
    QFile::remove(root + QStringLiteral("/en"));
    // The name en was the planted link until the line above removed it, so a real folder is needed
    // again for the next race.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/en")));
    test::writeFile(root + QStringLiteral("/en/old.png"), "old");
    test::writeFile(outside + QStringLiteral("/victim"), "keep");
    // Without this reset the new hook would return at once, and the removal would meet an ordinary
    // file.
    swapped = false;
    containment.afterValidation = [&](const QString&, const QString&) {
        if (std::exchange(swapped, true))
            return;
        QFile::remove(root + QStringLiteral("/en/old.png"));
        link(outside + QStringLiteral("/victim"), root + QStringLiteral("/en/old.png"));
    };
    const DemoCaptureSecureFileSystem racingRemove(containment);
    // The swapped name must raise a refusal, not count as a successful removal.
    EXPECT_TRUE(refusal([&] { racingRemove.removeItem(root + QStringLiteral("/en/old.png")); }));
    EXPECT_EQ(test::readRaw(outside + QStringLiteral("/victim")), "keep");

    // And a move whose destination folder turns into a link.
    test::writeFile(root + QStringLiteral("/tmp.png"), "new");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/zh")));
    swapped = false;
    containment.afterValidation = [&](const QString&, const QString& operation) {
        // A move validates more than one path, so the operation's name picks the moment. The name
        // is tested first, and an earlier validation therefore does not use up the flag.
        if (operation != QLatin1String("move destination") || std::exchange(swapped, true))
            return;
        ASSERT_TRUE(QDir(root + QStringLiteral("/zh")).removeRecursively());
        link(outside, root + QStringLiteral("/zh"));
    };
    const DemoCaptureSecureFileSystem racingMove(containment);
    EXPECT_TRUE(refusal([&] { racingMove.moveItem(root + QStringLiteral("/tmp.png"), root + QStringLiteral("/zh/final.png")); }));
    EXPECT_FALSE(QFile::exists(outside + QStringLiteral("/final.png")));
}

TEST_F(DemoCaptureFilesTest, OperationsAnswerAsTheirContractSays)
{
    const auto files = fs();
    // Existence.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/dir")));
    test::writeFile(root + QStringLiteral("/dir/file"), "x");
    link(root + QStringLiteral("/dir/file"), root + QStringLiteral("/inside-link"));
    link(base + QStringLiteral("/nowhere"), root + QStringLiteral("/dangling"));
    link(outside, root + QStringLiteral("/outside-link"));
    // A missing parent folder is simply a false answer here, unlike in the removal below, where it
    // is an error.
    EXPECT_FALSE(files.fileExists(root + QStringLiteral("/missing/file")));
    EXPECT_FALSE(files.fileExists(root + QStringLiteral("/dir/none")));
    EXPECT_TRUE(files.fileExists(root + QStringLiteral("/dir")));
    EXPECT_TRUE(files.fileExists(root + QStringLiteral("/inside-link")));
    // The link entry is there but its target is not, so the answer is false. Its missing target
    // would lie outside root, yet this is no refusal; a link to an existing place outside is one.
    EXPECT_FALSE(files.fileExists(root + QStringLiteral("/dangling")));
    EXPECT_TRUE(refusal([&] { files.fileExists(root + QStringLiteral("/outside-link")); }));

    // Removal.
    EXPECT_NO_THROW(files.removeItem(root + QStringLiteral("/dir/none")));
    // A missing last name counts as already removed, but a missing folder on the way to it is
    // reported.
    const auto missingFolder = posixError([&] { files.removeItem(root + QStringLiteral("/gone/x")); });
    ASSERT_TRUE(missingFolder);
    EXPECT_EQ(missingFolder->path, QStringLiteral("gone")) << "the missing folder's name alone";
    // The root has no component below itself, so there is no name inside it that could be removed.
    EXPECT_TRUE(refusal([&] { files.removeItem(root); })) << "the root itself";

    // Writing never replaces, and files are private.
    files.write("one", root + QStringLiteral("/dir/new"));
    EXPECT_EQ(mode(root + QStringLiteral("/dir/new")), 0600);
    const auto exists = posixError([&] { files.write("two", root + QStringLiteral("/dir/new")); });
    ASSERT_TRUE(exists);
    // The second write fails on the taken name, and the first content stays whole.
    EXPECT_EQ(exists->code, EEXIST);
    EXPECT_EQ(test::readRaw(root + QStringLiteral("/dir/new")), "one");
    // Empty data still creates a file, which the moves below use.
    files.write({}, root + QStringLiteral("/dir/empty"));
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/dir/empty")).size(), 0);

    // Moving and replacing.
    const auto occupied = posixError([&] { files.moveItem(root + QStringLiteral("/dir/empty"), root + QStringLiteral("/dir/new")); });
    ASSERT_TRUE(occupied);
    // A move does not overwrite; taking the place of an existing file is left to replaceItem().
    EXPECT_EQ(occupied->text, QStringLiteral("Destination already exists: ") + root + QStringLiteral("/dir/new"));
    const auto noSource = posixError([&] { files.moveItem(root + QStringLiteral("/dir/nope"), root + QStringLiteral("/dir/there")); });
    ASSERT_TRUE(noSource);
    EXPECT_EQ(noSource->text, QStringLiteral("Missing path: ") + root + QStringLiteral("/dir/nope"));
    files.moveItem(root + QStringLiteral("/dir/empty"), root + QStringLiteral("/moved"));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/moved")));
    // The first argument is the file to be replaced and the second its replacement. The first must
    // exist already, so this call cannot stand in for a move.
    const auto noTarget = posixError([&] { files.replaceItem(root + QStringLiteral("/absent"), root + QStringLiteral("/moved")); });
    ASSERT_TRUE(noTarget);
    EXPECT_EQ(noTarget->text, QStringLiteral("Missing path: ") + root + QStringLiteral("/absent"));
    files.replaceItem(root + QStringLiteral("/dir/new"), root + QStringLiteral("/moved"));
    // The content "one" has given way to that of the empty file, and the replacement's old name is
    // gone.
    EXPECT_EQ(test::readRaw(root + QStringLiteral("/dir/new")), "");
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/moved")));

    // A root that does not exist yet is made, private.
    const DemoCaptureSecureFileSystem fresh(DemoCapturePathContainment::forRoot(base + QStringLiteral("/later/root")));
    // Neither "later" nor "root" exists yet; asking for a folder below them makes the whole chain.
    fresh.createDirectory(base + QStringLiteral("/later/root/en"));
    EXPECT_EQ(mode(base + QStringLiteral("/later/root")), 0700);
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/later/root/en")).isDir());
}

TEST_F(DemoCaptureFilesTest, TheManifestHasSortedKeysEscapedSlashesAndNoAbsentFields)
{
    DemoManifestData manifest;
    manifest.runID = QStringLiteral("RUN");
    manifest.appVersion = QStringLiteral("1.2");
    manifest.appBuild = QStringLiteral("7");
    manifest.startedAt = QStringLiteral("2026-12-14T01:00:00Z");
    manifest.status = QStringLiteral("in_progress");
    manifest.totalCount = 13;
    // The comparison covers every byte, including the two-space indent and the missing line break
    // at the end. Empty lists are written as [], while the unset current language and scenario
    // leave no key at all.
    EXPECT_EQ(encodeDemoManifest(manifest), QByteArray("{\n"
                                                       "  \"appBuild\": \"7\",\n"
                                                       "  \"appVersion\": \"1.2\",\n"
                                                       "  \"completedCount\": 0,\n"
                                                       "  \"failures\": [],\n"
                                                       "  \"runID\": \"RUN\",\n"
                                                       "  \"screenshots\": [],\n"
                                                       "  \"startedAt\": \"2026-12-14T01:00:00Z\",\n"
                                                       "  \"status\": \"in_progress\",\n"
                                                       "  \"totalCount\": 13\n"
                                                       "}"));
    manifest.currentLanguage = QStringLiteral("en");
    manifest.currentScenario = QStringLiteral("onboarding");
    // The values are placed by position: timestamp 5, a null window identifier, title T, width 3
    // and height 4. Reordering the fields of the type would break this silently where types agree.
    manifest.screenshots.push_back({QStringLiteral("cleanFocus"), QStringLiteral("en"), QStringLiteral("/o/en/a.png"), 5, QString(),
                                    QStringLiteral("T"), 3, 4});
    manifest.failures.push_back({QStringLiteral("onboarding"), QStringLiteral("en"), QStringLiteral("why")});
    const QByteArray bytes = encodeDemoManifest(manifest);
    // In the bytes each slash has one backslash before it; the doubled backslash belongs only to
    // the C++ literal.
    EXPECT_TRUE(bytes.contains("\"path\": \"\\/o\\/en\\/a.png\"")) << bytes.toStdString();
    EXPECT_LT(bytes.indexOf("\"currentLanguage\""), bytes.indexOf("\"currentScenario\""));
    // Within a screenshot the keys are sorted too, and the null window identifier is written as an
    // empty string instead of being left out.
    EXPECT_TRUE(bytes.contains("      \"language\": \"en\",\n      \"path\": \"\\/o\\/en\\/a.png\",\n      \"pixelHeight\": 4,\n"
                               "      \"pixelWidth\": 3,\n      \"scenario\": \"cleanFocus\",\n      \"timestamp\": 5,\n"
                               "      \"windowIdentifier\": \"\",\n      \"windowTitle\": \"T\"\n"))
        << bytes.toStdString();
    manifest.finish(false);
    // The manifest holds a recorded failure at this point, and finishing without cancellation
    // gives "failed".
    EXPECT_EQ(manifest.status, QStringLiteral("failed"));
    // Finishing also clears the current language and scenario, so neither key is written any more.
    EXPECT_FALSE(encodeDemoManifest(manifest).contains("current"));
    manifest.finish(true);
    // Cancellation wins over the recorded failure, which is still in the list.
    EXPECT_EQ(manifest.status, QStringLiteral("cancelled"));

    // Written through its temporary file: moved into place first, replaced after.
    const auto containment = DemoCapturePathContainment::forRoot(root);
    const auto io = DemoCaptureIO::contained(containment);
    // No manifest exists yet, so this call takes the move path; the second call finds one and
    // takes the replace path.
    writeDemoManifest(manifest, root, io, containment);
    manifest.status = QStringLiteral("completed");
    writeDemoManifest(manifest, root, io, containment);
    EXPECT_TRUE(test::readRaw(root + QStringLiteral("/manifest.json")).contains("\"completed\""));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/manifest.json.tmp")));
    EXPECT_EQ(mode(root + QStringLiteral("/manifest.json")), 0600);
}

TEST_F(DemoCaptureFilesTest, AFailedCommitRemovesOnlyWhatItPlaced)
{
    const auto containment = DemoCapturePathContainment::forRoot(root);
    const QString finalPath = root + QStringLiteral("/en/Orvo_cleanFocus_en.png");
    // Width and height differ, so a mix-up of the two would show in the checks below.
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);

    // The folder en does not exist yet, so the commit has to make it. The last argument is called
    // at each checkpoint and may throw to cancel; this one lets everything pass.
    const auto png = commitDemoPNG(image, finalPath, DemoCaptureIO::contained(containment), containment, [] {});
    EXPECT_EQ(png.pixelWidth, 4);
    EXPECT_EQ(png.pixelHeight, 3);
    EXPECT_EQ(QImage(finalPath).size(), QSize(4, 3));
    // Hidden entries are listed because a temporary file's name may start with a dot and would
    // otherwise go unseen.
    EXPECT_EQ(QDir(root + QStringLiteral("/en")).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";

    // Cancelled after the commit's move: the committed file goes again, the cancellation is reported.
    int checkpoints = 0;
    EXPECT_THROW(commitDemoPNG(image, root + QStringLiteral("/en/new.png"), DemoCaptureIO::contained(containment), containment,
                               [&] {
                                   // Three checkpoints pass and the fourth throws, which is the
                                   // one after the move. The number is tied to the commit's
                                   // sequence: adding or removing a checkpoint before it shifts
                                   // the moment this tests.
                                   if (++checkpoints == 4)
                                       throw DemoCancelledError();
                               }),
                 DemoCancelledError);
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/en/new.png")));

    // A write that fails before the old file was replaced leaves the old file alone.
    auto failingWrite = DemoCaptureIO::contained(containment);
    // Only the write is replaced; the other functions still work on the real folder. The final
    // path is occupied by the capture committed at the start of this test.
    failingWrite.writeData = [](const QByteArray&, const QString& path) { throw DemoPOSIXError::fromCode(ENOSPC, path, QStringLiteral("write file")); };
    try {
        commitDemoPNG(image, finalPath, failingWrite, containment, [] {});
        ADD_FAILURE();
    } catch (const DemoBatchCaptureError& e) {
        EXPECT_EQ(e.kind, BatchKind::pngPersistenceFailed);
        // The error's second detail names the commit step that failed.
        EXPECT_EQ(e.b, QStringLiteral("write"));
    }
    EXPECT_TRUE(QFile::exists(finalPath)) << "the earlier capture was not this commit's to remove";

    // A rollback that fails too: both failures, together.
    auto stuck = failingWrite;
    // Claiming that every file exists makes the rollback attempt a removal, even though the failed
    // write left nothing behind; the replaced removeItem then makes that attempt fail.
    stuck.fileExists = [](const QString&) { return true; };
    stuck.removeItem = [](const QString& path) { throw DemoPOSIXError::fromCode(EACCES, path, QStringLiteral("remove item")); };
    try {
        commitDemoPNG(image, finalPath, stuck, containment, [] {});
        ADD_FAILURE();
    } catch (const DemoBatchCombinedError& e) {
        // The write failure stays the primary error and the rollback failure is added beside it,
        // so the original cause is not lost.
        EXPECT_EQ(asBatchCaptureError(e.primary)->kind, BatchKind::pngPersistenceFailed);
        EXPECT_EQ(asBatchCaptureError(e.secondary)->kind, BatchKind::pngRollbackFailed);
    }

    // A sibling in another folder is refused before anything is written.
    auto elsewhere = DemoCaptureIO::contained(containment);
    // This path lies inside root, so the containment check alone would accept it. It is refused
    // because its folder, other, is not the final file's folder, zh.
    elsewhere.temporarySiblingPath = [&](const QString&) { return root + QStringLiteral("/other/.tmp"); };
    try {
        commitDemoPNG(image, root + QStringLiteral("/zh/x.png"), elsewhere, containment, [] {});
        ADD_FAILURE();
    } catch (const DemoBatchCaptureError& e) {
        EXPECT_EQ(e.kind, BatchKind::pngPersistenceFailed);
        EXPECT_EQ(e.b, QStringLiteral("validate temporary path"));
        EXPECT_EQ(e.c, QStringLiteral("Temporary PNG must be created beside its final destination"));
    }
    // The missing folder shows that the sibling check comes before the folder for the final file
    // is made.
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/zh")));

    // A commit into a folder that leads out is refused as such, not wrapped.
    link(outside, root + QStringLiteral("/out"));
    const auto refused = refusal([&] {
        commitDemoPNG(image, root + QStringLiteral("/out/x.png"), DemoCaptureIO::contained(containment), containment, [] {});
    });
    ASSERT_TRUE(refused);
    // The kind stays a containment violation and does not become pngPersistenceFailed, so callers
    // can tell a path that leads out from a failed write.
    EXPECT_EQ(refused->kind, BatchKind::pathContainmentViolation);
    // The third detail names the operation, which shows that the commit stopped while making the
    // folder, before any image data was written.
    EXPECT_EQ(refused->c, QStringLiteral("create PNG directory"));
    EXPECT_TRUE(QDir(outside).isEmpty());
}

TEST_F(DemoCaptureFilesTest, CleanupRemovesOnlyGeneratedNames)
{
    const QStringList generated{QStringLiteral("/manifest.json"), QStringLiteral("/manifest.json.tmp"),
                                QStringLiteral("/zh-Hans/Orvo_settingsGeneral_zh-Hans.png"), QStringLiteral("/en/Orvo_aboutWindow_en.png"),
                                QStringLiteral("/en/Orvo_activityHistory_en.png"),
                                // Left by a batch killed while it wrote.
                                QStringLiteral("/en/.Orvo_settingsAppRules_en.png.0F8E1D2C-3B4A-4C5D-8E9F-A0B1C2D3E4F5.tmp"),
                                QStringLiteral("/zh-Hans/.Orvo_aboutWindow_zh-Hans.png.00000000-0000-4000-8000-000000000000.tmp")};
    // A name must fit its folder and the requested languages. Orvo_cleanFocus_zh-Hans.png stays
    // because it lies in en, and the zh-Hant files stay because that language is not passed below.
    const QStringList kept{QStringLiteral("/notes.txt"), QStringLiteral("/en/mine.png"), QStringLiteral("/zh-Hant/Orvo_cleanFocus_zh-Hant.png"),
                           QStringLiteral("/en/Orvo_cleanFocus_zh-Hans.png"),
                           // Temporaries of names no batch of these languages makes, or not of our making.
                           QStringLiteral("/zh-Hant/.Orvo_aboutWindow_zh-Hant.png.0F8E1D2C-3B4A-4C5D-8E9F-A0B1C2D3E4F5.tmp"),
                           QStringLiteral("/en/.mine.png.0F8E1D2C-3B4A-4C5D-8E9F-A0B1C2D3E4F5.tmp"),
                           QStringLiteral("/en/.Orvo_settingsAppRules_en.png.tmp"),
                           QStringLiteral("/en/.Orvo_settingsAppRules_en.png.not-a-uuid.tmp"),
                           QStringLiteral("/en/.Orvo_settingsAppRules_en.png.0F8E1D2C-3B4A-4C5D-8E9F-A0B1C2D3E4F5.tmp.keep")};
    // Every file is made before the single cleanup call, so names to remove and names to keep lie
    // side by side in the same folders.
    for (const QString& name : generated + kept)
        test::writeFile(root + name, "x");
    const auto containment = DemoCapturePathContainment::forRoot(root);
    // The languages given here decide which folders and file names are considered.
    removeGeneratedDemoArtifacts(root, {QStringLiteral("zh-Hans"), QStringLiteral("en")}, DemoCaptureIO::contained(containment), containment);
    for (const QString& name : generated)
        EXPECT_FALSE(QFile::exists(root + name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFile::exists(root + name)) << name.toStdString();
    // Cleanup takes files only; the language folder stays, along with the files in it that are not
    // the batch's own.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/en")).isDir());
}

} // namespace
} // namespace orvo
