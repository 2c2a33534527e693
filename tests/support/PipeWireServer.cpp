#include "support/PipeWireServer.h"

#include "support/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace orvo::test {

namespace {

// Bounds for the server's tools, not timings under test.
constexpr int kToolMilliseconds = 20000;

// The least a server needs to host video nodes and link them: no devices, no session manager, no
// D-Bus, no real-time scheduling.
constexpr const char kConfig[] = R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
}
context.spa-libs = {
    support.* = support/libspa-support
    videotestsrc = videotestsrc/libspa-videotestsrc
    video.convert.* = videoconvert/libspa-videoconvert
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-access }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Dummy-Driver
            node.group = pipewire.dummy
            priority.driver = 20000
        }
    }
]
)";

} // namespace

PipeWireServerVariables::PipeWireServerVariables(const char* remote, const char* pipeWireRuntime, const char* xdgRuntime)
{
    set("PIPEWIRE_REMOTE", remote);
    set("PIPEWIRE_RUNTIME_DIR", pipeWireRuntime);
    set("XDG_RUNTIME_DIR", xdgRuntime);
}

PipeWireServerVariables::~PipeWireServerVariables()
{
    for (const auto& [name, value] : saved_) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
}

void PipeWireServerVariables::set(const char* name, const char* value)
{
    saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
    if (value)
        qputenv(name, value);
    else
        qunsetenv(name);
}

std::unique_ptr<PrivatePipeWireServer> startPrivatePipeWireServer()
{
    std::unique_ptr<PrivatePipeWireServer> server(new PrivatePipeWireServer);
    for (const char* tool : {"pipewire", "pw-cli", "pw-link"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            server->unavailable_ = true;
            server->error_ = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
            return server;
        }
    }
    QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/orvo-pipewire-XXXXXX"));
    directory.setAutoRemove(false);
    if (!directory.isValid()) {
        server->error_ = QStringLiteral("no private folder");
        return server;
    }
    server->directory_ = directory.path();
    server->runtime_ = server->directory_ + QStringLiteral("/run");
    QDir(server->directory_).mkpath(QStringLiteral("run"));
    QFile::setPermissions(server->runtime_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile config(server->directory_ + QStringLiteral("/server.conf"));
    if (!config.open(QIODevice::WriteOnly) || config.write(kConfig) < 0) {
        server->error_ = QStringLiteral("cannot write the server's configuration");
        return server;
    }
    config.close();

    const QByteArray runtime = QFile::encodeName(server->runtime_);
    server->variables_ = std::make_unique<PipeWireServerVariables>(nullptr, runtime.constData(), runtime.constData());

    // The tools and the server see the private folder alone: no session bus, no display.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), server->directory_);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), server->runtime_);
    environment.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), server->runtime_);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), server->directory_ + QStringLiteral("/config"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orvo-test-bus"));
    server->toolEnvironment_ = environment;
    if (!server->launch() && server->error_.isEmpty())
        server->error_ = QStringLiteral("pipewire did not start");
    return server;
}

bool PrivatePipeWireServer::launch()
{
    error_ = startServerProcess(server_, QStringLiteral("pipewire"), {QStringLiteral("-c"), directory_ + QStringLiteral("/server.conf")},
                                toolEnvironment_, directory_ + QStringLiteral("/server.log"), runtime_ + QStringLiteral("/pipewire-0"));
    return error_.isEmpty();
}

bool PrivatePipeWireServer::runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment_);
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(program, arguments);
    if (!tool.waitForFinished(kToolMilliseconds)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool PrivatePipeWireServer::createCamera(const QString& name)
{
    return runTool(QStringLiteral("pw-cli"),
                   {QStringLiteral("create-node"), QStringLiteral("spa-node-factory"),
                    QStringLiteral("{ factory.name=videotestsrc node.name=%1 media.class=Video/Source object.linger=true }").arg(name)});
}

bool PrivatePipeWireServer::link(const QString& outputPort, const QString& inputPort)
{
    return runTool(QStringLiteral("pw-link"), {outputPort, inputPort});
}

void PrivatePipeWireServer::kill()
{
    if (!server_)
        return;
    server_->kill();
    server_->waitForFinished(10000);
    server_.reset();
}

bool PrivatePipeWireServer::restart()
{
    kill();
    error_.clear();
    return launch();
}

PrivatePipeWireServer::~PrivatePipeWireServer()
{
    kill();
    variables_.reset();
    if (!directory_.isEmpty())
        QDir(directory_).removeRecursively();
}

std::unique_ptr<PipeWireTestViewer> startPipeWireTestViewer(const QString& name)
{
    std::unique_ptr<PipeWireTestViewer> viewer(new PipeWireTestViewer);
    viewer->process_ = std::make_unique<QProcess>();
    viewer->ready_ = startClientUntil(*viewer->process_, QStringLiteral(ORVO_PIPEWIRE_TEST_CLIENT), {name}, "ready\n");
    if (!viewer->ready_)
        viewer->error_ = QStringLiteral("the test viewer did not get its stream ready");
    return viewer;
}

PipeWireTestViewer::~PipeWireTestViewer()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

} // namespace orvo::test
