/*
 * Starts child processes and blocks until they are usable: a server once its Unix socket accepts a
 * connection, a client once it has printed a marker. Both waits poll QProcess directly, so they
 * work without a running event loop.
 */
#include "support/ServerProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <cstring>
#include <unistd.h>

namespace orvo::test {

namespace {
// Applied separately to the process starting and to the wait that follows.
constexpr int kStartMilliseconds = 20000;
}

// Makes a real connection and closes it at once, so the server sees a short-lived client. A
// missing socket file and a refused connection both give false.
bool socketAccepts(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // Copying at most one byte less than the field holds keeps the final zero of the cleared
    // address. The path has to fit in that space.
    std::strncpy(address.sun_path, encoded.constData(), sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

QString startServerProcess(std::unique_ptr<QProcess>& server, const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment, const QString& logPath, const QString& socket)
{
    server.reset();
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setStandardOutputFile(logPath, QIODevice::Append);
    process->setStandardErrorFile(logPath, QIODevice::Append);
    process->start(program, arguments);
    if (!process->waitForStarted(kStartMilliseconds))
        return QStringLiteral("%1 did not start: %2").arg(program, process->errorString());
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kStartMilliseconds) {
        // waitForFinished(0) lets QProcess notice an exit without an event loop. It returns false
        // for a process already known to have ended, hence the state check before it.
        if (process->state() == QProcess::NotRunning || process->waitForFinished(0)) {
            QFile log(logPath);
            log.open(QIODevice::ReadOnly);
            return QStringLiteral("%1 exited: %2").arg(program, QString::fromLocal8Bit(log.readAll().right(2000)));
        }
        if (socketAccepts(socket)) {
            // Handed over only now, so the caller holds either a server that accepts connections
            // or nothing.
            server = std::move(process);
            return {};
        }
        QThread::msleep(20);
    }
    process->kill();
    process->waitForFinished(10000);
    return QStringLiteral("%1 did not open its socket in time").arg(program);
}

// On false the client may still be running, and stopping it is left to the caller.
bool startClientUntil(QProcess& client, const QString& program, const QStringList& arguments, const QByteArray& marker)
{
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(program, arguments);
    if (!client.waitForStarted(kStartMilliseconds))
        return false;
    // Output is gathered across reads because the marker can arrive in pieces, such as "rea" and
    // then "dy\n".
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (!output.contains(marker) && waited.elapsed() < kStartMilliseconds) {
        if (client.state() == QProcess::NotRunning)
            break;
        client.waitForReadyRead(100);
        output += client.readAllStandardOutput();
    }
    return output.contains(marker);
}

} // namespace orvo::test
