/*
 * Runs a private PulseAudio server and test clients as child processes. The start function makes a
 * temporary folder, points the client variables of this process at it and then launches the
 * server, so clients started later inherit the private address. A failure is kept as text in the
 * returned object instead of being thrown. The folder, socket path and variables last as long as
 * the server object, which lets the process be killed and launched again in place.
 */
#include "support/PulseServer.h"

#include "support/EventPump.h"
#include "support/ManualScheduler.h"
#include "support/ServerProcess.h"
#include "support/XDisplay.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace orvo::test {

namespace {

// Variables the client library reads, kept private to the test while the server lives.
const char* const kClientVariables[] = {"PULSE_SERVER", "PULSE_COOKIE", "PULSE_CLIENTCONFIG"};

} // namespace

// The answer is never null; callers check isUnavailable() and isReady() before using it.
std::unique_ptr<PrivatePulseServer> startPrivatePulseServer()
{
    std::unique_ptr<PrivatePulseServer> server(new PrivatePulseServer);
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) {
        server->unavailable_ = true;
        server->error_ = QStringLiteral("pulseaudio is not installed");
        return server;
    }
    QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/orvo-pulse-XXXXXX"));
    // The folder has to outlive this local object, so the server's destructor removes it instead.
    directory.setAutoRemove(false);
    if (!directory.isValid()) {
        server->error_ = QStringLiteral("no private folder");
        return server;
    }
    server->directory_ = directory.path();
    server->socket_ = server->directory_ + QStringLiteral("/native");
    QDir(server->directory_).mkpath(QStringLiteral("run"));
    QDir(server->directory_).mkpath(QStringLiteral("state"));
    QFile::setPermissions(server->directory_ + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Read before the variable is overwritten below. The flag is needed because qgetenv() gives an
    // empty value both for an unset variable and for one set to nothing.
    server->hadServer_ = qEnvironmentVariableIsSet("PULSE_SERVER");
    server->previousServer_ = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + server->socket_));
    qputenv("PULSE_COOKIE", QFile::encodeName(server->directory_ + QStringLiteral("/cookie")));
    qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(server->directory_ + QStringLiteral("/client.conf")));
    if (!server->launch() && server->error_.isEmpty())
        server->error_ = QStringLiteral("pulseaudio did not start");
    return server;
}

// --daemonize=no keeps the server a direct child, so kill() reaches it and an early exit is
// noticed. -n skips the default startup script, which leaves only the modules named here, and
// --exit-idle-time=-1 keeps the server up while no client is connected.
bool PrivatePulseServer::launch()
{
    // A clean environment: no session bus, no display, folders of its own.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), directory_);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), directory_ + QStringLiteral("/run"));
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), directory_ + QStringLiteral("/run"));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), directory_ + QStringLiteral("/state"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orvo-test-bus"));
    // The socket comes last, so a server that accepts has its devices already.
    const QStringList arguments = {
        QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
        QStringLiteral("--system=no"), QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
        QStringLiteral("--high-priority=no"), QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
        QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=") + QLatin1String(kSink),
        QStringLiteral("-L"), QStringLiteral("module-null-source source_name=") + QLatin1String(kSource),
        QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket_};
    // Replaces error_ each time, so isReady() tells how the last launch went, not whether the
    // process is alive now. After a failure server_ is empty.
    error_ = startServerProcess(server_, QStringLiteral("pulseaudio"), arguments, environment,
                                directory_ + QStringLiteral("/server.log"), socket_);
    return error_.isEmpty();
}

// Does nothing when no process is held, so it can be called repeatedly. The wait lets the process
// end before its object is destroyed.
void PrivatePulseServer::kill()
{
    if (!server_)
        return;
    server_->kill();
    server_->waitForFinished(10000);
    server_.reset();
}

bool PrivatePulseServer::restart()
{
    // The old process has to be gone before a new one takes over the same socket path and folders.
    kill();
    error_.clear();
    return launch();
}

PrivatePulseServer::~PrivatePulseServer()
{
    // The server is stopped before its folder is removed, so it no longer writes there.
    kill();
    for (const char* name : kClientVariables)
        qunsetenv(name);
    if (hadServer_)
        qputenv("PULSE_SERVER", previousServer_);
    if (!directory_.isEmpty())
        QDir(directory_).removeRecursively();
}

bool runPulseEventsUntil(ManualScheduler& scheduler, const std::function<bool()>& condition)
{
    return runEventsWithin(20, scheduler, condition);
}

std::unique_ptr<PulseTestClient> startPulseTestClient(const QStringList& arguments)
{
    std::unique_ptr<PulseTestClient> client(new PulseTestClient);
    client->process_ = std::make_unique<QProcess>();
    client->ready_ = startClientUntil(*client->process_, QStringLiteral(ORVO_PULSE_TEST_CLIENT), arguments, "ready\n");
    // Read only after the start, since a QProcess has no process id before it; it is 0 if the
    // client has already exited.
    client->pid_ = pid_t(client->process_->processId());
    if (!client->ready_)
        client->error_ = QStringLiteral("the test client did not get its stream ready");
    return client;
}

PulseTestClient::~PulseTestClient()
{
    // A client that has ended by itself, for instance after its server was killed, needs no
    // stopping.
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

} // namespace orvo::test
