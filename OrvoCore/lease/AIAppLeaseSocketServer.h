#pragma once

#include "Shared/LogRateLimiter.h"
#include "platform/RetryBackoff.h"
#include "platform/Scheduler.h"
#include "processes/AutoQuitLeasePreflight.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <sys/types.h>

#include <cstdint>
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
//
// Under pressure it stays responsive: at most maximumConnections are served at once, and a peer
// past them is told so in a "too_many_connections" line and closed; when the process is out of
// descriptors (or memory), accepting pauses with a back-off instead of being retried at once by a
// listener that stays readable; one pass accepts a bounded number of peers, so a flood cannot
// starve the event loop. A pass that refused a peer is followed by a pause too, doubling while
// refusals go on but short enough that a rightful peer waits well under a second once they stop:
// peers that reconnect as soon as they are refused then cost a wake-up per pause, not one each. While listening it watches the socket's folder, and binds again when the
// file was removed or replaced; a slow periodic check covers what the watch cannot see.
//
// The connections share one epoll set, watched by one notifier: a wake-up serves every connection
// that is ready, and the event loop polls one descriptor however many agents are connected.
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
    // Takes the next pending connection of the listener (accept4 by default): a descriptor, or -1
    // with errno set. Tests replace it to run out of descriptors without the whole process doing so.
    using Acceptor = std::function<int(int listenerFD)>;

    // Longest socket path accepted, in UTF-8 bytes.
    static constexpr qsizetype maximumPathBytes = 103;
    static constexpr int listenBacklog = 16;
    static constexpr qsizetype maximumConnections = 256;
    static constexpr int acceptsPerPass = 64;
    static constexpr double firstAcceptPauseSeconds = 0.25;
    static constexpr double longestAcceptPauseSeconds = 8;
    static constexpr double firstRefusalPauseSeconds = 0.05;
    static constexpr double longestRefusalPauseSeconds = 0.5;
    // The check's period while the folder is not watched or binding again fails, and while it is:
    // a watched folder announces a removed or replaced file at once, so its check is only a safety
    // net against a lost announcement and need not wake an idle Orvo every minute.
    static constexpr double socketFileCheckSeconds = 5;
    static constexpr double watchedSocketFileCheckSeconds = 300;
    // Refusals and failures are logged at most once in this period, with their number.
    static constexpr double logPeriodSeconds = 60;

    AIAppLeaseSocketServer(QString socketPath, AIAppLeaseTransportRouter& router, PeerUIDProvider peerUIDProvider = defaultPeerUID);
    // Its owner stops it first; a server released while listening stops itself.
    ~AIAppLeaseSocketServer();

    // Creates the folder (0700), binds and listens (socket 0600). The folder and Orvo's data folder
    // above it are Orvo's own: a link in their place fails the start instead of being followed.
    // Does nothing while listening.
    std::optional<Error> start();
    // Closes the listener and every connection and removes the socket file. Never fails.
    void stop();
    bool isListening() const { return listenerFD_ >= 0; }
    // Whether accepting waits, for descriptors to come free or after refusals.
    bool isAcceptPaused() const { return acceptPaused_; }
    // Accept passes run so far (each a wake-up of the listener or of the back-off), and peers
    // refused for the connection limit; for tests and figures.
    std::uint64_t acceptPassCount() const { return acceptPasses_; }
    std::uint64_t refusedForLimitCount() const { return refusedForLimit_; }
    // Binds again when the socket file is gone or is not the one bound; run by the folder's watch
    // and by the periodic check.
    void checkSocketFile();
    // Whether a change of the socket's folder reaches the server without waiting for the check.
    bool isWatchingFolder() const { return folderWatched_; }
    void setAcceptor(Acceptor acceptor) { acceptor_ = std::move(acceptor); }

    bool routeCloseCheck(const AIAppCloseCheckRequest& request);

    const QString& socketPath() const { return socketPath_; }
    qsizetype connectionCount() const { return connections_.size(); }
    const QHash<QUuid, std::shared_ptr<AIAppLeaseSocketConnection>>& connections() const { return connections_; }

    // SO_PEERCRED of the connected socket.
    static std::optional<uid_t> defaultPeerUID(int fileDescriptor);

private:
    // Binds and listens on the path and watches the listener; the connections are not touched.
    std::optional<Error> listen();
    void closeListener();
    void checkSocketFileOnce();
    void watchFolder();
    void closeFolderWatch();
    void readFolderEvents();
    void scheduleSocketFileCheck();
    void acceptPendingConnections();
    void pauseAccepting(int error);
    void pauseAcceptingFor(RetryBackoff& backoff);
    void refuseForLimit(int fd);
    void removeConnection(const QUuid& connectionId);
    // Serves the connections the epoll set reports ready.
    void serveReadyConnections();
    void closeConnectionSet();

    QString socketPath_;
    AIAppLeaseTransportRouter& router_;
    PeerUIDProvider peerUIDProvider_;
    Acceptor acceptor_;
    int listenerFD_ = -1;
    // The bound socket file, to tell it from one put in its place.
    dev_t boundDevice_ = 0;
    ino_t boundInode_ = 0;
    bool started_ = false;
    bool rebindFailing_ = false;
    std::unique_ptr<QSocketNotifier> acceptNotifier_;
    RetryBackoff acceptBackoff_{firstAcceptPauseSeconds, longestAcceptPauseSeconds};
    RetryBackoff refusalBackoff_{firstRefusalPauseSeconds, longestRefusalPauseSeconds};
    bool acceptPaused_ = false;
    ScheduledWork socketFileCheck_;
    int folderWatchFD_ = -1;
    bool folderWatched_ = false;
    std::unique_ptr<QSocketNotifier> folderWatchNotifier_;
    int connectionSetFD_ = -1;
    std::unique_ptr<QSocketNotifier> connectionSetNotifier_;
    std::uint64_t acceptPasses_ = 0;
    std::uint64_t refusedForLimit_ = 0;
    LogRateLimiter limitLog_{logPeriodSeconds};
    LogRateLimiter acceptFailureLog_{logPeriodSeconds};
    QHash<QUuid, std::shared_ptr<AIAppLeaseSocketConnection>> connections_;
    // Lets the connections' termination callbacks tell whether the server is still there.
    std::shared_ptr<AIAppLeaseSocketServer*> self_;
};

} // namespace orvo
