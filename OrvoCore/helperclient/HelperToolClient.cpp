/*
 * Turns helper operations into awaitable calls. An operation starts awaitReply, whose awaiter
 * sends the request and waits for the reply or a time-out. The send methods build the JSON
 * arguments, go through sendRequest and sendAttempt to the one HelperConnection, and turn the raw
 * values into typed ones. A starter must call releaseLastRequest right after its send, because
 * that picks up the id and the abandoned flag of the latest request. A busy helper is asked again
 * after growing delays, until the retries run out or the caller gives up, and a lost connection is
 * replaced for the next request.
 */
#include "helperclient/HelperToolClient.h"

#include "Shared/HelperProtocol.h"
#include "Shared/ProcessCount.h"
#include "Shared/PrivilegedHelperBoundary.h"
#include "helperclient/HelperConnection.h"
#include "helperclient/VersionComparison.h"
#include "platform/HelperLogging.h"
#include "platform/Scheduler.h"
#include "platform/StringTables.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>

#include <coroutine>
#include <limits>
#include <memory>

namespace orvo {

namespace hp = helperprotocol;

HelperToolError::HelperToolError(Reason reason, QString message, Cause cause)
    : reason_(reason), message_(std::move(message)), cause_(cause)
{
    // logDescription reads reason_, message_ and cause_, so this has to come after they are set.
    what_ = logDescription().toUtf8();
}

QString HelperToolError::localizedDescription() const
{
    switch (reason_) {
    case Reason::notInstalled:
        return localizedString(QStringLiteral("Helper Tool 未安装"));
    case Reason::connectionFailed:
        return localizedString(QStringLiteral("无法连接到 Helper Tool"));
    case Reason::authorizationFailed: {
        // For this reason message_ is taken as a program's path, and only its last part is shown:
        // /usr/bin/pkexec would read as pkexec.
        const QString program = QFileInfo(message_).fileName();
        switch (cause_) {
        case Cause::programMissing:
            return fillObjectPlaceholder(
                localizedString(QStringLiteral("Cannot ask for an administrator's password: %@ is not installed (it comes with polkit).")),
                program);
        case Cause::programUnusable:
            return fillObjectPlaceholder(localizedString(QStringLiteral("Cannot ask for an administrator's password: %@ could not be started.")),
                                         program);
        case Cause::serviceNotRunning:
            return localizedString(QStringLiteral(
                "Cannot ask for an administrator's password: the system's authorization service (polkit) is not running. Start it (as root: systemctl start polkit) and try again."));
        // Leaves the inner switch for the general wording below it.
        case Cause::unknown:
            break;
        }
        return localizedString(QStringLiteral("授权失败"));
    }
    case Reason::timeout:
        return localizedString(QStringLiteral("Helper Tool 响应超时"));
    case Reason::operationFailed:
        // The client's own messages are keys of the tables; a remote one stays as it came.
        return fillObjectPlaceholder(localizedString(QStringLiteral("操作失败: %@")), localizedString(message_));
    case Reason::busy:
        return localizedString(QStringLiteral("Helper Tool 正忙"));
    }
    return {};
}

// Gives fixed English wording that does not go through the string tables. Where a program is
// concerned it prints message_ whole, while localizedDescription shortens it to the file name.
QString HelperToolError::logDescription() const
{
    switch (reason_) {
    case Reason::notInstalled:
        return QStringLiteral("Helper Tool not installed");
    case Reason::connectionFailed:
        return QStringLiteral("Cannot connect to the Helper Tool");
    case Reason::authorizationFailed:
        switch (cause_) {
        case Cause::programMissing:
            return QStringLiteral("Authorization failed: %1 is not installed").arg(message_);
        case Cause::programUnusable:
            return QStringLiteral("Authorization failed: %1 could not be started").arg(message_);
        case Cause::serviceNotRunning:
            return QStringLiteral("Authorization failed: the polkit authority is not running");
        case Cause::unknown:
            break;
        }
        return QStringLiteral("Authorization failed");
    case Reason::timeout:
        return QStringLiteral("Helper Tool did not respond in time");
    case Reason::operationFailed: {
        // The messages the client itself gives, in English; any other (a remote one) as it came.
        static const QHash<QString, QString> english = {{QStringLiteral("终止进程失败"), QStringLiteral("the process could not be ended")},
                                                        {QStringLiteral("安装失败"), QStringLiteral("installation failed")},
                                                        {QStringLiteral("修复失败"), QStringLiteral("repair failed")}};
        return QStringLiteral("Operation failed: ") + english.value(message_, message_);
    }
    case Reason::busy:
        return QStringLiteral("Helper Tool is busy");
    }
    return {};
}

// what_ is made from the member description_, because the parameter has been moved from by then.
// This relies on description_ being declared before what_ in the class.
HelperRemoteError::HelperRemoteError(QString domain, int code, QString description)
    : domain_(std::move(domain)), code_(code), description_(std::move(description)), what_(description_.toUtf8())
{
}

namespace {

// Returns a reference to the slot, so that setShared can assign through it. Null means that the
// built-in client is in use.
HelperToolClient*& installed()
{
    static HelperToolClient* client = nullptr;
    return client;
}

// Waits for one reply or the time-out, whichever comes first; the later one does nothing. A reply
// given while the request is being sent completes the wait without suspending. Start sends the
// request and returns what to do when the caller stops waiting (letting go of the request).
template <typename Value>
class ReplyOrTimeout {
public:
    using Result = std::pair<std::optional<Value>, std::exception_ptr>;
    using Done = std::function<void(std::optional<Value>, std::exception_ptr)>;
    using Start = std::function<std::function<void()>(Done)>;

