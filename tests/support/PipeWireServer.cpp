/*
 * Runs a PipeWire server, and on request its pulse server, inside a temporary folder and points
 * the test's environment there. startPrivatePipeWireServer() checks the tools, writes the
 * configuration, switches the variables and then launches; the launch relies on the folder and
 * environment set up before it. It hands back an object even on failure, with the reason in
 * error_, which isReady() reads. Cameras, links and default devices are made by running PipeWire's
 * command line tools against the live server. Viewers are separate client processes that count as
 * ready once they report it.
 */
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
    @sound-libraries@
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
    @sound-objects@
]
)";

// What a desktop's sound server adds: audio conversion, the metadata that names the default
// devices, and a null output and input whose ports are set up without a session manager.
constexpr const char kSoundLibraries[] = "audio.convert.* = audioconvert/libspa-audioconvert";
// The node names here are repeated in launchPulse(), which makes them the defaults, so both places
// change together.
constexpr const char kSoundObjects[] = R"({ factory = metadata args = { metadata.name = default } }
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = orvo_null_sink
            media.class = Audio/Sink
            audio.position = [ FL FR ]
            object.linger = true
            adapter.auto-port-config = { mode = dsp monitor = true position = preserve }
        }
    }
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = orvo_null_source
            media.class = Audio/Source/Virtual
            audio.position = [ FL FR ]
            object.linger = true
            adapter.auto-port-config = { mode = dsp monitor = true position = preserve }
        }
    })";

// PipeWire's pulse server on a socket of the private folder ("%1").
constexpr const char kPulseConfig[] = R"(context.properties = {
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse
        args = { server.address = [ "unix:%1" ] }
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

// name is kept as a pointer, not copied, so it must outlive this object, as a string literal does.
void PipeWireServerVariables::set(const char* name, const char* value)
{
    // Saved before the change; a variable that was set but empty is kept apart from an unset one,
    // so the destructor can restore either state.
    saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
    if (value)
        qputenv(name, value);
    else
        qunsetenv(name);
}

std::unique_ptr<PrivatePipeWireServer> startPrivatePipeWireServer(bool sound)
{
    std::unique_ptr<PrivatePipeWireServer> server(new PrivatePipeWireServer);
    QStringList tools{QStringLiteral("pipewire"), QStringLiteral("pw-cli"), QStringLiteral("pw-link")};
    if (sound)
        tools << QStringLiteral("pipewire-pulse") << QStringLiteral("pw-metadata");
    // A missing tool sets error_ as well as unavailable_, so isReady() is false and the test can
    // still tell a skip from a failure.
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            server->unavailable_ = true;
            server->error_ = QStringLiteral("%1 is not installed").arg(tool);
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
    QByteArray text = kConfig;
    // Without sound both placeholders become empty, which leaves a server for video nodes alone.
    text.replace("@sound-libraries@", sound ? kSoundLibraries : "");
    text.replace("@sound-objects@", sound ? kSoundObjects : "");
    if (!config.open(QIODevice::WriteOnly) || config.write(text) < 0) {
        server->error_ = QStringLiteral("cannot write the server's configuration");
        return server;
    }
    config.close();

    const QByteArray runtime = QFile::encodeName(server->runtime_);
    // With PIPEWIRE_REMOTE unset, clients in this process look for the default socket name,
    // pipewire-0, which is the core.name in kConfig.
    server->variables_ = std::make_unique<PipeWireServerVariables>(nullptr, runtime.constData(), runtime.constData());

    // The tools and the server see the private folder alone: no session bus, no display.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), server->directory_);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), server->runtime_);
    environment.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), server->runtime_);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), server->directory_ + QStringLiteral("/config"));
    // An address that leads nowhere is given instead of none, since libdbus without one goes
    // looking for a session bus by itself.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orvo-test-bus"));
    server->toolEnvironment_ = environment;
    if (!server->launch() && server->error_.isEmpty())
        server->error_ = QStringLiteral("pipewire did not start");
    // The pulse server comes second because launchPulse() first writes metadata into the running
    // native server.
    if (sound && server->error_.isEmpty() && !server->launchPulse() && server->error_.isEmpty())
        server->error_ = QStringLiteral("pipewire-pulse did not start");
    return server;
}

