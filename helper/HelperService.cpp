/*
 * Each parsed request becomes one answer: handle() picks the branch for its method, and an
 * argument that cannot be read ends the request with invalidArguments before anything is
 * signalled. Signals and priority changes go through signaller_, which is given the caller's pid
 * with each one; scans and argument lists read through parts_.proc, and network figures come from
 * the sampler that connections share. A batch request carries on past ids that fail and answers
 * only how many signals were sent, so the reason for each failure is found in the log alone.
 */
#include "HelperService.h"

#include "HelperLog.h"
#include "ProcessScan.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

namespace orvo::helper {

namespace hp = helperprotocol;
using hp::Json;

namespace {

// Wraps the single value of a successful reply in the array an Answer holds: true becomes [true],
// and a value that is itself a list stays nested, as in [[...]].
Json values(Json value)
{
    return Json::array({std::move(value)});
}

hp::Error invalidArguments()
{
    return hp::protocolError(hp::ProtocolErrorCode::invalidArguments);
}

// A request naming more ids than this is logged as a summary: its size and first ids, and the
// outcome counted by kind, instead of a line per id.
constexpr std::size_t kIdsLoggedOneByOne = 100;
constexpr std::size_t kIdsListedInASummary = 10;

template <typename Number>
std::string listText(const std::vector<Number>& numbers)
{
    // Exactly 100 ids are still listed in full, as "[4, 5, 6]" would be; 101 ids become "101 ids
    // [" with the first ten and ", ...]". An empty list gives "[]".
    const bool whole = numbers.size() <= kIdsLoggedOneByOne;
    const std::size_t shown = whole ? numbers.size() : kIdsListedInASummary;
    std::string text = whole ? "[" : std::to_string(numbers.size()) + " ids [";
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(numbers[i]);
    }
    return text + (whole ? "]" : ", ...]");
}

// The outcomes of a request too long to log id by id, for its summary line.
class OutcomeTally {
public:
    void gone() { ++gone_; }
    void failed(int error) { ++failures_[error]; }
    // Two ids gone and three refused with EPERM give " (2 no longer existed, 3 failed with
    // Operation not permitted (errno: 1))". The leading space lets it be appended straight to a
    // summary; with nothing counted it is empty. Failures come in order of errno, as the map sorts
    // them.
    std::string text() const
    {
        std::string out;
        if (gone_ > 0)
            out += std::to_string(gone_) + " no longer existed";
        for (const auto& [error, count] : failures_)
            out += (out.empty() ? "" : ", ") + std::to_string(count) + " failed with " + std::strerror(error) + " (errno: " + std::to_string(error) + ")";
        return out.empty() ? out : " (" + out + ")";
    }

private:
    std::size_t gone_ = 0;
    std::map<int, std::size_t> failures_;
};

std::string failureText(const char* what, std::int32_t id, int error)
{
    return std::string("Failed to send SIGKILL to ") + what + " " + std::to_string(id) + ": " + std::strerror(error)
        + " (errno: " + std::to_string(error) + ")";
}

} // namespace

// Null means the method has no counter, so the result must be tested before it is used as a
// string.
const char* HelperService::counterFor(hp::Method method)
{
    switch (method) {
    case hp::Method::terminateProcess:
        return hp::kCounterTerminateProcess;
    case hp::Method::scanSystemProcesses:
        return hp::kCounterScanSystemProcesses;
    case hp::Method::getNetworkSamples:
        return hp::kCounterNetworkSamples;
    default:
        return nullptr;
    }
}

