#pragma once

#include "helperclient/HelperToolClient.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace orvo::test {

// A helper client that answers from a script and records what it was asked. Installs itself as
// HelperToolClient::shared() while it lives. Each request is answered by the behaviour set for
// its pid (else the default): succeed, fail with an error, or never answer (the client's time-out
// then ends the call).
class FakeHelperToolClient final : public HelperToolClient {
public:
    enum class Mode { succeed, fail, hang, custom };
    struct Behaviour {
        Mode mode = Mode::succeed;
        std::exception_ptr error;
        // Mode::custom: answers itself; return true for a confirmed kill.
        std::function<bool(pid_t pid, std::optional<std::uint64_t> startTime)> action;
    };
    struct TerminateCall {
        pid_t pid;
        std::optional<std::uint64_t> startTime;
        bool force;
    };

    using HelperToolClient::CountReply;
    using HelperToolClient::ScanReply;
    using HelperToolClient::VersionReply;

    FakeHelperToolClient() { HelperToolClient::setShared(this); }
    ~FakeHelperToolClient() override { HelperToolClient::setShared(nullptr); }

    Behaviour terminateDefault;
    std::map<pid_t, Behaviour> terminateByPid;
    std::vector<TerminateCall> terminateCalls;
    // Called after each recorded terminate request (a test can end a fake process there).
    std::function<void(pid_t)> onTerminate;

    Behaviour argumentsDefault{Mode::fail, std::make_exception_ptr(HelperToolError::notInstalled()), {}};
    std::map<pid_t, QStringList> argumentsByPid;
    std::vector<pid_t> argumentCalls;

    bool installed = true;
    bool isInstalled() const override { return installed; }
    // The machine's process count as the client sees it; this machine's when unset.
    std::optional<std::size_t> processCount;
    std::size_t systemProcessCount() const override { return processCount ? *processCount : HelperToolClient::systemProcessCount(); }

    // Network samples: each request is recorded and answered by the handler (samples or an error);
    // without one, as a helper that is not installed.
    std::vector<std::vector<std::int32_t>> networkSampleCalls;
    std::function<void(const std::vector<std::int32_t>& pids, NetworkSamplesReply reply)> onNetworkSamples;

    // The scan, terminate and version calls: recorded, and answered by their handler when one is
    // set; without one the scan answers scanResult, the terminate calls count what they were sent,
    // and the version is `version`.
    int scanCalls = 0;
    std::vector<MaintenanceProcess> scanResult;
    std::function<void(ScanReply reply)> onScan;
    std::vector<std::vector<MaintenanceProcess>> terminateProcessesCalls;
    std::function<void(const std::vector<MaintenanceProcess>&, CountReply reply)> onTerminateProcesses;
    std::vector<std::vector<std::int32_t>> terminateGroupCalls;
    std::function<void(const std::vector<std::int32_t>&, CountReply reply)> onTerminateGroups;
    int versionCalls = 0;
    QString version = QStringLiteral("2.3.4");
    std::function<void(VersionReply reply)> onVersion;

    // The timing counters: each switch is recorded; a read answers `diagnosticsCounters`.
    std::vector<bool> diagnosticsSwitchCalls;
    int diagnosticsReads = 0;
    nlohmann::ordered_json diagnosticsCounters = nlohmann::ordered_json::object();

    template <typename Error>
    static Behaviour failing(const Error& error) { return {Mode::fail, std::make_exception_ptr(error), {}}; }
    static Behaviour failingNotInstalled() { return {Mode::fail, std::make_exception_ptr(HelperToolError::notInstalled()), {}}; }
    static Behaviour hanging() { return {Mode::hang, nullptr, {}}; }

protected:
    void sendTerminateProcess(pid_t pid, std::optional<std::uint64_t> startTime, bool force, TerminateReply reply) override
    {
        terminateCalls.push_back({pid, startTime, force});
        const auto it = terminateByPid.find(pid);
        const Behaviour& behaviour = it != terminateByPid.end() ? it->second : terminateDefault;
        if (onTerminate)
            onTerminate(pid);
        switch (behaviour.mode) {
        case Mode::succeed:
            reply(true, nullptr);
            break;
        case Mode::fail:
            reply(false, behaviour.error);
            break;
        case Mode::hang:
            break;
        case Mode::custom:
            reply(behaviour.action(pid, startTime), nullptr);
            break;
        }
    }

    void sendNetworkSamples(std::vector<std::int32_t> pids, NetworkSamplesReply reply) override
    {
        networkSampleCalls.push_back(pids);
        if (onNetworkSamples)
            onNetworkSamples(pids, std::move(reply));
        else
            reply(std::nullopt, std::make_exception_ptr(HelperToolError::notInstalled()));
    }

    void sendScanSystemProcesses(ScanReply reply) override
    {
        ++scanCalls;
        if (onScan)
            onScan(std::move(reply));
        else
            reply(scanResult, nullptr);
    }

    void sendTerminateProcesses(std::vector<MaintenanceProcess> processes, CountReply reply) override
    {
        terminateProcessesCalls.push_back(processes);
        if (onTerminateProcesses)
            onTerminateProcesses(processes, std::move(reply));
        else
            reply(std::int64_t(processes.size()), nullptr);
    }

    void sendTerminateProcessGroups(std::vector<std::int32_t> pgids, CountReply reply) override
    {
        terminateGroupCalls.push_back(pgids);
        if (onTerminateGroups)
            onTerminateGroups(pgids, std::move(reply));
        else
            reply(std::int64_t(pgids.size()), nullptr);
    }

    void sendGetVersion(VersionReply reply) override
    {
        ++versionCalls;
        if (onVersion)
            onVersion(std::move(reply));
        else
            reply(version, nullptr);
    }

    void sendSetPerformanceDiagnosticsEnabled(bool enabled, CountReply reply) override
    {
        diagnosticsSwitchCalls.push_back(enabled);
        reply(std::int64_t(1), nullptr);
    }

    void sendGetPerformanceDiagnostics(DiagnosticsReply reply) override
    {
        ++diagnosticsReads;
        reply(diagnosticsCounters, nullptr);
    }

    void sendGetProcessArguments(pid_t pid, ArgumentsReply reply) override
    {
        argumentCalls.push_back(pid);
        if (auto it = argumentsByPid.find(pid); it != argumentsByPid.end()) {
            reply(it->second, nullptr);
            return;
        }
        if (argumentsDefault.mode == Mode::hang)
            return;
        reply(std::nullopt, argumentsDefault.error);
    }
};

} // namespace orvo::test