// Names the default devices, prepares the socket folder and configuration, points the pulse client
// variables there and starts pipewire-pulse. It needs a server started with the sound objects,
// since pw-metadata writes to the metadata object they create; for the output the value is {
// "name": "orvo_null_sink" }. A failing step leaves its reason in error_ and skips the rest.
bool PrivatePipeWireServer::launchPulse()
{
    // The defaults a session manager would name.
    for (const auto& [key, node] : {std::pair{"default.audio.sink", "orvo_null_sink"}, std::pair{"default.audio.source", "orvo_null_source"}})
        if (!runTool(QStringLiteral("pw-metadata"), {QStringLiteral("-n"), QStringLiteral("default"), QStringLiteral("0"), QLatin1String(key),
                                                     QStringLiteral("{ \"name\": \"%1\" }").arg(QLatin1String(node)),
                                                     QStringLiteral("Spa:String:JSON")})) {
            error_ = QStringLiteral("cannot name the default devices");
            return false;
        }
    const QString socket = runtime_ + QStringLiteral("/pulse/native");
    QDir(runtime_).mkpath(QStringLiteral("pulse"));
    QFile config(directory_ + QStringLiteral("/pulse.conf"));
    if (!config.open(QIODevice::WriteOnly) || config.write(QString::fromLatin1(kPulseConfig).arg(socket).toUtf8()) < 0) {
        error_ = QStringLiteral("cannot write the pulse server's configuration");
        return false;
    }
    config.close();
    // The pulse client library's own variables, private to the test while the server lives.
    variables_->set("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + socket).constData());
    variables_->set("PULSE_COOKIE", QFile::encodeName(directory_ + QStringLiteral("/cookie")).constData());
    variables_->set("PULSE_CLIENTCONFIG", QFile::encodeName(directory_ + QStringLiteral("/client.conf")).constData());
    error_ = startServerProcess(pulse_, QStringLiteral("pipewire-pulse"), {QStringLiteral("-c"), config.fileName()}, toolEnvironment_,
                                directory_ + QStringLiteral("/pulse.log"), socket);
    return error_.isEmpty();
}

// Reuses the configuration already on disk, so restart() brings up the same server. The socket
// name must match core.name in kConfig. An empty string from startServerProcess() counts as
// success.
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
    // False here means the tool did not start or ran past the limit; kill() keeps a slow one from
    // outliving the call.
    if (!tool.waitForFinished(kToolMilliseconds)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    // Both are checked because the exit code means nothing after a crash.
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool PrivatePipeWireServer::createCamera(const QString& name)
{
    // The name goes unquoted into PipeWire's relaxed JSON, so it must be one plain word: "cam"
    // becomes node.name=cam.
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
    // Makes a second call harmless: restart() and the destructor call this without knowing whether
    // a server runs.
    if (!server_)
        return;
    server_->kill();
    server_->waitForFinished(10000);
    server_.reset();
}

// Replaces the native server alone, on the same folder and variables. Cameras, links and default
// devices lived in the killed process, so the test has to make them again.
bool PrivatePipeWireServer::restart()
{
    kill();
    error_.clear();
    return launch();
}

// The pulse server goes first, being a client of the native one. The variables are restored after
// both, and the folder goes last since sockets, logs and configuration lie in it.
PrivatePipeWireServer::~PrivatePipeWireServer()
{
    if (pulse_) {
        pulse_->kill();
        pulse_->waitForFinished(10000);
    }
    kill();
    variables_.reset();
    // An early failure leaves directory_ empty, and QDir takes an empty path for the working
    // directory, which must not be deleted.
    if (!directory_.isEmpty())
        QDir(directory_).removeRecursively();
}

QString pipeWireTestClient() { return QStringLiteral(ORVO_PIPEWIRE_TEST_CLIENT); }

// No server is passed in, so a PrivatePipeWireServer has to be alive to hold the environment in
// place. The viewer is returned even when it failed, with ready_ false and error_ filled.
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
