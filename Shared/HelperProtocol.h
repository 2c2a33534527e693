#pragma once

#include "Shared/HelperInstallation.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvo::helperprotocol {

// The wire between the application and the privileged helper: one JSON object per line each way
// over the helper's Unix socket.
//   request:  {"id": <integer or string>, "method": <name>, "args": {<named arguments>}}
//   reply:    {"id": <the request's id>, "values": [<reply values in order>]}
//         or  {"id": <the request's id>, "error": {"domain": <string>, "code": <integer>, "description": <string>}}
// Every request gets exactly one reply, in the order the requests came. A reply carries either the
// values or the error: a failed terminate is an error reply (its success flag is false), a failed
// scan is an error reply (no array). Plain C++ with nlohmann-json only: the helper compiles it in.

using Json = nlohmann::ordered_json;

// The helper's version, which getVersion answers: the project's.
inline constexpr const char* kHelperVersion = helperinstallation::kVersion;

// A request line longer than this (without its line feed) is refused and the connection closed;
// 10,000 pids with their start times fit several times over.
inline constexpr std::size_t kMaxRequestLineBytes = 1 << 20;
// Replies carry whole process tables; a client reads lines up to this length.
inline constexpr std::size_t kMaxReplyLineBytes = 256u << 20;
// Requests one connection may make; the next is answered with tooManyRequests and the connection
// is closed. A client that keeps its connection simply opens a new one.
inline constexpr std::size_t kMaxRequestsPerConnection = 100000;
// Deepest nesting of arrays and objects a line may have; the protocol itself needs three levels.
inline constexpr std::size_t kMaxJsonDepth = 32;

// The twelve methods, in declaration order.
enum class Method {
    terminateProcess,           // {"pid": int32, "force": bool, "startTime"?: uint64} -> [success: bool]
    setProcessPriority,         // {"pid": int32, "nice": int32} -> [success: bool]
    getProcessInfo,             // {"pid": int32} -> [object]
    getVersion,                 // {} -> [version: string]
    scanSystemProcesses,        // {} -> [array of scan entries]
    terminateProcesses,         // {"pids": [int32], "startTimes"?: [uint64 or null]} -> [count: int64]
    terminateProcessGroups,     // {"pgids": [int32]} -> [count: int64]
    cleanupSystemProcesses,     // {} -> [count: int64]
    getProcessArguments,        // {"pid": int32} -> [array of strings]
    getNetworkSamples,          // {"pids": [int32]} -> [array of network samples]
    setPerformanceDiagnosticsEnabled, // {"enabled": bool} -> [success: bool]
    getPerformanceDiagnostics,  // {} -> [object name -> {"count", "total", "max"}]
};
inline constexpr std::size_t kMethodCount = 12;

std::string_view methodName(Method method);
std::optional<Method> methodFromName(std::string_view name);

// Argument keys.
inline constexpr const char* kArgPid = "pid";
inline constexpr const char* kArgForce = "force";
inline constexpr const char* kArgStartTime = "startTime";
inline constexpr const char* kArgNice = "nice";
inline constexpr const char* kArgPids = "pids";
inline constexpr const char* kArgStartTimes = "startTimes";
inline constexpr const char* kArgPgids = "pgids";
inline constexpr const char* kArgEnabled = "enabled";

// Scan entry keys. "startTime" (the process's start time in clock ticks after boot, /proc/<pid>/stat
// field 22) travels with the pid so that a later terminate can tell a reused pid.
inline constexpr const char* kScanUid = "uid";
inline constexpr const char* kScanPid = "pid";
inline constexpr const char* kScanPpid = "ppid";
inline constexpr const char* kScanPgid = "pgid";
inline constexpr const char* kScanPname = "pname";
inline constexpr const char* kScanName = "name";
inline constexpr const char* kScanPath = "path";
inline constexpr const char* kScanArgs = "args";
inline constexpr const char* kScanType = "type";
inline constexpr const char* kScanReason = "reason";
inline constexpr const char* kScanStartTime = "startTime";

inline constexpr const char* kTypeRunning = "running";
inline constexpr const char* kTypeZombie = "zombie";
inline constexpr const char* kTypeOrphan = "orphan";
inline constexpr const char* kTypeParent = "parent";
inline constexpr const char* kReasonZombie = "Process is in zombie state.";
inline constexpr const char* kReasonOrphan = "Orphaned process.";
inline constexpr const char* kReasonNormal = "Normal process.";

