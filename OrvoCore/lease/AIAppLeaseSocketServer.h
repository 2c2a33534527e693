#pragma once

#include "processes/AutoQuitLeasePreflight.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace orvo {

class AIAppLeaseSocketConnection;
class AIAppLeaseTransportRouter;

// The listening end of the lease socket: a Unix stream socket at a path in the user's data folder,
// accepted on the main thread's event loop. Admits only peers that run under this process's user
// (the kernel's credentials of the connected socket), and keeps the live connections so that
// stop() closes every one.
class AIAppLeaseSocketServer {
public:
    // Why start() failed: the errno of the failed call, and what was being done.
    struct Error {
        int code = 0;
        QString operation;
        QString description() const;
    };

    // The peer's user id of a connected socket; nothing when it cannot be learned.
    using PeerUIDProvider = std::function<std::optional<uid_t>(int fileDescriptor)>;

    // Longest socket path accepted, in UTF-8 bytes.
    static constexpr qsizetype maximumPathBytes = 103;
    static constexpr int listenBacklog = 16;

    AIAppLeaseSocketServer(QString socketPath, AIAppLeaseTransportRouter& router, PeerUIDProvider peerUIDProvider = defaultPeerUID);
    // Its owner stops it first; a server released while listening stops itself.
    ~AIAppLeaseSocketServer();

    // Creates the folder (0700), binds and listens (socket 0600). Does nothing while listening.
    std::optional<Error> start();
    // Closes the listener and every connection and removes the socket file. Never fails.
    void stop();
    bool isListening() const { return listenerFD_ >= 0; }

    bool routeCloseCheck(const AIAppCloseCheckRequest& request);

    const QString& socketPath() const { return socketPath_; }
    qsizetype connectionCount() const { return connections_.size(); }
    const QHash<QUuid, std::shared_ptr<AIAppLeaseSocketConnection>>& connections() const { return connections_; }

    // SO_PEERCRED of the connected socket.
    static std::optional<uid_t> defaultPeerUID(int fileDescriptor);

private:
    void acceptPendingConnections();
    void removeConnection(const QUuid& connectionId);

    QString socketPath_;
    AIAppLeaseTransportRouter& router_;
    PeerUIDProvider peerUIDProvider_;
    int listenerFD_ = -1;
    std::unique_ptr<QSocketNotifier> acceptNotifier_;
    QHash<QUuid, std::shared_ptr<AIAppLeaseSocketConnection>> connections_;
    // Lets the connections' termination callbacks tell whether the server is still there.
    std::shared_ptr<AIAppLeaseSocketServer*> self_;
};

} // namespace orvo