// The switch has no default, so a method value without a case falls through to unknownMethod at
// the end. A new case must return by itself.
HelperService::Answer HelperService::handle(const hp::Request& request, pid_t caller) const
{
    const Json& args = request.args;
    switch (request.method) {
    case hp::Method::terminateProcess:
        return terminateProcess(args, caller);
    case hp::Method::setProcessPriority:
        return setProcessPriority(args, caller);
    case hp::Method::getProcessInfo:
        if (!hp::readInt32(args, hp::kArgPid))
            return invalidArguments();
        return values(Json::object());
    case hp::Method::getVersion:
        return values(hp::kHelperVersion);
    case hp::Method::scanSystemProcesses: {
        // The result is either an error, passed on as it is, or the scan's JSON, which is moved
        // into the answer because a list of processes can be long.
        auto result = ProcessScan(parts_.proc, &parts_.log).run(caller, parts_.subreaperNames);
        if (auto* error = std::get_if<hp::Error>(&result))
            return *error;
        return values(std::move(std::get<Json>(result)));
    }
    case hp::Method::terminateProcesses:
        return terminateProcesses(args, caller);
    case hp::Method::terminateProcessGroups:
        return terminateProcessGroups(args, caller);
    case hp::Method::cleanupSystemProcesses:
        return values(0);
    case hp::Method::getProcessArguments: {
        const auto pid = hp::readInt32(args, hp::kArgPid);
        if (!pid)
            return invalidArguments();
        // The callback only writes a warning; the arguments still come back as the return value
        // and are answered. It copies the pid out of the optional for its message.
        const auto arguments = parts_.proc.arguments(*pid, [this, pid = *pid](std::size_t count) {
            parts_.log.line("[HelperTool] WARNING: argc=" + std::to_string(count) + " for PID " + std::to_string(pid)
                            + " is invalid, capping to " + std::to_string(ProcFs::kMaxArguments));
        });
        return values(Json(arguments));
    }
    case hp::Method::getNetworkSamples:
        return networkSamples(args);
    case hp::Method::setPerformanceDiagnosticsEnabled: {
        const auto enabled = hp::readBool(args, hp::kArgEnabled);
        if (!enabled)
            return invalidArguments();
        // The counters are shared, so one client's switch applies to the requests of all other
        // connections too.
        parts_.counters.setEnabled(*enabled);
        return values(true);
    }
    case hp::Method::getPerformanceDiagnostics:
        return values(parts_.counters.snapshot());
    }
    return hp::protocolError(hp::ProtocolErrorCode::unknownMethod);
}

HelperService::Answer HelperService::terminateProcess(const Json& args, pid_t caller) const
{
    const auto pid = hp::readInt32(args, hp::kArgPid);
    const auto force = hp::readBool(args, hp::kArgForce);
    // A start time that is absent or null is simply not used, but one that is present and
    // unreadable refuses the request. Treating it as absent would send the signal without the
    // check on the process's identity that the client asked for.
    const bool hasStartTime = args.contains(hp::kArgStartTime) && !args[hp::kArgStartTime].is_null();
    const auto startTime = hp::readUInt64(args, hp::kArgStartTime);
    if (!pid || !force || (hasStartTime && !startTime))
        return invalidArguments();
    // SIGKILL cannot be caught, while SIGTERM leaves the target a chance to end in its own way.
    // The signaller returns 0 or an errno value, which goes to the client under the boundary's
    // error domain.
    const int error = signaller_.signalProcess(*pid, *force ? SIGKILL : SIGTERM, startTime, caller);
    if (error != 0)
        return hp::systemError(parts_.boundary.errorDomain, error);
    return values(true);
}

HelperService::Answer HelperService::setProcessPriority(const Json& args, pid_t caller) const
{
    const auto pid = hp::readInt32(args, hp::kArgPid);
    const auto nice = hp::readInt32(args, hp::kArgNice);
    // This tests whether the numbers were readable, not their values: a nice of 0 is a valid
    // request.
    if (!pid || !nice)
        return invalidArguments();
    const int error = signaller_.setPriority(*pid, *nice, caller);
    if (error != 0)
        return hp::systemError(parts_.boundary.errorDomain, error);
    return values(true);
}