// Network sample keys.
inline constexpr const char* kSamplePid = "pid";
inline constexpr const char* kSampleBytesIn = "bytes_in";
inline constexpr const char* kSampleBytesOut = "bytes_out";

// Timing counter names and keys.
inline constexpr const char* kCounterTerminateProcess = "helper.terminateProcess";
inline constexpr const char* kCounterScanSystemProcesses = "helper.scanSystemProcesses";
inline constexpr const char* kCounterNetworkSamples = "helper.networkSamples";
inline constexpr const char* kCounterCount = "count";
inline constexpr const char* kCounterTotal = "total";
inline constexpr const char* kCounterMax = "max";

struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
    bool operator==(const Error&) const = default;
};

// Domains. The system-call errors of terminateProcess and setProcessPriority carry the helper's
// boundary error domain (PrivilegedHelperBoundary::errorDomain), the errno as code and strerror's text.
inline constexpr const char* kScanErrorDomain = "HelperTool";
inline constexpr const char* kSamplerErrorDomain = "Orvo.HelperNetworkSampler";
inline constexpr const char* kProtocolErrorDomain = "Orvo.HelperProtocol";

Error scanSizeFailed();   // HelperTool 1 "sysctl size failed": the process table could not be opened
Error scanDataFailed();   // HelperTool 2 "sysctl data failed": the process table could not be read
Error samplerUnavailable(); // Orvo.HelperNetworkSampler 1 "the network sampler (orvo-netsample) is unavailable"

// Orvo.HelperProtocol: requests the helper could not take. lineTooLong and tooManyRequests also
// close the connection; the others leave it open. callerNotAllowed and tooManyConnections answer a
// connection, not a request: they come with a null id as its only line, and the helper closes it.
enum class ProtocolErrorCode : std::int64_t {
    malformedRequest = 1,
    lineTooLong = 2,
    unknownMethod = 3,
    invalidArguments = 4,
    tooManyRequests = 5,
    callerNotAllowed = 6,
    tooManyConnections = 7,
};
Error protocolError(ProtocolErrorCode code);
// The boundary's domain with errno and its text.
Error systemError(const std::string& domain, int errorNumber);

struct Request {
    Json id;          // an integer or a string
    Method method;
    Json args;        // always an object
};

// A line that is not a request, with the id to answer it under (null when none could be read).
struct RejectedRequest {
    Json id;
    Error error;
};

// Parses one request line (without its line feed). Anything but a JSON object of at most
// kMaxJsonDepth levels with an integer or string "id", a known "method" string and an object (or
// absent) "args" is rejected. Never throws.
std::variant<Request, RejectedRequest> parseRequest(std::string_view line);

// One line each, ending in a line feed. values is the array of the reply's values in order (a
// scan's single array value is an array inside it).
std::string encodeRequest(const Json& id, Method method, const Json& args = Json::object());
std::string encodeValues(const Json& id, const Json& values);
std::string encodeError(const Json& id, const Error& error);

struct Reply {
    Json id;
    std::optional<Json> values; // an array, when the reply carries values
    std::optional<Error> error;
};
// Parses one reply line (without its line feed); nothing for a line that is not a reply. Never throws.
std::optional<Reply> parseReply(std::string_view line);

// Strict argument readers: a missing key, a value of another JSON type or a number outside the
// range is nothing (an integer-valued float such as 12.0 is not an integer).
std::optional<std::int32_t> readInt32(const Json& args, const char* key);
std::optional<std::uint64_t> readUInt64(const Json& args, const char* key);
std::optional<bool> readBool(const Json& args, const char* key);
std::optional<std::vector<std::int32_t>> readInt32Array(const Json& args, const char* key);
// An array of uint64-or-null of the given length; an absent key is a list of nothing.
std::optional<std::vector<std::optional<std::uint64_t>>> readOptionalUInt64Array(const Json& args, const char* key, std::size_t length);

// Whether the nesting of arrays and objects in a JSON text stays within the limit (strings are
// skipped). Cheap, and run before parsing so that no deep document reaches the parser.
bool nestingWithin(std::string_view text, std::size_t limit);

} // namespace orvo::helperprotocol
