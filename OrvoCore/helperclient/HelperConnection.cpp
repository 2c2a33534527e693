#include "helperclient/HelperConnection.h"

#include "helperclient/HelperToolClient.h"
#include "platform/HelperLogging.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace orvo {

namespace hp = helperprotocol;

namespace {

QString lastError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

HelperConnection::HelperConnection(const QString& socketPath, QObject* parent) : QObject(parent)
{
    if (!QFileInfo::exists(socketPath)) {
        // No socket: the helper's socket unit is not running, which is what "not installed" means here.
        usable_ = false;
        failure_ = std::make_exception_ptr(HelperToolError::notInstalled());
        return;
    }
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0 || std::size_t(path.size()) >= sizeof address.sun_path) {
        qCWarning(log::helperToolClient, "helper connection error: %s", fd_ < 0 ? qUtf8Printable(lastError()) : "socket path too long");
        onLost(std::make_exception_ptr(HelperToolError::connectionFailed()));
        return;
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    // A local connect completes at once or fails at once. A full queue (another user's flood of
    // connections) is waited on for a moment, blocking: the kernel wakes the waiter as the helper
    // takes a connection from the queue, where a caller trying again later finds it full again.
    bool connected = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const int flags = ::fcntl(fd_, F_GETFL);
        timeval wait{0, kFullQueueWaitMicroseconds};
        if (flags >= 0 && ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0
            && ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) == 0) {
            connected = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            const int error = errno;
            timeval none{0, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
            ::fcntl(fd_, F_SETFL, flags);
            errno = error;
        }
    }
    if (!connected) {
        const int error = errno;
        qCWarning(log::helperToolClient, "helper connection error: %s", qUtf8Printable(lastError()));
        // A full queue on the socket is a helper that has not caught up yet, not a broken one.
        onLost(std::make_exception_ptr(error == ENOENT                            ? HelperToolError::notInstalled()
                                           : error == EAGAIN || error == EWOULDBLOCK ? HelperToolError::busy()
                                                                                    : HelperToolError::connectionFailed()));
        return;
    }
    readable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(readable_.get(), &QSocketNotifier::activated, this, &HelperConnection::onReadable);
    writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    writable_->setEnabled(false);
    connect(writable_.get(), &QSocketNotifier::activated, this, &HelperConnection::writePending);
}

HelperConnection::~HelperConnection()
{
    abort();
    // Callers are told, not left waiting for their time-out.
    onLost(std::make_exception_ptr(HelperToolError::connectionFailed()));
}

void HelperConnection::abort()
{
    if (readable_)
        readable_->setEnabled(false);
    if (writable_)
        writable_->setEnabled(false);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    outgoing_.clear();
}

void HelperConnection::send(hp::Method method, hp::Json args, Reply reply)
{
    if (!usable_) {
        reply(std::nullopt, failure_ ? failure_ : std::make_exception_ptr(HelperToolError::connectionFailed()));
        return;
    }
    const std::int64_t id = nextId_++;
    pending_.emplace(id, std::move(reply));
    const std::string line = hp::encodeRequest(hp::Json(id), method, args);
    outgoing_.append(line.data(), qsizetype(line.size()));
    writePending();
}

// Writes what the socket takes now; the rest when it is writable again.
void HelperConnection::writePending()
{
    while (!outgoing_.isEmpty() && fd_ >= 0) {
        const ssize_t written = ::send(fd_, outgoing_.constData(), std::size_t(outgoing_.size()), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (written < 0) {
            qCWarning(log::helperToolClient, "helper connection error: %s", qUtf8Printable(lastError()));
            abort();
            onLost(std::make_exception_ptr(HelperToolError::connectionFailed()));
            return;
        }
        outgoing_.remove(0, qsizetype(written));
    }
    if (writable_ && fd_ >= 0)
        writable_->setEnabled(!outgoing_.isEmpty());
}

void HelperConnection::forget(std::int64_t id) { pending_.erase(id); }

void HelperConnection::onReadable()
{
    bool ended = false;
    char chunk[16384];
    while (fd_ >= 0) {
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got > 0) {
            buffer_.append(chunk, qsizetype(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (got < 0 && errno != ECONNRESET)
            qCWarning(log::helperToolClient, "helper connection error: %s", qUtf8Printable(lastError()));
        ended = true;
        break;
    }
    // The lines that came before the end are answered first.
    qsizetype start = 0;
    for (qsizetype end = buffer_.indexOf('\n', start); end >= 0; end = buffer_.indexOf('\n', start)) {
        handleLine(std::string_view(buffer_.constData() + start, std::size_t(end - start)));
        if (!usable_)
            return;
        start = end + 1;
    }
    buffer_.remove(0, start);
    if (ended) {
        qCWarning(log::helperToolClient) << "helper connection closed";
        abort();
        onLost(std::make_exception_ptr(HelperToolError::connectionFailed()));
        return;
    }
    if (std::size_t(buffer_.size()) > hp::kMaxReplyLineBytes) {
        qCWarning(log::helperToolClient) << "helper connection error: reply line too long";
        abort();
        onLost(std::make_exception_ptr(HelperToolError::connectionFailed()));
    }
}

void HelperConnection::handleLine(std::string_view line)
{
    const auto reply = hp::parseReply(line);
    if (reply && reply->id.is_null() && reply->error) {
        // An answer to the connection itself (a caller the helper does not serve, too many
        // connections): the helper closes it, and every request on it has failed.
        qCWarning(log::helperToolClient, "helper connection error: %s", reply->error->description.c_str());
        const bool busy = reply->error->domain == hp::kProtocolErrorDomain
            && reply->error->code == std::int64_t(hp::ProtocolErrorCode::tooManyConnections);
        abort();
        onLost(std::make_exception_ptr(busy ? HelperToolError::busy() : HelperToolError::connectionFailed()));
        return;
    }
    if (!reply || !reply->id.is_number_integer()) {
        qCWarning(log::helperToolClient) << "dropped a line from the helper that is not a reply";
        return;
    }
    const auto it = pending_.find(reply->id.get<std::int64_t>());
    if (it == pending_.end()) {
        qCInfo(log::helperToolClient) << "dropped a reply to no waiting request";
        return;
    }
    Reply answer = std::move(it->second);
    pending_.erase(it);
    if (reply->error)
        answer(std::nullopt, std::make_exception_ptr(HelperRemoteError(QString::fromStdString(reply->error->domain), int(reply->error->code),
                                                                       QString::fromStdString(reply->error->description))));
    else
        answer(reply->values.value_or(hp::Json::array()), nullptr);
}

void HelperConnection::onLost(std::exception_ptr error)
{
    if (usable_) {
        usable_ = false;
        failure_ = error;
    }
    // Each waiting caller is answered once; a callback may send again (on a new connection).
    auto waiting = std::exchange(pending_, {});
    for (auto& [id, reply] : waiting)
        reply(std::nullopt, error);
}

} // namespace orvo

#include "moc_HelperConnection.cpp"
