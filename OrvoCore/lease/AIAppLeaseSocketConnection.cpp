#include "lease/AIAppLeaseSocketConnection.h"

#include "lease/AIAppLeaseSessionReady.h"
#include "lease/AIAppLeaseTransportError.h"
#include "lease/AIAppLeaseTransportRouter.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace orvo {

namespace {

// How much one read takes: more than the input bound, so a burst past it shows in one chunk.
constexpr std::size_t kReadSize = 128 * 1024;

bool completesHandshake(const QByteArray& reply)
{
    const std::optional<Json> json = tryParseJson(reply);
    if (!json)
        return false;
    try {
        decodeJson<AIAppLeaseSessionReady>(*json);
        return true;
    } catch (const DecodingError&) {
        return false;
    }
}

} // namespace

AIAppLeaseSocketConnection::AIAppLeaseSocketConnection(int fileDescriptor, AIAppLeaseTransportRouter& router, OnTermination onTermination)
    : connectionId_(QUuid::createUuid())
    , fd_(fileDescriptor)
    , router_(router)
    , onTermination_(std::move(onTermination))
{
}

AIAppLeaseSocketConnection::~AIAppLeaseSocketConnection()
{
    lineDeadline_.cancel();
    idleDeadline_.cancel();
    replyDeadline_.cancel();
    if (!isClosed_) {
        isClosed_ = true;
        router_.disconnect(*this);
    }
    if (fd_ >= 0)
        ::close(fd_);
}

void AIAppLeaseSocketConnection::start()
{
    if (isClosed_ || readNotifier_)
        return;
    const std::weak_ptr<AIAppLeaseSocketConnection> weak = weak_from_this();
    readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, readNotifier_.get(), [weak] {
        if (const auto self = weak.lock())
            self->onReadable();
    });
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    writeNotifier_->setEnabled(false);
    QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, writeNotifier_.get(), [weak] {
        if (const auto self = weak.lock())
            self->onWritable();
    });
    // The hello is due within the line deadline.
    updateLineDeadline(false);
}