HelperService::Answer HelperService::terminateProcesses(const Json& args, pid_t caller) const
{
    const auto pids = hp::readInt32Array(args, hp::kArgPids);
    if (!pids)
        return invalidArguments();
    // The loop below uses one index for both lists, so the reader is told how many pids there are
    // and the start times must match them entry for entry.
    const auto startTimes = hp::readOptionalUInt64Array(args, hp::kArgStartTimes, pids->size());
    if (!startTimes)
        return invalidArguments();
    parts_.log.line("--- Terminating Processes Request: " + listText(*pids) + " ---");
    const bool oneByOne = pids->size() <= kIdsLoggedOneByOne;
    OutcomeTally tally;
    std::int64_t count = 0;
    for (std::size_t i = 0; i < pids->size(); ++i) {
        const std::int32_t pid = (*pids)[i];
        // A pid the caller may not target is not reported as gone: it skips this branch, and
        // signalProcess supplies the error to record. A process can also end between this check
        // and the signal, which is why the start time is passed again below and why that case
        // counts as a failure.
        if (signaller_.mayTarget(pid, caller) && !signaller_.exists(pid, (*startTimes)[i])) {
            if (oneByOne)
                parts_.log.line("PID " + std::to_string(pid) + " no longer exists before kill attempt.");
            tally.gone();
            continue;
        }
        const int error = signaller_.signalProcess(pid, SIGKILL, (*startTimes)[i], caller);
        if (error != 0) {
            if (oneByOne)
                parts_.log.line(failureText("PID", pid, error));
            tally.failed(error);
            continue;
        }
        ++count;
        if (oneByOne)
            parts_.log.line("SIGKILL sent to PID " + std::to_string(pid) + ". Result: SUCCESS");
    }
    // For 150 pids with 147 signalled, two gone and one refused, this logs "147/150 signals sent
    // successfully" followed by the tally. A short request leaves the tally out, since each id
    // already has its line.
    parts_.log.line("Termination summary: " + std::to_string(count) + "/" + std::to_string(pids->size())
                    + " signals sent successfully" + (oneByOne ? std::string() : tally.text()));
    // Partial or total failure is still a successful reply: an empty list, or one where no signal
    // went out, answers [0].
    return values(count);
}

HelperService::Answer HelperService::terminateProcessGroups(const Json& args, pid_t caller) const
{
    const auto pgids = hp::readInt32Array(args, hp::kArgPgids);
    if (!pgids)
        return invalidArguments();
    parts_.log.line("--- Terminating Process Groups Request: " + listText(*pgids) + " ---");
    const bool oneByOne = pgids->size() <= kIdsLoggedOneByOne;
    OutcomeTally tally;
    std::int64_t count = 0;
    // Groups have no start time and no check for existence first, so one that has already ended is
    // counted under the error signalGroup returns, never as gone. A group named twice is signalled
    // twice, and each success adds to the count.
    for (const std::int32_t pgid : *pgids) {
        const int error = signaller_.signalGroup(pgid, SIGKILL, caller);
        if (error != 0) {
            if (oneByOne)
                parts_.log.line(failureText("PGID", pgid, error));
            tally.failed(error);
            continue;
        }
        ++count;
        if (oneByOne)
            parts_.log.line("SIGKILL sent to PGID " + std::to_string(pgid) + ". Result: SUCCESS");
    }
    // Short requests have their line per group and no summary; a long one has only its summary.
    if (!oneByOne)
        parts_.log.line("Process group summary: " + std::to_string(count) + "/" + std::to_string(pgids->size())
                        + " signals sent successfully" + tally.text());
    return values(count);
}

HelperService::Answer HelperService::networkSamples(const Json& args) const
{
    const auto pids = hp::readInt32Array(args, hp::kArgPids);
    if (!pids)
        return invalidArguments();
    // The first request starts the sampler and waits for its first launch attempt; later ones pass
    // straight through. Without a running child the client gets an error, which keeps "no sampler"
    // apart from an empty list, meaning no recent figures for these pids.
    parts_.sampler.start();
    auto samples = parts_.sampler.samples(*pids);
    if (!samples)
        return hp::samplerUnavailable();
    return values(std::move(*samples));
}

} // namespace orvo::helper