    ReplyOrTimeout(Start start, double timeout) : start_(std::move(start)), timeout_(timeout) {}

    // The request is only sent in await_suspend, so there is nothing that could be ready before
    // it.
    bool await_ready() const noexcept { return false; }

    // Arms the time-out, sends the request and reports whether the caller has to stay suspended. A
    // reply given inside start_ sets done but leaves the handle alone, and the false returned here
    // then resumes the caller. Resuming from the callback at that point would run the coroutine
    // while this function is still at work for it.
    bool await_suspend(std::coroutine_handle<> handle)
    {
        // The callbacks share the state and do not use this awaiter, which may be destroyed as
        // soon as the handle is resumed.
        auto state = state_;
        state->handle = handle;
        state->sending = true;
        // Armed before the send, so that a reply arriving during it has a timer to cancel.
        state->timer = Scheduler::main().after(timeout_, [state] {
            if (state->done)
                return;
            // Marked first, so a reply that comes from here on finds the wait over and does
            // nothing.
            state->done = true;
            if (state->giveUp)
                state->giveUp();
            state->result = Result{std::nullopt, std::make_exception_ptr(HelperToolError::timeout())};
            state->handle.resume();
        });
        state->giveUp = start_([state](std::optional<Value> value, std::exception_ptr error) {
            if (state->done)
                return;
            state->done = true;
            state->timer.cancel();
            state->result = Result{std::move(value), std::move(error)};
            // While the send is still running, the return value of await_suspend wakes the caller
            // instead.
            if (!state->sending)
                state->handle.resume();
        });
        state->sending = false;
        return !state->done;
    }