void AIAppLeaseSocketConnection::onReadable()
{
    static thread_local QByteArray chunk;
    chunk.resize(qsizetype(kReadSize));
    const ssize_t n = ::recv(fd_, chunk.data(), kReadSize, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // End of stream and a failed read alike end the connection.
    chunk.resize(n < 0 ? 0 : qsizetype(n));
    receive(chunk);
}

void AIAppLeaseSocketConnection::receive(const QByteArray& chunk)
{
    if (isClosed_)
        return;
    if (chunk.isEmpty()) {
        close();
        return;
    }
    buffer_.append(chunk);
    // Counted once per chunk, before any of its lines is taken.
    if (bufferedBytes() > maximumBufferedBytes) {
        close();
        return;
    }
    handleLines();
}

void AIAppLeaseSocketConnection::handleLines()
{
    const auto self = shared_from_this();
    bool lineTaken = false;
    while (!isClosed_ && output_.isEmpty()) {
        const qsizetype end = buffer_.indexOf('\n', consumed_);
        if (end < 0)
            break;
        // Nothing is trimmed: a carriage return stays part of the line.
        const QByteArray line = buffer_.mid(consumed_, end - consumed_);
        consumed_ = end + 1;
        lineTaken = true;
        const bool isHello = !hasCompletedHello_;
        const std::optional<QByteArray> reply = isHello ? router_.handleHello(line, self) : router_.handleBusinessLine(line, *this);
        if (isClosed_)
            return;
        if (!reply || !write(*reply)) {
            close();
            return;
        }
        if (isHello) {
            if (!completesHandshake(*reply)) {
                close();
                return;
            }
            hasCompletedHello_ = true;
        }
    }
    if (consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
    } else if (consumed_ > 0) {
        buffer_.remove(0, consumed_);
        consumed_ = 0;
    }
    updateNotifiers();
    updateLineDeadline(lineTaken);
    updateIdleDeadline(lineTaken);
}

void AIAppLeaseSocketConnection::updateLineDeadline(bool lineTaken)
{
    if (isClosed_)
        return;
    // Waiting on the peer: for its hello, or for the end of a line it began. With replies still
    // queued, the wait is for the peer to read, which the reply deadline limits.
    const bool awaitingLine = output_.isEmpty() && (!hasCompletedHello_ || bufferedBytes() > 0);
    if (!awaitingLine) {
        lineDeadline_.cancel();
        return;
    }
    // A line still unfinished keeps its deadline; trickling bytes does not extend it.
    if (!lineTaken && !lineDeadline_.isCancelled())
        return;
    lineDeadline_.cancel();
    const std::weak_ptr<AIAppLeaseSocketConnection> weak = weak_from_this();
    lineDeadline_ = Scheduler::main().after(lineTimeoutSeconds, [weak] {
        if (const auto self = weak.lock())
            self->onLineTimeout();
    });
}

void AIAppLeaseSocketConnection::onLineTimeout()
{
    if (isClosed_)
        return;
    const auto self = shared_from_this();
    if (const auto line = dumpJson(encodeJson(AIAppLeaseTransportError::lineTimeout(lineTimeoutSeconds))); !line.isEmpty())
        write(line);
    close();
}

void AIAppLeaseSocketConnection::updateIdleDeadline(bool lineTaken)
{
    if (isClosed_)
        return;
    const bool idle = hasCompletedHello_ && output_.isEmpty() && bufferedBytes() == 0;
    if (!idle) {
        idleDeadline_.cancel();
        return;
    }
    // A line only moves the start of the quiet: the armed deadline stays and, when it comes, waits
    // out the rest. A timer made and dropped for every line cost more than the line itself.
    if (lineTaken || idleDeadline_.isCancelled())
        quietSince_ = Scheduler::main().now();
    if (idleDeadline_.isCancelled())
        armIdleDeadline(idleSessionTimeoutSeconds);
}

void AIAppLeaseSocketConnection::armIdleDeadline(double seconds)
{
    idleDeadline_.cancel();
    const std::weak_ptr<AIAppLeaseSocketConnection> weak = weak_from_this();
    idleDeadline_ = Scheduler::main().after(
        seconds,
        [weak] {
            if (const auto self = weak.lock())
                self->onIdleTimeout();
        },
        1.0);
}

void AIAppLeaseSocketConnection::onIdleTimeout()
{
    if (isClosed_)
        return;
    // Lines came since the deadline was armed: the quiet is counted from the last of them. (Less
    // than a millisecond left is rounding, not a line.)
    const double left = idleSessionTimeoutSeconds - (Scheduler::main().now() - quietSince_);
    if (left > 1e-3) {
        armIdleDeadline(left);
        return;
    }
    // A holder with a lease kept waits for its renewal or a close check as long as it likes.
    if (router_.holdsLease(connectionId_)) {
        armIdleDeadline(idleSessionTimeoutSeconds);
        return;
    }
    const auto self = shared_from_this();
    if (const auto line = dumpJson(encodeJson(AIAppLeaseTransportError::lineTimeout(idleSessionTimeoutSeconds))); !line.isEmpty())
        write(line);
    close();
}

bool AIAppLeaseSocketConnection::write(const QByteArray& line)
{
    if (isClosed_)
        return false;
    if (!output_.isEmpty()) {
        if (output_.size() + line.size() + 1 > maximumPendingOutputBytes)
            return false;
        output_.append(line).append('\n');
        return true;
    }
    char newline = '\n';
    iovec parts[2] = {{const_cast<char*>(line.constData()), std::size_t(line.size())}, {&newline, 1}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        sent = 0;
    }
    const qsizetype total = line.size() + 1;
    if (sent == total)
        return true;
    // The rest waits for the peer to read.
    if (total - sent > maximumPendingOutputBytes)
        return false;
    if (sent < line.size())
        output_.append(line.constData() + sent, line.size() - sent);
    output_.append('\n');
    updateNotifiers();
    return true;
}

void AIAppLeaseSocketConnection::onWritable()
{
    const auto self = shared_from_this();
    while (!output_.isEmpty()) {
        const ssize_t sent = ::send(fd_, output_.constData(), std::size_t(output_.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            close();
            return;
        }
        output_.remove(0, qsizetype(sent));
    }
    if (output_.isEmpty())
        handleLines();
    else
        updateNotifiers();
}

void AIAppLeaseSocketConnection::updateNotifiers()
{
    if (isClosed_ || !readNotifier_)
        return;
    readNotifier_->setEnabled(output_.isEmpty());
    writeNotifier_->setEnabled(!output_.isEmpty());
    updateReplyDeadline();
}

void AIAppLeaseSocketConnection::updateReplyDeadline()
{
    if (output_.isEmpty()) {
        replyDeadline_.cancel();
        return;
    }
    // Counted from the moment replies began to wait: a peer reading a byte now and then does not
    // move it, as trickled input does not move the line deadline.
    if (!replyDeadline_.isCancelled())
        return;
    const std::weak_ptr<AIAppLeaseSocketConnection> weak = weak_from_this();
    replyDeadline_ = Scheduler::main().after(lineTimeoutSeconds, [weak] {
        const auto self = weak.lock();
        // Its replies were never read: nothing more can reach it, so it is closed without a word.
        if (self && !self->isClosed_ && !self->output_.isEmpty())
            self->close();
    });
}

void AIAppLeaseSocketConnection::send(const QByteArray& line)
{
    if (isClosed_)
        return;
    if (!write(line))
        close();
}

void AIAppLeaseSocketConnection::close()
{
    if (isClosed_)
        return;
    const auto self = shared_from_this();
    isClosed_ = true;
    lineDeadline_.cancel();
    idleDeadline_.cancel();
    replyDeadline_.cancel();
    if (readNotifier_) {
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(false);
    }
    router_.disconnect(*this);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    buffer_.clear();
    output_.clear();
    consumed_ = 0;
    if (onTermination_)
        onTermination_(connectionId_);
}

} // namespace orvo
