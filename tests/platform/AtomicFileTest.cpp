/*
 * Writes real files below the test data home and checks content, permission bits and leftovers
 * after writeFileAtomically and makePrivateDirectory. A successful write must replace the whole
 * content and set the mode asked for; a failed one must report an error and leave the old content
 * in place. The last test uses the fault seam, whose state lives outside the test, so it has to be
 * cleared at the end.
 */
#include "platform/AtomicFile.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

using namespace orvo;

namespace {

using orvo::test::modeOf;

// A missing or unreadable file also gives an empty array, so comparing with empty does not prove
// that the file exists.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(AtomicFile, WritesPrivateFileInNewPrivateFoldersAndReplacesOldContent)
{
    const QString folder = test::dataHome() + QStringLiteral("/a/b");
    const QString path = folder + QStringLiteral("/state.json");
    QString error;
    ASSERT_TRUE(writeFileAtomically(path, "first", FilePrivacy::privateToUser, &error)) << qPrintable(error);
    EXPECT_EQ(contents(path), QByteArray("first"));
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(modeOf(folder), mode_t(0700));

    ASSERT_TRUE(writeFileAtomically(path, QByteArray()));
    EXPECT_EQ(contents(path), QByteArray());
    ASSERT_TRUE(writeFileAtomically(path, QByteArray(100000, 'x')));
    EXPECT_EQ(contents(path).size(), 100000);
    // Hidden files are listed too, so a temporary file left by one of the three writes would show
    // up here.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("state.json")});
}

TEST(AtomicFile, SharedFilesAreReadableByOthers)
{
    const QString path = test::dataHome() + QStringLiteral("/shared.txt");
    ASSERT_TRUE(writeFileAtomically(path, "x", FilePrivacy::shared));
    EXPECT_EQ(modeOf(path), mode_t(0644));
    // A private rewrite narrows the mode again.
    ASSERT_TRUE(writeFileAtomically(path, "y", FilePrivacy::privateToUser));
    EXPECT_EQ(modeOf(path), mode_t(0600));
}

TEST(AtomicFile, FailureReportsAndLeavesNoTemporaryFile)
{
    const QString folder = test::dataHome() + QStringLiteral("/f");
    ASSERT_TRUE(makePrivateDirectory(folder));
    // The target is a folder: the final rename cannot replace it.
    const QString target = folder + QStringLiteral("/target");
    ASSERT_TRUE(QDir().mkdir(target));
    QString error;
    EXPECT_FALSE(writeFileAtomically(target, "data", FilePrivacy::privateToUser, &error));
    EXPECT_FALSE(error.isEmpty());
    // The target is a folder and so not in this list; anything found would be a leftover.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A parent that is a regular file cannot become a folder.
    const QString file = folder + QStringLiteral("/plain");
    ASSERT_TRUE(writeFileAtomically(file, "old"));
    error.clear();
    EXPECT_FALSE(writeFileAtomically(file + QStringLiteral("/child"), "new", FilePrivacy::privateToUser, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(contents(file), QByteArray("old"));
}

TEST(AtomicFile, MakePrivateDirectoryMakesEveryMissingFolderPrivateAndLeavesExistingOnesAlone)
{
    const QString existing = test::dataHome() + QStringLiteral("/existing");
    ASSERT_TRUE(QDir().mkpath(existing));
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0755), 0);
    // With mask 022 a plain mkdir would give 0755, so 0700 has to come from the function itself.
    // The old mask is put back before the assertion, which could leave the test early.
    const mode_t previousMask = ::umask(022);
    const bool made = makePrivateDirectory(existing + QStringLiteral("/x/y/z"));
    ::umask(previousMask);
    ASSERT_TRUE(made);
    for (const char* folder : {"/x", "/x/y", "/x/y/z"})
        EXPECT_EQ(modeOf(existing + QLatin1String(folder)), mode_t(0700)) << folder;
    EXPECT_EQ(modeOf(existing), mode_t(0755));
    EXPECT_TRUE(makePrivateDirectory(existing));
    EXPECT_EQ(modeOf(existing), mode_t(0755));

    // A file in the way is no folder.
    ASSERT_TRUE(writeFileAtomically(existing + QStringLiteral("/file"), "x"));
    // Cleared so that ENOTDIR can only come from the call below.
    errno = 0;
    EXPECT_FALSE(makePrivateDirectory(existing + QStringLiteral("/file/sub")));
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(AtomicFile, TheFaultSeamFailsOrDropsEveryChangeAfterTheChosenOne)
{
    const QString path = test::dataHome() + QStringLiteral("/seam/store.json");
    const auto content = [&] { return contents(path); };
    struct Clear {
        ~Clear() { fileChanges::clearFault(); }
    } clear;

    // One change may still land. The first write uses it up, the second is dropped but counted,
    // hence counted() is 2: a whole write counts as one change.
    fileChanges::injectFault(fileChanges::Fault::stop, 1);
    EXPECT_TRUE(writeFileAtomically(path, "one"));
    EXPECT_FALSE(fileChanges::stopped());
    // Past the stop nothing lands, yet the writer is told it did: the process is dead already.
    EXPECT_TRUE(writeFileAtomically(path, "two"));
    EXPECT_TRUE(fileChanges::stopped());
    EXPECT_EQ(content(), "one");
    EXPECT_EQ(fileChanges::counted(), 2);

    // With 0 changes allowed the very next write fails, and unlike after a stop the writer is told
    // so.
    fileChanges::injectFault(fileChanges::Fault::fail, 0);
    QString error;
    EXPECT_FALSE(writeFileAtomically(path, "three", FilePrivacy::privateToUser, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(content(), "one");

    fileChanges::clearFault();
    EXPECT_TRUE(writeFileAtomically(path, "four"));
    EXPECT_EQ(content(), "four");
}