    // Moves the result out, so one awaiter serves one wait.
    Result await_resume() { return std::move(state_->result); }

private:
    struct State {
        std::coroutine_handle<> handle;
        ScheduledWork timer;
        Result result;
        std::function<void()> giveUp;
        bool done = false;
        bool sending = false;
    };
    Start start_;
    double timeout_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The first reply value, when it has the expected JSON type.
const hp::Json* firstValue(const std::optional<hp::Json>& values)
{
    // Null stands for no values, for values that are not an array and for an empty array. The type
    // of the value itself is left for the caller to check. The pointer leads into values and is
    // good only as long as they are.
    if (!values || !values->is_array() || values->empty())
        return nullptr;
    return &(*values)[0];
}

// A malformed reply is reported as a failed connection. meansHelperUnreachable therefore says true
// for it, and inspectVersionStatus recommends a repair.
std::exception_ptr malformedReply()
{
    qCWarning(log::helperToolClient) << "the helper's reply does not have the expected values";
    return std::make_exception_ptr(HelperToolError::connectionFailed());
}

QString trimmed(const QString& version) { return version.trimmed(); }

} // namespace

HelperToolClient::Location HelperToolClient::Location::system()
{
    // isInstalled looks at the first two paths, the unit and the executable, while the connection
    // uses only the third, the socket.
    const PrivilegedHelperBoundary boundary(DistributionIdentity::forChannel(DistributionChannel::direct));
    return {QString::fromStdString(boundary.launchDaemonPlistPath()), QString::fromStdString(boundary.privilegedHelperPath()),
            QString::fromLatin1(PrivilegedHelperBoundary::helperSocketPath)};
}

HelperToolClient::HelperToolClient(Location location) : location_(std::move(location)) {}

// Defaulted here, where HelperConnection is a complete type that can be deleted. alive_ goes with
// the client, and that stops retries still waiting in the scheduler.
HelperToolClient::~HelperToolClient() = default;

HelperToolClient& HelperToolClient::shared()
{
    if (auto* client = installed())
        return *client;
    static HelperToolClient builtIn;
    return builtIn;
}

// A null client brings back the built-in one, and the call to shared() then passes on whichever is
// now in force. The pointer is kept as given, so a client has to be taken out here before it is
// destroyed.
void HelperToolClient::setShared(HelperToolClient* client)
{
    installed() = client;
    PrivilegedProcessAccess::setShared(&shared());
}

bool HelperToolClient::isInstalled() const
{
    // Only the presence of both files is checked. True does not mean that the helper is running or
    // will answer.
    return QFileInfo::exists(location_.unitPath) && QFileInfo::exists(location_.executablePath);
}

std::size_t HelperToolClient::systemProcessCount() const { return procProcessCount(); }

// connection_ is null as soon as this returns, so the next request opens a new connection while
// the old one waits for its deletion. Requests still pending on the old one are answered with
// connectionFailed by its destructor.
void HelperToolClient::dropConnection()
{
    // Later, not now: a reply callback of this very connection may be what asks for the drop.
    if (auto* connection = connection_.release())
        connection->deleteLater();
    // The next connection may reach a different version of the helper, so the remembered answer
    // goes too.
    performanceDiagnosticsSupported_.reset();
}

namespace {

bool isBusy(const std::exception_ptr& error)
{
    // rethrow_exception must not be given a null pointer, and no error also means not busy.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const HelperToolError& e) {
        return e.reason() == HelperToolError::Reason::busy;
    } catch (...) {
        return false;
    }
}

} // namespace

void HelperToolClient::sendRequest(hp::Method method, hp::Json args, RawReply reply)
{
    // Each request gets a flag of its own, shared with its retries and with the function from
    // releaseLastRequest. Giving up one request thus leaves the others alone.
    lastAbandoned_ = std::make_shared<bool>(false);
    sendAttempt(method, std::move(args), std::move(reply), kBusyRetries, lastAbandoned_);
}

// Makes one attempt. While retries are left, the reply is wrapped so that a busy error schedules
// another attempt and does not reach the caller. On the last attempt the reply goes out unwrapped,
// and a busy error is then the final answer. The installed check is repeated on each attempt, as
// the files may disappear between two of them.
void HelperToolClient::sendAttempt(hp::Method method, hp::Json args, RawReply reply, int retries, std::shared_ptr<bool> abandoned)
{
    if (!isInstalled()) {
        reply(std::nullopt, std::make_exception_ptr(HelperToolError::notInstalled()));
        return;
    }
    if (retries > 0) {
        // The retry's copy of the arguments: the first attempt's are moved into the connection.
        reply = [this, alive = std::weak_ptr<int>(alive_), method, args, reply = std::move(reply), retries,
                 abandoned](std::optional<hp::Json> values, std::exception_ptr error) {
            // Anything but a busy error goes straight on. So does a busy one when the client is
            // gone or the caller has given up; a wait that is already over ignores it.
            if (!isBusy(error) || alive.expired() || *abandoned)
                return reply(std::move(values), std::move(error));
            // The delay doubles each time. On the first attempt retries equals kBusyRetries and
            // the factor is 1; after one retry it is 2, and after two it is 4.
            const double delay = kFirstBusyRetryDelay * double(1 << (kBusyRetries - retries));
            qCInfo(log::helperToolClient, "the helper is busy; asking again in %.2f s", delay);
            Scheduler::main().after(delay, [this, alive, method, args, reply, retries, abandoned] {
                // Checked again, since the client may have been destroyed or the request given up
                // during the delay.
                if (alive.expired() || *abandoned)
                    return;
                sendAttempt(method, args, reply, retries - 1, abandoned);
            });
        };
    }
    // A connection that was lost since the last request is replaced here, as it would fail this
    // one at once with its old error.
    if (connection_ && !connection_->isUsable())
        dropConnection();
    if (!connection_)
        connection_.reset(new HelperConnection(location_.socketPath));
    // send can answer before it returns, and that callback may drop or replace connection_. The
    // connection used is therefore watched by its own pointer.
    QPointer<HelperConnection> connection(connection_.get());
    connection_->send(method, std::move(args), std::move(reply));
    // Drops a connection that failed during this send, such as one whose socket was missing, but
    // only if it is still the current one. A new connection made by a callback stays.
    if (connection && !connection->isUsable() && connection == connection_.get())
        dropConnection();
}

// Returns what to run when the caller stops waiting. It binds to the latest request, so with
// another send in between it would let go of the wrong one.
std::function<void()> HelperToolClient::releaseLastRequest()
{
    auto abandoned = lastAbandoned_;
    // Without a connection there is no pending entry to forget, and only a waiting retry has to be
    // stopped through the flag.
    if (!connection_)
        return [abandoned] {
            if (abandoned)
                *abandoned = true;
        };
    return [abandoned, connection = QPointer<HelperConnection>(connection_.get()), id = connection_->lastRequestId()] {
        // The flag stops further retries, while forget lets go of the first attempt, the one whose
        // id is known here. The connection may have been deleted in the meantime, hence the check
        // on its pointer.
        if (abandoned)
            *abandoned = true;
        if (connection)
            connection->forget(id);
    };
}

// --- Operations -------------------------------------------------------------------------------

namespace {

// One call raced against the time-out: the reply's value, else the fallback for an absent one;
// an error is thrown.
// Callers make the call in a statement of its own and then await it: g++ 12 destroys a temporary
// that owns a vector twice when it stands in a co_await operand.
template <typename Value>
QCoro::Task<Value> awaitReply(typename ReplyOrTimeout<Value>::Start start, Value fallback, double timeout = HelperToolClient::kReplyTimeout)
{
    // A named awaiter: g++ 12 destroys a temporary one that owns a vector twice.
    ReplyOrTimeout<Value> reply(std::move(start), timeout);
    auto [value, error] = co_await reply;
    // An error goes to the caller as an exception, and the value is not looked at.
    if (error)
        std::rethrow_exception(error);
    co_return value ? std::move(*value) : std::move(fallback);
}

} // namespace

// Throws both when the wait ends in an error and when the helper answers a plain false, so a
// normal return means the helper reported success.
QCoro::Task<void> HelperToolClient::forceTerminate(pid_t pid, std::optional<std::uint64_t> startTime)
{
    auto call = awaitReply<bool>(
        [this, pid, startTime](auto done) {
            // The true is the force argument.
            sendTerminateProcess(pid, startTime, true, [done](bool ok, std::exception_ptr e) { done(ok, std::move(e)); });
            return releaseLastRequest();
        },
        false);
    const bool succeeded = co_await std::move(call);
    // This text is a key of the string tables and of the English list in logDescription. If it is
    // changed here, it has to be changed there as well.
    if (!succeeded)
        throw HelperToolError::operationFailed(QStringLiteral("终止进程失败"));
}

QCoro::Task<QStringList> HelperToolClient::getArguments(pid_t pid)
{
    // The starter sends first and releases second. The reply may already have been given by then,
    // in which case the returned function is never needed.
    auto call = awaitReply<QStringList>(
        [this, pid](auto done) {
            sendGetProcessArguments(pid, std::move(done));
            return releaseLastRequest();
        },
        {});
    co_return co_await std::move(call);
}

QCoro::Task<NetworkSamples> HelperToolClient::networkSamples(std::vector<std::int32_t> pids)
{
    auto call = awaitReply<NetworkSamples>(
        [this, pids = std::move(pids)](auto done) {
            sendNetworkSamples(pids, std::move(done));
            return releaseLastRequest();
        },
        {});
    co_return co_await std::move(call);
}

// A time-out does not count as unreachable, and neither does an exception of another type. The
// error must not be null, as it is rethrown to find its type.
bool HelperToolClient::meansHelperUnreachable(const std::exception_ptr& error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const HelperToolError& e) {
        return e.reason() == HelperToolError::Reason::notInstalled || e.reason() == HelperToolError::Reason::connectionFailed
            || e.reason() == HelperToolError::Reason::busy;
    } catch (...) {
        return false;
    }
}

