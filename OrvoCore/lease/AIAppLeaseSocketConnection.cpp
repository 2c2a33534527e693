#include "lease/AIAppLeaseSocketConnection.h"

#include "lease/AIAppLeaseSessionReady.h"
#include "lease/AIAppLeaseTransportError.h"
#include "lease/AIAppLeaseTransportRouter.h"

#include <QScopeGuard>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace orvo {

namespace {

// How much one read takes: more than the input bound, so a burst past it shows in one chunk.
constexpr std::size_t kReadSize = 128 * 1024;
// Replies gathered past this are sent before more lines are handled.
constexpr qsizetype kBatchBytes = 16 * 1024;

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

AIAppLeaseSocketConnection::AIAppLeaseSocketConnection(int fileDescriptor, int connectionSet, AIAppLeaseTransportRouter& router,
                                                       OnTermination onTermination)
    : connectionId_(QUuid::createUuid())
    , fd_(fileDescriptor)
    , router_(router)
    , onTermination_(std::move(onTermination))
    , connectionSet_(connectionSet)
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
    if (fd_ >= 0) {
        // Out of the set before the descriptor goes: a copy of it held by a child between fork and
        // exec would keep the registration, and with it a pointer to this connection.
        if (watchedEvents_)
            ::epoll_ctl(connectionSet_, EPOLL_CTL_DEL, fd_, nullptr);
        ::close(fd_);
    }
}

void AIAppLeaseSocketConnection::start()
{
    if (isClosed_ || watchedEvents_)
        return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = this;
    if (::epoll_ctl(connectionSet_, EPOLL_CTL_ADD, fd_, &event) != 0) {
        close();
        return;
    }
    watchedEvents_ = EPOLLIN;
    // The hello is due within the line deadline.
    updateLineDeadline(false);
}

void AIAppLeaseSocketConnection::serve(std::uint32_t events)
{
    if (isClosed_)
        return;
    // While replies wait for the peer only writing is watched; an error or hang-up shows in either.
    if (!output_.isEmpty()) {
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))
            onWritable();
        return;
    }
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP))
        onReadable();
}

