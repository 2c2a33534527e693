#pragma once

#include "lease/AIAppLeaseTransportClient.h"
#include "platform/Scheduler.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>

namespace orvo {

class AIAppLeaseTransportRouter;

// One accepted peer of the lease socket: reads newline-framed lines, does its side of the hello,
// hands every line to the router and writes the replies and the router's own lines. Runs on the
// main thread's event loop over a non-blocking descriptor that it owns, registered in the server's
// epoll set, which calls serve() when the descriptor is ready. The lines of one read are handled
// where they were read, and their replies leave in one write.
//
// Replies that the peer does not read wait in a bounded output buffer; while any wait, no further
// line of this peer is handled and its socket is not read, so a peer that writes without reading
// stalls only itself. A peer whose pending output would pass the bound is closed.
//
// A peer that does not complete its hello, or a line it has begun, within lineTimeoutSeconds is
// told so ("line_timeout") and closed, so connections that never say anything cannot hold their
// place for ever. A session waiting quietly between lines is closed the same way once it has said
// nothing for idleSessionTimeoutSeconds while its holder has no lease kept: idle peers cannot hold
// every place of the server, and a holder whose lease may still bring a close check keeps its own.
// A peer that leaves its replies unread for lineTimeoutSeconds is closed too: one that writes
// requests and never reads would otherwise keep its place for ever, its stalled reply excusing it
// from every other deadline.
class AIAppLeaseSocketConnection final : public AIAppLeaseTransportClient,
                                         public std::enable_shared_from_this<AIAppLeaseSocketConnection> {
public:
    // Unconsumed input above this closes the connection.
    static constexpr qsizetype maximumBufferedBytes = 65536;
    static constexpr qsizetype maximumPendingOutputBytes = 1 << 20;
    static constexpr double lineTimeoutSeconds = 10;
    static constexpr double idleSessionTimeoutSeconds = 60;

    using OnTermination = std::function<void(const QUuid& connectionId)>;

    // connectionSet: the epoll set the descriptor is registered in, with this connection as its data.
    AIAppLeaseSocketConnection(int fileDescriptor, int connectionSet, AIAppLeaseTransportRouter& router, OnTermination onTermination);
    ~AIAppLeaseSocketConnection() override;

    // Starts reading. Called once, after the owner holds the connection in a shared pointer.
    void start();

    QUuid connectionId() const override { return connectionId_; }
    void send(const QByteArray& line) override;
    void close() override;

    // One chunk as read from the socket; an empty chunk is the end of the stream.
    void receive(QByteArrayView chunk);
    // The epoll events reported for the descriptor.
    void serve(std::uint32_t events);

    bool isClosed() const { return isClosed_; }
    bool hasCompletedHello() const { return hasCompletedHello_; }
    qsizetype bufferedBytes() const { return buffer_.size(); }
    qsizetype pendingOutputBytes() const { return output_.size(); }

private:
    void onReadable();
    void onWritable();
    // Handles the lines of `input` (the buffered input, or a chunk just read while nothing was
    // buffered) while no reply waits for the peer; the bytes taken, and whether a line was among them.
    qsizetype takeLines(QByteArrayView input, bool& lineTaken);
    void handleBufferedLines();
    // Arms the deadlines and the wanted events once the input was handled.
    void afterLines(bool lineTaken);
    // False when the line could not be written or queued.
    bool write(const QByteArray& line);
    // Sends the replies gathered while lines were handled; false when the connection must close.
    bool flushBatch();
    void updateNotifiers();
    // Arms, keeps or drops the line deadline after the input was handled; a line was taken from it
    // when lineTaken is true, so a rest left in the buffer is a new line.
    void updateLineDeadline(bool lineTaken);
    void onLineTimeout();
    // Arms the idle deadline when the session waits for its next line with nothing pending.
    void updateIdleDeadline(bool lineTaken);
    void armIdleDeadline(double seconds);
    void onIdleTimeout();
    // Arms the reply deadline when replies begin to wait for the peer, and drops it once they are read.
    void updateReplyDeadline();

    const QUuid connectionId_;
    int fd_;
    AIAppLeaseTransportRouter& router_;
    OnTermination onTermination_;
    int connectionSet_;
    // The events the descriptor is registered for; 0 before start() and after close().
    std::uint32_t watchedEvents_ = 0;
    bool hasCompletedHello_ = false;
    // Input not yet handled: an unfinished line, or lines waiting behind unread replies.
    QByteArray buffer_;
    QByteArray output_;
    // Replies of the lines being handled, sent in one write when they are done.
    QByteArray batch_;
    bool batching_ = false;
    bool isClosed_ = false;
    ScheduledWork lineDeadline_;
    ScheduledWork idleDeadline_;
    ScheduledWork replyDeadline_;
    // Scheduler time of the session's last line, or of the moment it began to wait without one.
    double quietSince_ = 0;
};

} // namespace orvo