QCoro::Task<QString> HelperToolClient::getVersion()
{
    auto call = awaitReply<QString>(
        [this](auto done) {
            sendGetVersion(std::move(done));
            return releaseLastRequest();
        },
        {});
    co_return co_await std::move(call);
}

// Checks the installed files first, then a failed version request, then an empty version and last
// the target. Without a target, a version that is not empty is reported as available.
QCoro::Task<HelperToolVersionStatus> HelperToolClient::inspectVersionStatus(std::optional<QString> targetVersion)
{
    if (!isInstalled())
        co_return HelperToolVersionStatus::notInstalled();
    std::exception_ptr failure;
    QString version;
    try {
        version = trimmed(co_await getVersion());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const HelperToolError& e) {
            // Both files can be present while the socket is not. The connection then fails with
            // notInstalled, and the status says the same.
            if (e.reason() == HelperToolError::Reason::notInstalled)
                co_return HelperToolVersionStatus::notInstalled();
            // A helper too busy to answer now is no helper to repair.
            if (e.reason() == HelperToolError::Reason::timeout || e.reason() == HelperToolError::Reason::busy)
                co_return HelperToolVersionStatus::versionUnavailable();
        } catch (...) {
        }
        // What remains is mainly a failed connection or a malformed reply from a helper that is
        // installed.
        co_return HelperToolVersionStatus::repairRecommended();
    }
    if (version.isEmpty())
        co_return HelperToolVersionStatus::versionUnavailable();
    if (targetVersion && compareVersionsNumerically(version, *targetVersion) < 0)
        co_return HelperToolVersionStatus::updateRequired(version, *targetVersion);
    co_return HelperToolVersionStatus::available(version);
}

