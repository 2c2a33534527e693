#include "helperclient/HelperConnection.h"

#include "helperclient/HelperToolClient.h"
#include "platform/HelperLogging.h"

#include <QFileInfo>

#include <utility>

namespace orvo {

namespace hp = helperprotocol;

HelperConnection::HelperConnection(const QString& socketPath, QObject* parent) : QObject(parent)
{
    connect(&socket_, &QLocalSocket::readyRead, this, &HelperConnection::onReadyRead);
    connect(&socket_, &QLocalSocket::disconnected, this, [this] {
        qCWarning(log::helperToolClient) << "xpc invalidated";
        onLost(std::make_exception_ptr(HelperToolError::connectionFailed()));
    });
    connect(&socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (error == QLocalSocket::PeerClosedError)
            return; // disconnected() follows
        qCWarning(log::helperToolClient, "xpc error: %s", qUtf8Printable(socket_.errorString()));
        onLost(std::make_exception_ptr(error == QLocalSocket::ServerNotFoundError ? HelperToolError::notInstalled() : HelperToolError::connectionFailed()));
    });
    if (!QFileInfo::exists(socketPath)) {
        // No socket: the helper's socket unit is not running, which is what "not installed" means here.
        usable_ = false;
        failure_ = std::make_exception_ptr(HelperToolError::notInstalled());
        return;
    }
    socket_.connectToServer(socketPath, QIODevice::ReadWrite);
}

HelperConnection::~HelperConnection()
{
    socket_.disconnect(this);
    // Callers are told, not left waiting for their time-out.
    onLost(std::make_exception_ptr(HelperToolError::connectionFailed()));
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
    if (socket_.write(line.data(), qint64(line.size())) != qint64(line.size())) {
        qCWarning(log::helperToolClient, "xpc error: %s", qUtf8Printable(socket_.errorString()));
        onLost(std::make_exception_ptr(HelperToolError::connectionFailed()));
        return;
    }
    socket_.flush();
}

void HelperConnection::forget(std::int64_t id) { pending_.erase(id); }

void HelperConnection::onReadyRead()
{
    buffer_.append(socket_.readAll());
    qsizetype start = 0;
    for (qsizetype end = buffer_.indexOf('\n', start); end >= 0; end = buffer_.indexOf('\n', start)) {
        handleLine(std::string_view(buffer_.constData() + start, std::size_t(end - start)));
        if (!usable_)
            return;
        start = end + 1;
    }
    buffer_.remove(0, start);
    if (std::size_t(buffer_.size()) > hp::kMaxReplyLineBytes) {
        qCWarning(log::helperToolClient) << "xpc error: reply line too long";
        socket_.abort();
        onLost(std::make_exception_ptr(HelperToolError::connectionFailed()));
    }
}

void HelperConnection::handleLine(std::string_view line)
{
    const auto reply = hp::parseReply(line);
    if (reply && reply->id.is_null() && reply->error) {
        // An answer to the connection itself (a caller the helper does not serve, too many
        // connections): the helper closes it, and every request on it has failed.
        qCWarning(log::helperToolClient, "xpc error: %s", reply->error->description.c_str());
        socket_.abort();
        onLost(std::make_exception_ptr(HelperToolError::connectionFailed()));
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
