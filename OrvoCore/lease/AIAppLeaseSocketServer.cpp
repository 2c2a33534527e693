#include "lease/AIAppLeaseSocketServer.h"

#include "lease/AIAppLeaseSocketConnection.h"
#include "lease/AIAppLeaseTransportRouter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvo {

namespace {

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
    if (isListening() || !connections_.isEmpty())
        stop();
    *self_ = nullptr;
}

std::optional<AIAppLeaseSocketServer::Error> AIAppLeaseSocketServer::start()
{
    if (isListening())
        return std::nullopt;
    const QByteArray path = QFile::encodeName(socketPath_);
    const QString folder = QFileInfo(socketPath_).absolutePath();
    if (!QDir().mkpath(folder))
        return Error{errno ? errno : EIO, QStringLiteral("create folder ") + folder};
    // Only this user may reach the socket, whatever the folder was before.
    if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        return Error{errno, QStringLiteral("chmod folder ") + folder};
    removeSocketFile(path);

    // Checked before anything is created, so a failure leaves nothing behind.
    if (path.size() > maximumPathBytes)
        return Error{ENAMETOOLONG, QStringLiteral("socket path")};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Error{errno ? errno : EIO, QStringLiteral("socket")};
    const auto fail = [&](const char* operation) {
        const int code = errno ? errno : EIO;
        ::close(fd);
        removeSocketFile(path);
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
    ::chmod(path.constData(), 0600);

    listenerFD_ = fd;
    acceptNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(acceptNotifier_.get(), &QSocketNotifier::activated, acceptNotifier_.get(), [self = self_] {
        if (*self)
            (*self)->acceptPendingConnections();
    });
    return std::nullopt;
}

void AIAppLeaseSocketServer::acceptPendingConnections()
{
    for (;;) {
        const int fd = ::accept4(listenerFD_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // Drained, or any other failure: the notifier starts the next pass.
        if (fd < 0)
            return;
        const std::optional<uid_t> peer = peerUIDProvider_ ? peerUIDProvider_(fd) : std::nullopt;
        if (!peer || *peer != ::getuid()) {
            // Refused without a byte.
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<AIAppLeaseSocketConnection>(fd, router_, [self = self_](const QUuid& id) {
            if (*self)
                (*self)->removeConnection(id);
        });
        connections_.insert(connection->connectionId(), connection);
        connection->start();
    }
}

void AIAppLeaseSocketServer::removeConnection(const QUuid& connectionId) { connections_.remove(connectionId); }

void AIAppLeaseSocketServer::stop()
{
    if (acceptNotifier_) {
        acceptNotifier_->setEnabled(false);
        acceptNotifier_.reset();
    }
    if (listenerFD_ >= 0) {
        ::close(listenerFD_);
        listenerFD_ = -1;
    }
    std::vector<std::shared_ptr<AIAppLeaseSocketConnection>> live;
    live.reserve(std::size_t(connections_.size()));
    for (const auto& connection : std::as_const(connections_))
        live.push_back(connection);
    connections_.clear();
    for (const auto& connection : live)
        connection->close();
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