QCoro::Task<std::vector<MaintenanceProcess>> HelperToolClient::scanSystemProcesses()
{
    // The time-out comes from the system's current process count, in place of the fixed
    // kReplyTimeout.
    auto call = awaitReply<std::vector<MaintenanceProcess>>(
        [this](auto done) {
            sendScanSystemProcesses(std::move(done));
            return releaseLastRequest();
        },
        {}, replyTimeout(systemProcessCount()));
    co_return co_await std::move(call);
}

QCoro::Task<std::int64_t> HelperToolClient::terminateProcesses(std::vector<MaintenanceProcess> processes)
{
    // Worked out before the capture below moves the vector away, after which its size would be
    // lost.
    const double timeout = replyTimeout(processes.size());
    auto call = awaitReply<std::int64_t>(
        [this, processes = std::move(processes)](auto done) {
            sendTerminateProcesses(processes, std::move(done));
            return releaseLastRequest();
        },
        0, timeout);
    co_return co_await std::move(call);
}

QCoro::Task<std::int64_t> HelperToolClient::terminateProcessGroups(std::vector<std::int32_t> pgids)
{
    // The count is taken before pgids is moved into the starter.
    const double timeout = replyTimeout(pgids.size());
    auto call = awaitReply<std::int64_t>(
        [this, pgids = std::move(pgids)](auto done) {
            sendTerminateProcessGroups(pgids, std::move(done));
            return releaseLastRequest();
        },
        0, timeout);
    co_return co_await std::move(call);
}

