#include "lease/AIAppLeaseSocketServer.h"

#include "lease/AIAppLeaseSocketConnection.h"
#include "lease/AIAppLeaseTransportError.h"
#include "lease/AIAppLeaseTransportRouter.h"
#include "platform/Paths.h"
#include "platform/PrivateFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace orvo {

namespace {

constexpr double kWatchedSocketFileCheckSlack = 30.0;

Q_LOGGING_CATEGORY(leaseSocketLog, "com.brumix.Orvo.AIAppLeaseSocket", QtInfoMsg)

void removeSocketFile(const QByteArray& path) { ::unlink(path.constData()); }

} // namespace

QString AIAppLeaseSocketServer::Error::description() const
{
    return operation + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
}

AIAppLeaseSocketServer::AIAppLeaseSocketServer(QString socketPath, AIAppLeaseTransportRouter& router, PeerUIDProvider peerUIDProvider)
    : socketPath_(std::move(socketPath))
    , router_(router)
    , peerUIDProvider_(std::move(peerUIDProvider))
    , self_(std::make_shared<AIAppLeaseSocketServer*>(this))
{
}

AIAppLeaseSocketServer::~AIAppLeaseSocketServer()
{
    if (started_ || isListening() || !connections_.isEmpty())
        stop();
    *self_ = nullptr;
}

std::optional<AIAppLeaseSocketServer::Error> AIAppLeaseSocketServer::start()
{
    if (isListening())
        return std::nullopt;
    if (connectionSetFD_ < 0) {
        connectionSetFD_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (connectionSetFD_ < 0)
            return Error{errno ? errno : EIO, QStringLiteral("epoll_create1")};
        connectionSetNotifier_ = std::make_unique<QSocketNotifier>(connectionSetFD_, QSocketNotifier::Read);
        QObject::connect(connectionSetNotifier_.get(), &QSocketNotifier::activated, connectionSetNotifier_.get(), [self = self_] {
            if (*self)
                (*self)->serveReadyConnections();
        });
    }
    if (auto error = listen()) {
        closeConnectionSet();
        return error;
    }
    started_ = true;
    scheduleSocketFileCheck();
    return std::nullopt;
}

void AIAppLeaseSocketServer::scheduleSocketFileCheck()
{
    socketFileCheck_.cancel();
    const bool watched = folderWatched_ && !rebindFailing_;
    const double delay = watched ? watchedSocketFileCheckSeconds : socketFileCheckSeconds;
    // Behind the folder's watch the check is only a safety net, and may wait for another wake-up.
    socketFileCheck_ = Scheduler::main().after(
        delay,
        [self = self_] {
            if (*self)
                (*self)->checkSocketFile();
        },
        watched ? kWatchedSocketFileCheckSlack : std::min(1.0, delay / 5));
}

