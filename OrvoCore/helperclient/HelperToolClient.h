#pragma once

#include "helperclient/HelperToolVersionStatus.h"
#include "helperclient/MaintenanceProcess.h"
#include "processes/PrivilegedProcessAccess.h"
#include "protection/HelperNetworkSampleProviding.h"

#include <nlohmann/json_fwd.hpp>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace orvo {

// The client's own failures.
class HelperToolError : public std::exception {
public:
    // busy: the helper is there but serves as many callers as it can (or its socket's queue is
    // full), so the call is worth trying again later; it says nothing about the installation.
    enum class Reason { notInstalled, connectionFailed, authorizationFailed, timeout, operationFailed, busy };

    static HelperToolError notInstalled() { return HelperToolError(Reason::notInstalled); }
    static HelperToolError connectionFailed() { return HelperToolError(Reason::connectionFailed); }
    static HelperToolError authorizationFailed() { return HelperToolError(Reason::authorizationFailed); }
    // No administrator's password can be asked for: the program that asks (pkexec) is not
    // installed, or is there and cannot be started. An authorizationFailed that says why.
    static HelperToolError authorizationProgramMissing(QString program)
    {
        return HelperToolError(Reason::authorizationFailed, std::move(program), Cause::programMissing);
    }
    static HelperToolError authorizationProgramUnusable(QString program)
    {
        return HelperToolError(Reason::authorizationFailed, std::move(program), Cause::programUnusable);
    }
    // pkexec runs but finds no polkit daemon to ask (or no system bus to reach it through).
    static HelperToolError authorizationServiceNotRunning() { return HelperToolError(Reason::authorizationFailed, {}, Cause::serviceNotRunning); }
    static HelperToolError timeout() { return HelperToolError(Reason::timeout); }
    static HelperToolError busy() { return HelperToolError(Reason::busy); }
    static HelperToolError operationFailed(QString message) { return HelperToolError(Reason::operationFailed, std::move(message)); }

    Reason reason() const { return reason_; }
    const QString& message() const { return message_; }
    // The text the interface shows (the maintenance window, the installer's failure), in the
    // interface's language.
    QString localizedDescription() const;
    // The same in English, for the log: what() gives it in UTF-8.
    QString logDescription() const;
    const char* what() const noexcept override { return what_.constData(); }

    bool operator==(const HelperToolError& other) const
    {
        return reason_ == other.reason_ && message_ == other.message_ && cause_ == other.cause_;
    }

private:
    // What an authorizationFailed is known to come from; message_ then names the program.
    enum class Cause { unknown, programMissing, programUnusable, serviceNotRunning };
    explicit HelperToolError(Reason reason, QString message = {}, Cause cause = Cause::unknown);

    Reason reason_;
    QString message_;
    Cause cause_;
    QByteArray what_;
};

// Awaits an install, repair or other helper work and says why it failed, in the user's words where
// the client has them; nothing when it succeeded.
QCoro::Task<std::optional<QString>> helperFailureOf(QCoro::Task<void> work);

// An error the helper itself reported: its domain, the operating system's error number and that
// number's text. what() is the text in UTF-8.
class HelperRemoteError : public std::exception {
public:
    HelperRemoteError(QString domain, int code, QString description);

    const QString& domain() const { return domain_; }
    int code() const { return code_; }
    QString localizedDescription() const { return description_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString domain_;
    int code_;
    QString description_;
    QByteArray what_;
};

class HelperConnection;
namespace helperprotocol {
enum class Method;
}

// The one connection to the privileged helper. Every call is raced against a time-out, so a helper
// that never answers cannot hold its caller; the time-out is thrown as HelperToolError::timeout().
// A call about one thing waits 2 s. The calls whose work grows with the machine wait 2 s plus a
// share per process they make the helper touch: the scan every process on the machine (the
// numbered entries of /proc when it is sent), a terminate every pid or group it names. Calls are
// made and answered on the main thread.
class HelperToolClient : public PrivilegedProcessAccess, public HelperNetworkSampleProviding {
public:
    static constexpr double kReplyTimeout = 2.0;
    // Per process, far above what the helper takes (it reads a few /proc files and may write a log
    // line for each), so that only a helper that is stuck runs out of time: 10,000 processes get 52 s.
    static constexpr double kReplyTimeoutPerProcess = 0.005;
    static double replyTimeout(std::size_t processes) { return kReplyTimeout + kReplyTimeoutPerProcess * double(processes); }
    // A helper that answers busy (its socket's queue full, or every place taken, as under another
    // user's flood of connections) is asked again on a new connection this many times, the first
    // after kFirstBusyRetryDelay and twice as long each time after: 0.75 s in all, within the
    // shortest time-out, so a flood that leaves the helper a moment between its passes does not
    // fail the call.
    static constexpr int kBusyRetries = 4;
    static constexpr double kFirstBusyRetryDelay = 0.05;
    // The first helper version that keeps timing counters. The helper carries the project's version,
    // and every one built has kept them.
    static constexpr const char* kPerformanceDiagnosticsMinimumVersion = "0.1.0";

    // Where the helper is installed and reached; tests point these at their own files.
    struct Location {
        QString unitPath;
        QString executablePath;
        QString socketPath;
        // Those of the installed helper.
        static Location system();
    };

    explicit HelperToolClient(Location location = Location::system());
    HelperToolClient(const HelperToolClient&) = delete;
    HelperToolClient& operator=(const HelperToolClient&) = delete;

