// Which copy of Orvo hands over to an installed one, which installed one it finds, and what
// environment it hands on.
#include "appcore/InstalledCopyHandOff.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace orvo::installedcopy {
namespace {

// Builds a mount table entry by hand, so the tests do not depend on what is mounted on the machine
// running them.
MountedVolume volume(const char* mountPath, bool diskImage = false)
{
    MountedVolume v;
    v.mountPath = QString::fromUtf8(mountPath);
    v.isDiskImage = diskImage;
    return v;
}

TEST(InstalledCopyHandOffTest, OnlyAnAppImageOrARemovableVolumeOrADiskImageCounts)
{
    // The root mount is a prefix of every absolute path, so a matching mount alone must not count.
    // The image at /srv/images/orvo lies outside the removable media folders and counts only
    // through its flag.
    const std::vector<MountedVolume> volumes{volume("/"), volume("/home"), volume("/media/ann/STICK"), volume("/srv/images/orvo", true),
                                             volume("/run/media/ann/Backup")};
    struct Case {
        const char* executable;
        const char* appImage;
        const char* appDir;
        std::optional<QString> expected;
    };
    // The last two rows are the AppImage case, where no listed volume other than the root matches.
    // With a mount folder given, that folder is the answer. With it empty, the answer falls back
    // to the folder of the executable, /tmp/.mount_OrvoAb/usr/bin.
    const Case cases[] = {
        {"/usr/bin/orvo", "", "", std::nullopt},
        {"/home/ann/build/orvo", "", "", std::nullopt},
        {"/media/ann/STICK/Orvo/orvo", "", "", QStringLiteral("/media/ann/STICK")},
        {"/run/media/ann/Backup/orvo", "", "", QStringLiteral("/run/media/ann/Backup")},
        {"/srv/images/orvo/bin/orvo", "", "", QStringLiteral("/srv/images/orvo")},
        {"/media/ann/STICKER/orvo", "", "", std::nullopt}, // a folder that only starts like the volume
        {"/tmp/.mount_OrvoAb/usr/bin/orvo", "/home/ann/Orvo.AppImage", "/tmp/.mount_OrvoAb", QStringLiteral("/tmp/.mount_OrvoAb")},
        {"/tmp/.mount_OrvoAb/usr/bin/orvo", "/home/ann/Orvo.AppImage", "", QStringLiteral("/tmp/.mount_OrvoAb/usr/bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(startedFromVolume(QString::fromUtf8(c.executable), QString::fromUtf8(c.appImage), QString::fromUtf8(c.appDir), volumes),
                  c.expected);
    }
}

TEST(InstalledCopyHandOffTest, TheInstalledCopyIsNeitherThisCopyNorAnythingOnTheVolume)
{
    const QString root = test::dataHome();
    const QString stick = root + QStringLiteral("/media/STICK");
    const QString self = stick + QStringLiteral("/orvo");
    // Creates an empty file together with its parent folders. The lambda has to return void,
    // because ASSERT_TRUE returns without a value when it fails.
    const auto make = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    make(self);
    make(root + QStringLiteral("/usr/bin/orvo"));
    make(root + QStringLiteral("/broken/orvo"));
    // QFile::link does not create missing folders, so this one has to exist first.
    QDir().mkpath(root + QStringLiteral("/links"));
    ASSERT_TRUE(QFile::link(self, root + QStringLiteral("/links/orvo"))); // leads back onto the volume
    // Decides which candidates can run. The files made above are all equally empty, so this
    // callback is all that sets /broken apart from /usr/bin.
    const auto runnable = [&](const QString& path) { return !path.startsWith(root + QStringLiteral("/broken")); };

    // Each folder before the last must be passed over for its own reason: a relative path, the
    // volume itself, a link back to this copy, a file that cannot run, and a missing folder. The
    // good folder comes last, so stopping early at one of the others would show.
    const QStringList folders{QStringLiteral("relative/bin"), stick, root + QStringLiteral("/links"), root + QStringLiteral("/broken"),
                              root + QStringLiteral("/missing"), root + QStringLiteral("/usr/bin")};
    EXPECT_EQ(findInstalledCopy(self, stick, folders, runnable), root + QStringLiteral("/usr/bin/orvo"));
    // The first five folders alone leave no candidate, and the result is empty instead of a poor
    // match.
    EXPECT_EQ(findInstalledCopy(self, stick, folders.mid(0, 5), runnable), std::nullopt);

    // The empty entry between the two colons is dropped. The folders from the path keep their
    // order and come before the two added ones.
    EXPECT_EQ(searchFolders(QStringLiteral("/opt/x/bin::/usr/bin"), QStringLiteral("/home/ann")),
              (QStringList{QStringLiteral("/opt/x/bin"), QStringLiteral("/usr/bin"), QStringLiteral("/home/ann/.local/bin"),
                           QStringLiteral("/usr/local/bin")}));
}

TEST(InstalledCopyHandOffTest, TheInstalledCopyGetsNothingOfTheVolumeInItsEnvironment)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("APPIMAGE"), QStringLiteral("/home/ann/Orvo.AppImage"));
    environment.insert(QStringLiteral("APPDIR"), QStringLiteral("/tmp/.mount_X"));
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/tmp/.mount_X/usr/bin:/usr/bin:/bin"));
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("/tmp/.mount_X/usr/lib"));
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral("/tmp/.mount_X2/plugins:/tmp/.mount_X/usr/plugins"));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/ann"));
    // Lists are filtered entry by entry: the path loses its first entry and keeps the other two.
    // An entry under /tmp/.mount_X2 stays, because it shares only the beginning of the name and
    // does not lie inside /tmp/.mount_X.
    const auto handed = environmentWithoutVolume(environment, QStringLiteral("/tmp/.mount_X"));
    // This variable goes although its value, under /home/ann, lies outside the volume. It
    // describes the copy being left.
    EXPECT_FALSE(handed.contains(QStringLiteral("APPIMAGE")));
    EXPECT_FALSE(handed.contains(QStringLiteral("APPDIR")));
    // The only entry lay on the volume, so the variable is removed altogether and not handed on
    // empty.
    EXPECT_FALSE(handed.contains(QStringLiteral("LD_LIBRARY_PATH")));
    EXPECT_EQ(handed.value(QStringLiteral("PATH")), QStringLiteral("/usr/bin:/bin"));
    EXPECT_EQ(handed.value(QStringLiteral("QT_PLUGIN_PATH")), QStringLiteral("/tmp/.mount_X2/plugins"));
    EXPECT_EQ(handed.value(QStringLiteral("HOME")), QStringLiteral("/home/ann"));
}

} // namespace
} // namespace orvo::installedcopy
