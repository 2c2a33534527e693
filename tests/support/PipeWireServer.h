#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvo::test {

// Sets (or, with nullptr, unsets) the variables that name the PipeWire server, and restores them
// when it goes, so that nothing in a test reaches the user's own server.
class PipeWireServerVariables {
public:
    PipeWireServerVariables(const char* remote, const char* pipeWireRuntime, const char* xdgRuntime);
    ~PipeWireServerVariables();
    PipeWireServerVariables(const PipeWireServerVariables&) = delete;
    PipeWireServerVariables& operator=(const PipeWireServerVariables&) = delete;

    // One more variable, restored with the others.
    void set(const char* name, const char* value);

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// A private PipeWire server for one test, on a socket in a private runtime folder: the native
// protocol, a dummy driver and what video nodes need, no session manager, no devices. While the
// object lives PIPEWIRE_RUNTIME_DIR and XDG_RUNTIME_DIR name that folder (PIPEWIRE_REMOTE is
// unset), so nothing in the test reaches the user's own server.
class PrivatePipeWireServer {
public:
    ~PrivatePipeWireServer();
    PrivatePipeWireServer(const PrivatePipeWireServer&) = delete;
    PrivatePipeWireServer& operator=(const PrivatePipeWireServer&) = delete;

    bool isReady() const { return error_.isEmpty(); }
    // PipeWire or its tools are not installed: the test should skip rather than fail.
    bool isUnavailable() const { return unavailable_; }
    const QString& error() const { return error_; }

    // A test-pattern video source (media class "Video/Source") that stays after pw-cli ends.
    bool createCamera(const QString& name);
    // Links a node's output port to another's input port, as a session manager would.
    bool link(const QString& outputPort, const QString& inputPort);

    // Kills the server at once, as a crash would.
    void kill();
    // Starts it again on the same socket and waits until it answers.
    bool restart();

private:
    friend std::unique_ptr<PrivatePipeWireServer> startPrivatePipeWireServer(bool sound);
    PrivatePipeWireServer() = default;
    bool launch();
    bool launchPulse();
    bool runTool(const QString& program, const QStringList& arguments);

    QString directory_;
    QString runtime_;
    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QProcess> pulse_;
    QString error_;
    bool unavailable_ = false;
    QProcessEnvironment toolEnvironment_;
    std::unique_ptr<PipeWireServerVariables> variables_;
};

// Starts the server and waits (at most about 20 s) until its socket accepts connections.
//
// With `sound`, the server is a desktop's sound server: a null output "orvo_null_sink" (ports
// "orvo_null_sink:playback_FL", "…_FR") and a null input "orvo_null_source" (ports
// "orvo_null_source:capture_FL", "…_FR") as the defaults, and PipeWire's pulse server
// (pipewire-pulse) beside it, which PULSE_SERVER names while the object lives. There is no
// session manager: the test links streams itself. Unavailable when pipewire-pulse is missing.
std::unique_ptr<PrivatePipeWireServer> startPrivatePipeWireServer(bool sound = false);

// The test client of tests/support/pipewire_client (its modes are described there).
QString pipeWireTestClient();

// The video consumer of tests/support/pipewire_client on the private server, killed when the object goes.
class PipeWireTestViewer {
public:
    ~PipeWireTestViewer();
    bool isReady() const { return ready_; }
    const QString& error() const { return error_; }

private:
    friend std::unique_ptr<PipeWireTestViewer> startPipeWireTestViewer(const QString&);
    PipeWireTestViewer() = default;

    std::unique_ptr<QProcess> process_;
    bool ready_ = false;
    QString error_;
};

// Starts a viewer whose node (and input port "<name>:in_0") is named `name`, and waits (at most
// about 20 s) until its stream waits for a link.
std::unique_ptr<PipeWireTestViewer> startPipeWireTestViewer(const QString& name);

} // namespace orvo::test