// A reply without an integer throws connectionFailed by way of countReply, so the fallback 0 does
// not hide a malformed answer.
QCoro::Task<std::int64_t> HelperToolClient::cleanupSystemProcesses()
{
    auto call = awaitReply<std::int64_t>(
        [this](auto done) {
            sendCleanupSystemProcesses(std::move(done));
            return releaseLastRequest();
        },
        0);
    co_return co_await std::move(call);
}

QCoro::Task<bool> HelperToolClient::isPerformanceDiagnosticsSupported()
{
    if (performanceDiagnosticsSupported_)
        co_return *performanceDiagnosticsSupported_;
    // Not remembered, so a helper that is installed later is still asked for its version.
    if (!isInstalled())
        co_return false;
    bool supported = false;
    try {
        const QString version = trimmed(co_await getVersion());
        supported = compareVersionsNumerically(version, QString::fromLatin1(kPerformanceDiagnosticsMinimumVersion)) >= 0;
    } catch (...) {
        // A version request that fails counts as no support. That answer is remembered like a real
        // one, until dropConnection clears it.
        supported = false;
    }
    performanceDiagnosticsSupported_ = supported;
    co_return supported;
}

QCoro::Task<nlohmann::ordered_json> HelperToolClient::performanceDiagnostics()
{
    // The support check may send a version request of its own first; later calls use the
    // remembered answer.
    if (!isInstalled() || !co_await isPerformanceDiagnosticsSupported())
        co_return nlohmann::ordered_json::object();
    // The helper's own error, or its silence, is of no use to the report: no counters is the answer.
    nlohmann::ordered_json counters = nlohmann::ordered_json::object();
    try {
        auto call = awaitReply<nlohmann::ordered_json>(
            [this](auto done) {
                sendGetPerformanceDiagnostics(std::move(done));
                return releaseLastRequest();
            },
            nlohmann::ordered_json::object());
        counters = co_await std::move(call);
    } catch (...) {
    }
    // Callers get an object in every case, an empty one when there is nothing to report.
    co_return counters.is_object() ? counters : nlohmann::ordered_json::object();
}

QCoro::Task<void> HelperToolClient::setPerformanceDiagnosticsEnabled(bool enabled)
{
    // An absent or too old helper is passed over silently, so callers cannot tell from the return
    // that the setting took effect.
    if (!isInstalled() || !co_await isPerformanceDiagnosticsSupported())
        co_return;
    try {
        auto call = awaitReply<std::int64_t>(
            [this, enabled](auto done) {
                sendSetPerformanceDiagnosticsEnabled(enabled, std::move(done));
                return releaseLastRequest();
            },
            0);
        co_await std::move(call);
    } catch (...) {
        // Only the reply or the time-out is waited for; the answer itself does not matter.
    }
}

// --- The wire ---------------------------------------------------------------------------------

