#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <memory>

namespace orvo::test {

class ManualScheduler;

// A private PulseAudio server for one test: a null output (the default sink, whose monitor is
// "<sink>.monitor") and a null input (the default source), reached over a socket in a private
// folder. PULSE_SERVER names it while the object lives. Works as root and as any other user.
class PrivatePulseServer {
public:
    static constexpr const char* kSink = "orvo_null_sink";
    static constexpr const char* kSinkMonitor = "orvo_null_sink.monitor";
    static constexpr const char* kSource = "orvo_null_source";

    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    bool isReady() const { return error_.isEmpty(); }
    // pulseaudio is not installed: the test should skip rather than fail.
    bool isUnavailable() const { return unavailable_; }
    const QString& error() const { return error_; }

    // Kills the server at once, as a crash would.
    void kill();
    // Starts it again on the same socket and waits until it answers.
    bool restart();

private:
    friend std::unique_ptr<PrivatePulseServer> startPrivatePulseServer();
    PrivatePulseServer() = default;
    bool launch();

    QString directory_;
    QString socket_;
    std::unique_ptr<QProcess> server_;
    QString error_;
    bool unavailable_ = false;
    QByteArray previousServer_;
    bool hadServer_ = false;
};

// Starts the server and waits (at most about 20 s) until its socket accepts connections.
std::unique_ptr<PrivatePulseServer> startPrivatePulseServer();

// Runs the event loop and the manual scheduler's due work until the condition holds, bounded by
// about 20 s for a loaded machine: a bound for the sound server, not a timing under test.
bool runPulseEventsUntil(ManualScheduler& scheduler, const std::function<bool()>& condition);

// The test client of tests/support/pulse_client on the private server, killed when the object goes.
class PulseTestClient {
public:
    ~PulseTestClient();
    bool isReady() const { return ready_; }
    const QString& error() const { return error_; }
    pid_t pid() const { return pid_; }

private:
    friend std::unique_ptr<PulseTestClient> startPulseTestClient(const QStringList&);
    PulseTestClient() = default;

    std::unique_ptr<QProcess> process_;
    pid_t pid_ = 0;
    bool ready_ = false;
    QString error_;
};

// Starts the client ("tone", "silence", "corked", "record [SOURCE]") and waits (at most about
// 20 s) until its stream is set up.
std::unique_ptr<PulseTestClient> startPulseTestClient(const QStringList& arguments);

} // namespace orvo::test

// Starts a private sound server into `var`; skips the test when pulseaudio is missing and fails it
// when it is there but does not come up.
#define ORVO_START_PRIVATE_PULSE_SERVER(var)                                                                 \
    auto var = ::orvo::test::startPrivatePulseServer();                                                      \
    if (var->isUnavailable())                                                                                \
        GTEST_SKIP() << var->error().toStdString();                                                          \
    ASSERT_TRUE(var->isReady()) << var->error().toStdString()
