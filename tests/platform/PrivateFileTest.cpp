/*
 * Checks the two ways of getting at a private file: reading it whole up to a size cap, and opening
 * it for a descriptor. Both must refuse links and special files and name the path in their error.
 * The tests build one entry of each kind in a folder under the test data home and compare the
 * outcome for each. A refusal is reported as a status or as descriptor -1.
 */
#include "platform/PrivateFile.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace orvo;

namespace {

QString folder() { return test::dataHome() + QStringLiteral("/private"); }
QString at(const char* name) { return folder() + QLatin1Char('/') + QLatin1String(name); }

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(PrivateFile, ReadsOnlyARegularFileWithinTheCapAndNeverBlocks)
{
    using Status = PrivateFileRead::Status;
    ASSERT_TRUE(QDir().mkpath(folder()));
    write(at("regular"), "0123456789");
    write(at("target"), "elsewhere");
    ASSERT_TRUE(QFile::link(at("target"), at("link")));
    // Nobody writes to this fifo, so a plain blocking open for reading would hang the test;
    // getting any status back shows the read does not wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(at("folder")));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(at("socket"));
    // sun_path is a small fixed array, so a long data folder would overflow it. The strict
    // comparison also keeps room for the final zero that the cleared struct provides.
    ASSERT_LT(std::size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
    // Binding is what creates the socket entry in the folder.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* name;
        qint64 cap;
        Status status;
    };
    // The cap is inclusive: ten bytes fit a cap of 10 and are too large for 9. The special entries
    // get a cap of 100, so size cannot be the reason they are refused.
    for (const Case& c : {Case{"regular", 10, Status::ok}, Case{"regular", 9, Status::tooLarge}, Case{"missing", 10, Status::missing},
                          Case{"link", 100, Status::symlink}, Case{"fifo", 100, Status::notRegular},
                          Case{"folder", 100, Status::directory}, Case{"socket", 100, Status::notRegular}}) {
        SCOPED_TRACE(std::string(c.name) + " cap " + std::to_string(c.cap));
        const PrivateFileRead read = readPrivateFile(at(c.name), c.cap);
        EXPECT_EQ(read.status, c.status);
        // A failed read yields no bytes at all; in particular, a file over the cap is not returned
        // cut short.
        EXPECT_EQ(read.bytes, c.status == Status::ok ? QByteArray("0123456789") : QByteArray());
        EXPECT_EQ(read.error.isEmpty(), c.status == Status::ok) << qPrintable(read.error);
        if (!read.ok()) {
            EXPECT_TRUE(read.error.contains(at(c.name))) << qPrintable(read.error);
        }
    }
    ::close(sock);
}

TEST(PrivateFile, OpenCreatesOnlyARegularFileAndNeverThroughALink)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    QString error;
    int fd = openPrivateFile(at("made"), O_RDWR | O_CREAT, 0600, &error);
    ASSERT_GE(fd, 0) << qPrintable(error);
    // The flags passed in do not ask for close-on-exec, so the function has to add it to keep the
    // descriptor from child programs.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
    EXPECT_TRUE(QFileInfo(at("made")).isFile());

    // A dangling link: following it would create the file it names.
    ASSERT_TRUE(QFile::link(at("created-through-link"), at("dangling")));
    // On Linux, opening a fifo for both reading and writing succeeds at once, so the refusal has
    // to come from looking at the file type.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
    for (const char* name : {"dangling", "fifo"}) {
        SCOPED_TRACE(name);
        error.clear();
        fd = openPrivateFile(at(name), O_RDWR | O_CREAT, 0600, &error);
        EXPECT_EQ(fd, -1);
        if (fd >= 0)
            ::close(fd);
        EXPECT_TRUE(error.contains(at(name))) << qPrintable(error);
    }
    // Returning -1 is not enough, because the link's target could have been created before the
    // refusal.
    EXPECT_FALSE(QFileInfo::exists(at("created-through-link")));
}