std::optional<AIAppLeaseSocketServer::Error> AIAppLeaseSocketServer::listen()
{
    const QByteArray path = QFile::encodeName(socketPath_);
    const QByteArray name = QFile::encodeName(QFileInfo(socketPath_).fileName());
    const QString folder = QFileInfo(socketPath_).absolutePath();
    // Only this user may reach the socket, whatever the folder was before; a link planted in
    // place of the folder (or of Orvo's data folder above it) is refused, never followed.
    QString refusal;
    const int folderFD = openPrivateFolder(folder, paths::dataHome(), &refusal);
    if (folderFD < 0)
        return Error{errno ? errno : EIO, refusal};
    const auto closeFolder = qScopeGuard([folderFD] { ::close(folderFD); });
    ::unlinkat(folderFD, name.constData(), 0);

    // Checked before anything is created, so a failure leaves nothing behind.
    if (path.size() > maximumPathBytes)
        return Error{ENAMETOOLONG, QStringLiteral("socket path")};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Error{errno ? errno : EIO, QStringLiteral("socket")};
    const auto fail = [&](const char* operation) {
        const int code = errno ? errno : EIO;
        ::close(fd);
        ::unlinkat(folderFD, name.constData(), 0);
        return Error{code, QString::fromLatin1(operation)};
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(path.size()) + 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return fail("bind");
    if (::listen(fd, listenBacklog) != 0)
        return fail("listen");
    // Through the folder checked above, and never through a link put in the socket's place.
    ::fchmodat(folderFD, name.constData(), 0600, AT_SYMLINK_NOFOLLOW);
    struct stat info {};
    if (::fstatat(folderFD, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        boundDevice_ = info.st_dev;
        boundInode_ = info.st_ino;
    }

    listenerFD_ = fd;
    acceptNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(acceptNotifier_.get(), &QSocketNotifier::activated, acceptNotifier_.get(), [self = self_] {
        if (*self)
            (*self)->acceptPendingConnections();
    });
    watchFolder();
    return std::nullopt;
}

// Without a watch (no inotify, or its limits reached) the periodic check alone finds a removed file.
void AIAppLeaseSocketServer::watchFolder()
{
    if (folderWatchFD_ < 0) {
        folderWatchFD_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (folderWatchFD_ < 0) {
            folderWatched_ = false;
            return;
        }
        folderWatchNotifier_ = std::make_unique<QSocketNotifier>(folderWatchFD_, QSocketNotifier::Read);
        QObject::connect(folderWatchNotifier_.get(), &QSocketNotifier::activated, folderWatchNotifier_.get(), [self = self_] {
            if (*self)
                (*self)->readFolderEvents();
        });
    }
    // A folder made again is a new inode: adding the watch again follows it.
    const QByteArray folder = QFile::encodeName(QFileInfo(socketPath_).absolutePath());
    folderWatched_ = ::inotify_add_watch(folderWatchFD_, folder.constData(),
                                         IN_ONLYDIR | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF)
        >= 0;
}

void AIAppLeaseSocketServer::closeFolderWatch()
{
    folderWatchNotifier_.reset();
    if (folderWatchFD_ >= 0)
        ::close(folderWatchFD_);
    folderWatchFD_ = -1;
    folderWatched_ = false;
}

void AIAppLeaseSocketServer::readFolderEvents()
{
    const QByteArray name = QFile::encodeName(QFileInfo(socketPath_).fileName());
    bool concernsSocket = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(folderWatchFD_, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            // The folder's own removal (IN_IGNORED follows it) or lost events count as a change too.
            if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) || (event->len > 0 && name == event->name))
                concernsSocket = true;
        }
    }
    if (concernsSocket)
        checkSocketFile();
}

void AIAppLeaseSocketServer::closeListener()
{
    acceptBackoff_.cancel();
    refusalBackoff_.cancel();
    acceptPaused_ = false;
    if (acceptNotifier_) {
        acceptNotifier_->setEnabled(false);
        acceptNotifier_.reset();
    }
    if (listenerFD_ >= 0) {
        ::close(listenerFD_);
        listenerFD_ = -1;
    }
}

void AIAppLeaseSocketServer::checkSocketFile()
{
    if (!started_)
        return;
    checkSocketFileOnce();
    scheduleSocketFileCheck();
}

void AIAppLeaseSocketServer::checkSocketFileOnce()
{
    const QByteArray path = QFile::encodeName(socketPath_);
    struct stat info {};
    if (isListening() && ::lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == boundDevice_
        && info.st_ino == boundInode_)
        return;
    // Removed by hand or by a clean-up of the data folder: agents could no longer reach us.
    if (isListening())
        qCWarning(leaseSocketLog, "the lease socket %s was removed or replaced; listening on it again", qUtf8Printable(socketPath_));
    closeListener();
    if (const auto error = listen()) {
        if (!rebindFailing_)
            qCWarning(leaseSocketLog, "the lease socket cannot listen again, retrying: %s", qUtf8Printable(error->description()));
        rebindFailing_ = true;
        return;
    }
    rebindFailing_ = false;
}

void AIAppLeaseSocketServer::acceptPendingConnections()
{
    ++acceptPasses_;
    bool refused = false;
    // Refusals pause the listener after the pass; a pass without them ends the refusal back-off.
    const auto endPass = [&] {
        if (!refused) {
            refusalBackoff_.succeeded();
            return;
        }
        pauseAcceptingFor(refusalBackoff_);
    };
    for (int accepted = 0; accepted < acceptsPerPass; ++accepted) {
        const int fd = acceptor_ ? acceptor_(listenerFD_) : ::accept4(listenerFD_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                // Drained: the next connection wakes the notifier.
                acceptBackoff_.succeeded();
                endPass();
                return;
            }
            // Out of descriptors or memory: the listener stays readable, and accepting again at
            // once would fail again at once, for ever.
            pauseAccepting(error);
            return;
        }
        acceptBackoff_.succeeded();
        const std::optional<uid_t> peer = peerUIDProvider_ ? peerUIDProvider_(fd) : std::nullopt;
        if (!peer || *peer != ::getuid()) {
            // Refused without a byte.
            ::close(fd);
            refused = true;
            continue;
        }
        if (connections_.size() >= maximumConnections) {
            refuseForLimit(fd);
            refused = true;
            continue;
        }
        auto connection = std::make_shared<AIAppLeaseSocketConnection>(fd, connectionSetFD_, router_, [self = self_](const QUuid& id) {
            if (*self)
                (*self)->removeConnection(id);
        });
        connections_.insert(connection->connectionId(), connection);
        connection->start();
    }
    // More may be waiting: the notifier, level-triggered, runs the next pass after the other events.
    endPass();
}

