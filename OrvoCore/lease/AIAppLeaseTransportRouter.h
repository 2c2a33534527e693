#pragma once

#include "lease/AIAppLeaseBridge.h"
#include "lease/AIAppLeaseTransportClient.h"
#include "processes/AutoQuitLeasePreflight.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace orvo {

// Between the lease connections and the bridge: binds each connection to the holder its hello
// names (one connection per holder, one holder per connection), lets business lines through only
// from a bound connection and only for its own holder, and carries close checks to the holder's
// connection. Runs on the main thread; every map update is complete before it calls out.
class AIAppLeaseTransportRouter {
public:
    explicit AIAppLeaseTransportRouter(const AIAppLeaseBridge& bridge);

    // The reply to a hello (ready, or a session error). A second connection of the same holder
    // takes the binding over and the older one is closed before this returns. Nothing only when
    // the reply cannot be written.
    std::optional<QByteArray> handleHello(QByteArrayView line, const std::shared_ptr<AIAppLeaseTransportClient>& client);
    std::optional<QByteArray> handleBusinessLine(QByteArrayView line, const AIAppLeaseTransportClient& client);
    // True when the request was handed to the holder's connection.
    bool routeCloseCheck(const AIAppCloseCheckRequest& request);
    void disconnect(const AIAppLeaseTransportClient& client);

    // The holder a connection acts for, and the connection of a holder.
    std::optional<QString> holderOf(const QUuid& connectionId) const;
    std::optional<QUuid> connectionOf(const QString& holderId) const;
    // Whether the holder bound to the connection still has a lease kept.
    bool holdsLease(const QUuid& connectionId) const;
    qsizetype boundConnectionCount() const { return clientByConnectionId_.size(); }

private:
    const AIAppLeaseBridge& bridge_;
    QHash<QUuid, std::shared_ptr<AIAppLeaseTransportClient>> clientByConnectionId_;
    // Holder ids in their canonical form.
    QHash<QUuid, QString> holderIdByConnectionId_;
    QHash<QString, QUuid> connectionIdByHolderId_;
};

} // namespace orvo