void HelperToolClient::sendTerminateProcess(pid_t pid, std::optional<std::uint64_t> startTime, bool force, TerminateReply reply)
{
    hp::Json args{{hp::kArgPid, std::int32_t(pid)}, {hp::kArgForce, force}};
    // An unknown start time is left out of the arguments, not sent as null.
    if (startTime)
        args[hp::kArgStartTime] = *startTime;
    sendRequest(hp::Method::terminateProcess, std::move(args), [reply](std::optional<hp::Json> values, std::exception_ptr error) {
        if (error)
            return reply(false, error);
        const auto* ok = firstValue(values);
        // Only a JSON boolean is accepted; a number such as 1 is malformed and not taken as true.
        if (!ok || !ok->is_boolean())
            return reply(false, malformedReply());
        reply(ok->get<bool>(), nullptr);
    });
}

void HelperToolClient::sendGetProcessArguments(pid_t pid, ArgumentsReply reply)
{
    sendRequest(hp::Method::getProcessArguments, hp::Json{{hp::kArgPid, std::int32_t(pid)}},
                [reply](std::optional<hp::Json> values, std::exception_ptr error) {
                    if (error)
                        return reply(std::nullopt, error);
                    const auto* list = firstValue(values);
                    QStringList arguments;
                    // No value or null means no arguments, while any other value that is not a
                    // list is malformed. Items that are not strings are skipped, so the ones after
                    // them move up a place.
                    if (list && list->is_array()) {
                        for (const auto& item : *list)
                            if (item.is_string())
                                arguments << QString::fromStdString(item.get<std::string>());
                    } else if (list && !list->is_null()) {
                        return reply(std::nullopt, malformedReply());
                    }
                    reply(arguments, nullptr);
                });
}

void HelperToolClient::sendNetworkSamples(std::vector<std::int32_t> pids, NetworkSamplesReply reply)
{
    sendRequest(hp::Method::getNetworkSamples, hp::Json{{hp::kArgPids, pids}}, [reply](std::optional<hp::Json> values, std::exception_ptr error) {
        if (error)
            return reply(std::nullopt, error);
        NetworkSamples samples;
        const auto* list = firstValue(values);
        // A reply without a list gives an empty result and no error.
        if (list && list->is_array()) {
            for (const auto& entry : *list) {
                if (!entry.is_object())
                    continue;
                const auto pid = hp::readInt32(entry, hp::kSamplePid);
                const auto in = entry.find(hp::kSampleBytesIn);
                const auto out = entry.find(hp::kSampleBytesOut);
                // One bad entry is skipped and the rest are kept. An entry needs a positive pid
                // and integers for both counters.
                if (!pid || *pid <= 0 || in == entry.end() || out == entry.end() || !in->is_number_integer() || !out->is_number_integer())
                    continue;
                const auto bytesIn = in->get<std::int64_t>();
                const auto bytesOut = out->get<std::int64_t>();
                // Has to come before the unsigned casts, where -1 would turn into
                // 18446744073709551615.
                if (bytesIn < 0 || bytesOut < 0)
                    continue;
                // If a pid is listed twice, the later entry replaces the earlier one.
                samples[*pid] = {std::uint64_t(bytesIn), std::uint64_t(bytesOut)};
            }
        }
        reply(samples, nullptr);
    });
}

void HelperToolClient::sendGetVersion(VersionReply reply)
{
    sendRequest(hp::Method::getVersion, hp::Json::object(), [reply](std::optional<hp::Json> values, std::exception_ptr error) {
        if (error)
            return reply(std::nullopt, error);
        const auto* version = firstValue(values);
        // An empty string passes this check; inspectVersionStatus treats it as an unavailable
        // version.
        if (!version || !version->is_string())
            return reply(std::nullopt, malformedReply());
        reply(QString::fromStdString(version->get<std::string>()), nullptr);
    });
}

void HelperToolClient::sendScanSystemProcesses(ScanReply reply)
{
    sendRequest(hp::Method::scanSystemProcesses, hp::Json::object(), [reply](std::optional<hp::Json> values, std::exception_ptr error) {
        if (error)
            return reply(std::nullopt, error);
        std::vector<MaintenanceProcess> processes;
        const auto* list = firstValue(values);
        // A reply without a list gives an empty vector. Entries that fromScanEntry cannot read are
        // left out, so the result may be shorter than the list.
        if (list && list->is_array()) {
            processes.reserve(list->size());
            for (const auto& entry : *list)
                if (auto process = MaintenanceProcess::fromScanEntry(entry))
                    processes.push_back(std::move(*process));
        }
        reply(std::move(processes), nullptr);
    });
}