void AIAppLeaseSocketServer::pauseAccepting(int error)
{
    if (const auto count = acceptFailureLog_.record(Scheduler::main().now()))
        qCWarning(leaseSocketLog, "cannot accept lease connections (%s, %llu times since the last such line); accepting pauses", std::strerror(error),
                  static_cast<unsigned long long>(*count));
    pauseAcceptingFor(acceptBackoff_);
}

void AIAppLeaseSocketServer::pauseAcceptingFor(RetryBackoff& backoff)
{
    acceptPaused_ = true;
    if (acceptNotifier_)
        acceptNotifier_->setEnabled(false);
    backoff.schedule([self = self_] {
        auto* server = *self;
        if (!server || !server->acceptNotifier_)
            return;
        server->acceptPaused_ = false;
        server->acceptNotifier_->setEnabled(true);
        server->acceptPendingConnections();
    });
}

void AIAppLeaseSocketServer::refuseForLimit(int fd)
{
    ++refusedForLimit_;
    static const QByteArray line = dumpJson(encodeJson(AIAppLeaseTransportError::tooManyConnections())) + '\n';
    // Into the empty buffer of a new socket: never waits for the peer.
    [[maybe_unused]] const ssize_t sent = ::send(fd, line.constData(), std::size_t(line.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    if (const auto count = limitLog_.record(Scheduler::main().now()))
        qCWarning(leaseSocketLog, "refused lease connections past the limit of %lld: %llu since the last such line",
                  static_cast<long long>(maximumConnections), static_cast<unsigned long long>(*count));
}

void AIAppLeaseSocketServer::removeConnection(const QUuid& connectionId) { connections_.remove(connectionId); }

void AIAppLeaseSocketServer::serveReadyConnections()
{
    constexpr int kBatch = 64;
    epoll_event events[kBatch];
    const int count = ::epoll_wait(connectionSetFD_, events, kBatch, 0);
    if (count <= 0)
        return;
    // Held for the whole pass: a line of one connection may close another (a hello that takes its
    // holder's place), which then must neither vanish under us nor be served.
    std::shared_ptr<AIAppLeaseSocketConnection> ready[kBatch];
    for (int i = 0; i < count; ++i)
        ready[i] = static_cast<AIAppLeaseSocketConnection*>(events[i].data.ptr)->weak_from_this().lock();
    // More than a batch ready: the set stays readable and the notifier runs the next pass.
    for (int i = 0; i < count; ++i)
        if (ready[i])
            ready[i]->serve(events[i].events);
}

void AIAppLeaseSocketServer::closeConnectionSet()
{
    connectionSetNotifier_.reset();
    if (connectionSetFD_ >= 0)
        ::close(connectionSetFD_);
    connectionSetFD_ = -1;
}

void AIAppLeaseSocketServer::stop()
{
    started_ = false;
    rebindFailing_ = false;
    socketFileCheck_.cancel();
    closeListener();
    closeFolderWatch();
    std::vector<std::shared_ptr<AIAppLeaseSocketConnection>> live;
    live.reserve(std::size_t(connections_.size()));
    for (const auto& connection : std::as_const(connections_))
        live.push_back(connection);
    connections_.clear();
    for (const auto& connection : live)
        connection->close();
    closeConnectionSet();
    removeSocketFile(QFile::encodeName(socketPath_));
}

bool AIAppLeaseSocketServer::routeCloseCheck(const AIAppCloseCheckRequest& request) { return router_.routeCloseCheck(request); }

std::optional<uid_t> AIAppLeaseSocketServer::defaultPeerUID(int fileDescriptor)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fileDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials))
        return std::nullopt;
    return credentials.uid;
}

} // namespace orvo
