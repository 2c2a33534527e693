#pragma once

#include "lease/AIAppLeaseTransportClient.h"
#include "platform/Scheduler.h"

#include <QByteArray>
#include <QUuid>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvo {

class AIAppLeaseTransportRouter;

// One accepted peer of the lease socket: reads newline-framed lines, does its side of the hello,
// hands every line to the router and writes the replies and the router's own lines. Runs on the
// main thread's event loop over a non-blocking descriptor that it owns.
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

    AIAppLeaseSocketConnection(int fileDescriptor, AIAppLeaseTransportRouter& router, OnTermination onTermination);
    ~AIAppLeaseSocketConnection() override;

    // Starts reading. Called once, after the owner holds the connection in a shared pointer.
    void start();

    QUuid connectionId() const override { return connectionId_; }
    void send(const QByteArray& line) override;
    void close() override;

    // One chunk as read from the socket; an empty chunk is the end of the stream.
    void receive(const QByteArray& chunk);

    bool isClosed() const { return isClosed_; }
    bool hasCompletedHello() const { return hasCompletedHello_; }
    qsizetype bufferedBytes() const { return buffer_.size() - consumed_; }
    qsizetype pendingOutputBytes() const { return output_.size(); }

private:
    void onReadable();
    void onWritable();
    void handleLines();
    // False when the line could not be written or queued.
    bool write(const QByteArray& line);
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
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    bool hasCompletedHello_ = false;
    // Input bytes; the first `consumed_` of them are handled already.
    QByteArray buffer_;
    qsizetype consumed_ = 0;
    QByteArray output_;
    bool isClosed_ = false;
    ScheduledWork lineDeadline_;
    ScheduledWork idleDeadline_;
    ScheduledWork replyDeadline_;
    // Scheduler time of the session's last line, or of the moment it began to wait without one.
    double quietSince_ = 0;
};

} // namespace orvo