void AIAppLeaseSocketConnection::onReadable()
{
    // One buffer for every read of the thread; a read inside the handling of another (a nested event
    // loop) gets its own.
    static thread_local QByteArray shared;
    static thread_local bool sharedInUse = false;
    QByteArray own;
    QByteArray& chunk = sharedInUse ? own : shared;
    chunk.resize(qsizetype(kReadSize));
    const ssize_t n = ::recv(fd_, chunk.data(), kReadSize, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    const bool wasInUse = std::exchange(sharedInUse, true);
    const auto release = qScopeGuard([&] { sharedInUse = wasInUse; });
    // End of stream and a failed read alike end the connection.
    receive(QByteArrayView(chunk.constData(), n < 0 ? 0 : qsizetype(n)));
}

void AIAppLeaseSocketConnection::receive(QByteArrayView chunk)
{
    if (isClosed_)
        return;
    if (chunk.isEmpty()) {
        close();
        return;
    }
    // Counted once per chunk, before any of its lines is taken.
    if (buffer_.size() + chunk.size() > maximumBufferedBytes) {
        close();
        return;
    }
    if (!buffer_.isEmpty()) {
        buffer_.append(chunk);
        handleBufferedLines();
        return;
    }
    // Nothing buffered: the lines are handled where they were read, and only a rest is kept.
    const auto self = shared_from_this();
    bool lineTaken = false;
    const qsizetype taken = takeLines(chunk, lineTaken);
    if (isClosed_)
        return;
    if (taken < chunk.size())
        buffer_.append(chunk.sliced(taken));
    afterLines(lineTaken);
}

void AIAppLeaseSocketConnection::handleBufferedLines()
{
    const auto self = shared_from_this();
    // Held by value: closing the connection while a line is handled clears buffer_.
    const QByteArray input = buffer_;
    bool lineTaken = false;
    const qsizetype taken = takeLines(input, lineTaken);
    if (isClosed_)
        return;
    if (taken == buffer_.size())
        buffer_.clear();
    else if (taken > 0)
        buffer_.remove(0, taken);
    afterLines(lineTaken);
}

qsizetype AIAppLeaseSocketConnection::takeLines(QByteArrayView input, bool& lineTaken)
{
    const auto self = shared_from_this();
    // A reply that cannot be made, or a hello refused: what was answered before still goes out.
    const auto flushThenClose = [this] {
        flushBatch();
        close();
    };
    batching_ = true;
    qsizetype position = 0;
    while (!isClosed_ && output_.isEmpty()) {
        const qsizetype end = input.indexOf('\n', position);
        if (end < 0)
            break;
        // Nothing is trimmed: a carriage return stays part of the line.
        const QByteArrayView line = input.sliced(position, end - position);
        position = end + 1;
        lineTaken = true;
        const bool isHello = !hasCompletedHello_;
        const std::optional<QByteArray> reply = isHello ? router_.handleHello(line, self) : router_.handleBusinessLine(line, *this);
        if (isClosed_)
            return position;
        if (!reply) {
            flushThenClose();
            return position;
        }
        if (!write(*reply)) {
            close();
            return position;
        }
        if (isHello) {
            if (!completesHandshake(*reply)) {
                flushThenClose();
                return position;
            }
            hasCompletedHello_ = true;
        }
        // A long run of lines is answered in parts, so that a peer that stops reading stalls it early.
        if (batch_.size() >= kBatchBytes && !flushBatch()) {
            close();
            return position;
        }
    }
    if (!isClosed_ && !flushBatch())
        close();
    return position;
}

bool AIAppLeaseSocketConnection::flushBatch()
{
    batching_ = false;
    const auto reuse = qScopeGuard([this] {
        // A large batch gives its memory back; a usual one keeps it for the next.
        if (batch_.capacity() > kBatchBytes)
            batch_.clear();
        else
            batch_.resize(0);
    });
    if (batch_.isEmpty())
        return true;
    ssize_t sent = 0;
    if (output_.isEmpty()) {
        sent = ::send(fd_, batch_.constData(), std::size_t(batch_.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            sent = 0;
        }
    }
    // The rest waits for the peer to read.
    const qsizetype rest = batch_.size() - qsizetype(sent);
    if (rest > 0) {
        if (output_.size() + rest > maximumPendingOutputBytes)
            return false;
        output_.append(batch_.constData() + sent, rest);
    }
    return true;
}

void AIAppLeaseSocketConnection::afterLines(bool lineTaken)
{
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
    // Lines written while input is handled (its replies, and a close check the handling brings)
    // keep their order in the batch.
    if (batching_) {
        if (output_.size() + batch_.size() + line.size() + 1 > maximumPendingOutputBytes)
            return false;
        batch_.append(line).append('\n');
        return true;
    }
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
        handleBufferedLines();
    else
        updateNotifiers();
}

void AIAppLeaseSocketConnection::updateNotifiers()
{
    if (isClosed_ || !watchedEvents_)
        return;
    // Reading waits while replies wait for the peer.
    const std::uint32_t wanted = output_.isEmpty() ? EPOLLIN : EPOLLOUT;
    if (wanted != watchedEvents_) {
        epoll_event event{};
        event.events = wanted;
        event.data.ptr = this;
        if (::epoll_ctl(connectionSet_, EPOLL_CTL_MOD, fd_, &event) != 0) {
            close();
            return;
        }
        watchedEvents_ = wanted;
    }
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
    router_.disconnect(*this);
    if (fd_ >= 0) {
        if (watchedEvents_)
            ::epoll_ctl(connectionSet_, EPOLL_CTL_DEL, fd_, nullptr);
        ::close(fd_);
        fd_ = -1;
    }
    watchedEvents_ = 0;
    batching_ = false;
    buffer_.clear();
    output_.clear();
    batch_.clear();
    if (onTermination_)
        onTermination_(connectionId_);
}

} // namespace orvo