namespace {

// Wraps a count callback in the raw reply form that sendRequest takes, with one check shared by
// the operations that answer with a number.
std::function<void(std::optional<hp::Json>, std::exception_ptr)> countReply(std::function<void(std::optional<std::int64_t>, std::exception_ptr)> reply)
{
    return [reply = std::move(reply)](std::optional<hp::Json> values, std::exception_ptr error) {
        if (error)
            return reply(std::nullopt, error);
        const auto* count = firstValue(values);
        // A count written as 3.0 is a floating-point number in JSON and is refused here.
        if (!count || !count->is_number_integer())
            return reply(std::nullopt, malformedReply());
        reply(count->get<std::int64_t>(), nullptr);
    };
}

} // namespace

// The two lists run in step, so an index means the same process in both. For pid 10 without a
// start time and pid 20 with start time 500, the pids are [10, 20] and the start times [null,
// 500]. Leaving out the null would give 500 to the wrong process.
void HelperToolClient::sendTerminateProcesses(std::vector<MaintenanceProcess> processes, CountReply reply)
{
    hp::Json pids = hp::Json::array();
    hp::Json startTimes = hp::Json::array();
    bool anyStartTime = false;
    for (const auto& p : processes) {
        pids.push_back(p.pid);
        startTimes.push_back(p.startTime ? hp::Json(*p.startTime) : hp::Json(nullptr));
        anyStartTime = anyStartTime || p.startTime.has_value();
    }
    hp::Json args{{hp::kArgPids, std::move(pids)}};
    // With no start time known at all, the list is omitted and not sent full of nulls.
    if (anyStartTime)
        args[hp::kArgStartTimes] = std::move(startTimes);
    sendRequest(hp::Method::terminateProcesses, std::move(args), countReply(std::move(reply)));
}

void HelperToolClient::sendTerminateProcessGroups(std::vector<std::int32_t> pgids, CountReply reply)
{
    sendRequest(hp::Method::terminateProcessGroups, hp::Json{{hp::kArgPgids, pgids}}, countReply(std::move(reply)));
}

void HelperToolClient::sendCleanupSystemProcesses(CountReply reply)
{
    sendRequest(hp::Method::cleanupSystemProcesses, hp::Json::object(), countReply(std::move(reply)));
}

void HelperToolClient::sendGetPerformanceDiagnostics(DiagnosticsReply reply)
{
    sendRequest(hp::Method::getPerformanceDiagnostics, hp::Json::object(), [reply](std::optional<hp::Json> values, std::exception_ptr error) {
        if (error)
            return reply(std::nullopt, error);
        const auto* counters = firstValue(values);
        // Unlike a version or a count, a value of the wrong type is no error here and becomes an
        // empty object.
        reply(counters && counters->is_object() ? *counters : hp::Json::object(), nullptr);
    });
}

void HelperToolClient::sendSetPerformanceDiagnosticsEnabled(bool enabled, CountReply reply)
{
    sendRequest(hp::Method::setPerformanceDiagnosticsEnabled, hp::Json{{hp::kArgEnabled, enabled}},
                [reply](std::optional<hp::Json>, std::exception_ptr error) { reply(0, error); });
}

// Awaits the work and turns a failure into text for the user, with nullopt for success. A
// HelperToolError gives its localized wording and another standard exception its what() text. An
// exception of any other type passes through to the caller.
QCoro::Task<std::optional<QString>> helperFailureOf(QCoro::Task<void> work)
{
    try {
        co_await std::move(work);
    } catch (const HelperToolError& error) {
        co_return error.localizedDescription();
    } catch (const std::exception& error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}

} // namespace orvo
