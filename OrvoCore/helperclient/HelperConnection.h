#pragma once

#include "Shared/HelperProtocol.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace orvo {

// One connection to the helper's socket (a plain Unix stream socket, so the program needs no Qt
// Network): requests go out as lines, replies are matched to them by id. Each request's callback
// is called at most once: with the reply's values, with the helper's error, or with
// connectionFailed when the connection ends first. Lines that are not replies, and replies to no
// pending request (one that came after its caller gave up), are logged and dropped.
// Main thread only.
class HelperConnection final : public QObject {
    Q_OBJECT
public:
    using Reply = std::function<void(std::optional<helperprotocol::Json> values, std::exception_ptr error)>;

    // Connects at once; a socket that is missing or refuses fails every request (the first
    // HelperToolError::notInstalled, the second connectionFailed) and marks the connection lost.
    explicit HelperConnection(const QString& socketPath, QObject* parent = nullptr);
    // How long a connect waits for a place in the helper's full queue before the helper counts as busy.
    static constexpr int kFullQueueWaitMicroseconds = 20000;
    ~HelperConnection() override;

    void send(helperprotocol::Method method, helperprotocol::Json args, Reply reply);
    // Lets go of a request whose caller stopped waiting; a later reply to it is dropped.
    void forget(std::int64_t id);
    std::int64_t lastRequestId() const { return nextId_ - 1; }

    // False once the connection failed or closed; the client then makes a new one.
    bool isUsable() const { return usable_; }

private:
    void onReadable();
    void writePending();
    void onLost(std::exception_ptr error);
    void handleLine(std::string_view line);
    // Ends the connection at once; what was not sent is dropped.
    void abort();

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    QByteArray buffer_;
    QByteArray outgoing_;
    std::map<std::int64_t, Reply> pending_;
    std::int64_t nextId_ = 1;
    bool usable_ = true;
    std::exception_ptr failure_;
};

} // namespace orvo
