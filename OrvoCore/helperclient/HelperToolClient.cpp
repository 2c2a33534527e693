#include "helperclient/HelperToolClient.h"

#include "Shared/PrivilegedHelperBoundary.h"
#include "platform/Scheduler.h"

#include <QFileInfo>

#include <coroutine>
#include <memory>

namespace orvo {

HelperToolError::HelperToolError(Reason reason, QString message) : reason_(reason), message_(std::move(message))
{
    what_ = localizedDescription().toUtf8();
}

QString HelperToolError::localizedDescription() const
{
    switch (reason_) {
    case Reason::notInstalled:
        return QStringLiteral("Helper Tool 未安装");
    case Reason::connectionFailed:
        return QStringLiteral("无法连接到 Helper Tool");
    case Reason::authorizationFailed:
        return QStringLiteral("授权失败");
    case Reason::timeout:
        return QStringLiteral("Helper Tool 响应超时");
    case Reason::operationFailed:
        return QStringLiteral("操作失败: ") + message_;
    }
    return {};
}

HelperRemoteError::HelperRemoteError(QString domain, int code, QString description)
    : domain_(std::move(domain)), code_(code), description_(std::move(description)), what_(description_.toUtf8())
{
}

namespace {

HelperToolClient*& installed()
{
    static HelperToolClient* client = nullptr;
    return client;
}

// Waits for one reply or the time-out, whichever comes first. A reply given while the request is
// being sent completes the wait without suspending.
template <typename Value>
class ReplyOrTimeout {
public:
    using Result = std::pair<std::optional<Value>, std::exception_ptr>;
    using Start = std::function<void(std::function<void(std::optional<Value>, std::exception_ptr)>)>;

    ReplyOrTimeout(Start start, double timeout) : start_(std::move(start)), timeout_(timeout) {}

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle)
    {
        auto state = state_;
        state->handle = handle;
        state->sending = true;
        state->timer = Scheduler::main().after(timeout_, [state] {
            if (state->done)
                return;
            state->done = true;
            state->result = Result{std::nullopt, std::make_exception_ptr(HelperToolError::timeout())};
            state->handle.resume();
        });
        start_([state](std::optional<Value> value, std::exception_ptr error) {
            if (state->done)
                return;
            state->done = true;
            state->timer.cancel();
            state->result = Result{std::move(value), std::move(error)};
            if (!state->sending)
                state->handle.resume();
        });
        state->sending = false;
        return !state->done;
    }

    Result await_resume() { return std::move(state_->result); }

private:
    struct State {
        std::coroutine_handle<> handle;
        ScheduledWork timer;
        Result result;
        bool done = false;
        bool sending = false;
    };
    Start start_;
    double timeout_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace

HelperToolClient& HelperToolClient::shared()
{
    if (auto* client = installed())
        return *client;
    static HelperToolClient builtIn;
    return builtIn;
}

void HelperToolClient::setShared(HelperToolClient* client)
{
    installed() = client;
    PrivilegedProcessAccess::setShared(&shared());
}

QCoro::Task<void> HelperToolClient::forceTerminate(pid_t pid, std::optional<std::uint64_t> startTime)
{
    auto [succeeded, error] = co_await ReplyOrTimeout<bool>(
        [this, pid, startTime](auto done) {
            sendTerminateProcess(pid, startTime, true, [done](bool ok, std::exception_ptr e) { done(ok, std::move(e)); });
        },
        kReplyTimeout);
    if (error)
        std::rethrow_exception(error);
    if (!succeeded.value_or(false))
        throw HelperToolError::operationFailed(QStringLiteral("终止进程失败"));
}

QCoro::Task<QStringList> HelperToolClient::getArguments(pid_t pid)
{
    auto [arguments, error] = co_await ReplyOrTimeout<QStringList>(
        [this, pid](auto done) { sendGetProcessArguments(pid, std::move(done)); }, kReplyTimeout);
    if (error)
        std::rethrow_exception(error);
    if (!arguments)
        throw HelperToolError::operationFailed(QStringLiteral("no arguments"));
    co_return std::move(*arguments);
}

QCoro::Task<NetworkSamples> HelperToolClient::networkSamples(std::vector<std::int32_t> pids)
{
    // A named awaiter: g++ 12 destroys a temporary one that owns a vector twice.
    ReplyOrTimeout<NetworkSamples> reply([this, pids = std::move(pids)](auto done) { sendNetworkSamples(pids, std::move(done)); },
                                         kReplyTimeout);
    auto [samples, error] = co_await reply;
    if (error)
        std::rethrow_exception(error);
    co_return samples.value_or(NetworkSamples{});
}

bool HelperToolClient::meansHelperUnreachable(const std::exception_ptr& error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const HelperToolError& e) {
        return e.reason() == HelperToolError::Reason::notInstalled || e.reason() == HelperToolError::Reason::connectionFailed;
    } catch (...) {
        return false;
    }
}

bool HelperToolClient::isInstalled() const
{
    const PrivilegedHelperBoundary boundary(DistributionIdentity::forChannel(DistributionChannel::direct));
    return QFileInfo::exists(QString::fromStdString(boundary.launchDaemonPlistPath()))
        && QFileInfo::exists(QString::fromStdString(boundary.privilegedHelperPath()));
}

// The helper daemon and its socket protocol are not built yet: without the installed unit and
// executable the answer is notInstalled, and with them the connection is reported as failed until
// the client speaks the daemon's protocol.
void HelperToolClient::sendTerminateProcess(pid_t, std::optional<std::uint64_t>, bool, TerminateReply reply)
{
    reply(false, std::make_exception_ptr(isInstalled() ? HelperToolError::connectionFailed() : HelperToolError::notInstalled()));
}

void HelperToolClient::sendGetProcessArguments(pid_t, ArgumentsReply reply)
{
    reply(std::nullopt, std::make_exception_ptr(isInstalled() ? HelperToolError::connectionFailed() : HelperToolError::notInstalled()));
}

void HelperToolClient::sendNetworkSamples(std::vector<std::int32_t>, NetworkSamplesReply reply)
{
    reply(std::nullopt, std::make_exception_ptr(isInstalled() ? HelperToolError::connectionFailed() : HelperToolError::notInstalled()));
}

} // namespace orvo