    static HelperToolClient& shared();
    // Tests install their own; nullptr restores the built-in one. Either way it also becomes the
    // process monitor's PrivilegedProcessAccess.
    static void setShared(HelperToolClient* client);

    ~HelperToolClient() override;

    // Kills one process with SIGKILL. The start time, when known, lets the helper skip a pid that a
    // new process has taken over since it was listed. Returns when the helper confirms; throws
    // HelperToolError or HelperRemoteError otherwise.
    QCoro::Task<void> forceTerminate(pid_t pid, std::optional<std::uint64_t> startTime = std::nullopt) override;
    // The process's argument vector as the helper reads it; throws like forceTerminate.
    QCoro::Task<QStringList> getArguments(pid_t pid) override;

    // The helper's latest network byte counts of the given pids. Entries the helper has no
    // sample for are absent; throws like forceTerminate.
    QCoro::Task<NetworkSamples> networkSamples(std::vector<std::int32_t> pids) override;
    // Not installed, no connection, or busy.
    bool meansHelperUnreachable(const std::exception_ptr& error) const override;

    // Whether the helper's unit and executable are in place.
    virtual bool isInstalled() const;
    // The processes on this machine now, which a scan makes the helper read.
    virtual std::size_t systemProcessCount() const;

    // The helper's version as it sent it. Throws notInstalled, connectionFailed, busy or timeout.
    QCoro::Task<QString> getVersion();
    // The installed helper's version against the wanted one; never throws.
    QCoro::Task<HelperToolVersionStatus> inspectVersionStatus(std::optional<QString> targetVersion);
    // Every process of the machine, in the helper's order; entries that do not decode are left out.
    QCoro::Task<std::vector<MaintenanceProcess>> scanSystemProcesses();
    // The number of processes or groups the helper signalled.
    QCoro::Task<std::int64_t> terminateProcesses(std::vector<MaintenanceProcess> processes);
    QCoro::Task<std::int64_t> terminateProcessGroups(std::vector<std::int32_t> pgids);
    QCoro::Task<std::int64_t> cleanupSystemProcesses();
    // The helper's timing counters; empty when it is not installed, too old, or silent.
    QCoro::Task<nlohmann::ordered_json> performanceDiagnostics();
    // Switches the helper's timing counters; does nothing when it is not installed or too old.
    QCoro::Task<void> setPerformanceDiagnosticsEnabled(bool enabled);

    // Forgets the connection and what is known of the helper (as a lost connection does).
    void dropConnection();

protected:
    // A reply carries either a value or the error to throw. Answer on the main thread, at most once;
    // an answer after the time-out is ignored.
    using TerminateReply = std::function<void(bool succeeded, std::exception_ptr error)>;
    using ArgumentsReply = std::function<void(std::optional<QStringList> arguments, std::exception_ptr error)>;

    virtual void sendTerminateProcess(pid_t pid, std::optional<std::uint64_t> startTime, bool force, TerminateReply reply);
    virtual void sendGetProcessArguments(pid_t pid, ArgumentsReply reply);
    using NetworkSamplesReply = std::function<void(std::optional<NetworkSamples> samples, std::exception_ptr error)>;
    virtual void sendNetworkSamples(std::vector<std::int32_t> pids, NetworkSamplesReply reply);

    using VersionReply = std::function<void(std::optional<QString> version, std::exception_ptr error)>;
    using ScanReply = std::function<void(std::optional<std::vector<MaintenanceProcess>> processes, std::exception_ptr error)>;
    using CountReply = std::function<void(std::optional<std::int64_t> count, std::exception_ptr error)>;
    using DiagnosticsReply = std::function<void(std::optional<nlohmann::ordered_json> counters, std::exception_ptr error)>;
    virtual void sendGetVersion(VersionReply reply);
    virtual void sendScanSystemProcesses(ScanReply reply);
    virtual void sendTerminateProcesses(std::vector<MaintenanceProcess> processes, CountReply reply);
    virtual void sendTerminateProcessGroups(std::vector<std::int32_t> pgids, CountReply reply);
    virtual void sendCleanupSystemProcesses(CountReply reply);
    virtual void sendGetPerformanceDiagnostics(DiagnosticsReply reply);
    virtual void sendSetPerformanceDiagnosticsEnabled(bool enabled, CountReply reply);

private:
    using RawReply = std::function<void(std::optional<nlohmann::ordered_json> values, std::exception_ptr error)>;
    // Over the socket: fails with notInstalled when the helper's files are missing, and makes a new
    // connection when the last one was lost.
    void sendRequest(helperprotocol::Method method, nlohmann::ordered_json args, RawReply reply);
    // One attempt of a request; a busy answer is tried again while retries are left and the
    // caller (abandoned) still waits.
    void sendAttempt(helperprotocol::Method method, nlohmann::ordered_json args, RawReply reply, int retries,
                     std::shared_ptr<bool> abandoned);
    // Lets go of the request just sent, once its caller stops waiting.
    std::function<void()> releaseLastRequest();
    QCoro::Task<bool> isPerformanceDiagnosticsSupported();

    Location location_;
    std::unique_ptr<HelperConnection> connection_;
    std::optional<bool> performanceDiagnosticsSupported_;
    // Set when the caller of the request last sent stops waiting: its retries are not sent.
    std::shared_ptr<bool> lastAbandoned_;
    // Dropped with the client: a retry due later finds it gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace orvo
