/*
 * Keeps three maps in step: client by connection, holder by connection, and connection by holder.
 * handleHello() fills and rearranges them, disconnect() clears them, and the other methods only
 * read them. handleBusinessLine() goes from connection to holder before the bridge sees a line;
 * routeCloseCheck() goes from holder to connection and on to the client. A connection therefore
 * needs an accepted hello before its business lines pass or a close check can reach it. Holder ids
 * are compared by canonical key wherever one comes in from outside.
 */
#include "lease/AIAppLeaseTransportRouter.h"

#include "lease/AIAppLeaseEnvelope.h"
#include "lease/AIAppLeasePolicy.h"
#include "lease/AIAppLeaseSessionHello.h"
#include "lease/AIAppLeaseSessionReady.h"
#include "lease/AIAppLeaseTransportError.h"
#include "vocabulary/ApplicationIdCheck.h"

namespace orvo {

namespace {

template <typename T>
std::optional<QByteArray> encoded(const T& message)
{
    try {
        // Encoding can throw; here that becomes an empty result, which the handlers return as "no
        // reply" and routeCloseCheck() turns into false.
        return dumpJson(encodeJson(message));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

AIAppLeaseTransportRouter::AIAppLeaseTransportRouter(const AIAppLeaseBridge& bridge)
    : bridge_(bridge)
{
}

std::optional<QByteArray> AIAppLeaseTransportRouter::handleHello(QByteArrayView line,
                                                                 const std::shared_ptr<AIAppLeaseTransportClient>& client)
{
    std::optional<AIAppLeaseSessionHello> hello;
    // Text that is not JSON and JSON that is not a hello both leave hello empty, so they get the
    // same invalid-handshake reply.
    if (const std::optional<Json> json = tryParseJson(line.toByteArray())) {
        try {
            hello = decodeJson<AIAppLeaseSessionHello>(*json);
        } catch (const DecodingError&) {
        }
    }
    // A holder id is shown in the lease list, keyed by and sent back in every close check: one
    // with controls, invisible marks, a path or kilobytes of text is no usable hello.
    if (!hello || identifierTextProblem(hello->holderId))
        return encoded(AIAppLeaseTransportError::invalidHandshake());
    if (hello->protocolVersion != 1)
        return encoded(AIAppLeaseTransportError::unsupportedProtocolVersion());

    const QUuid c = client->connectionId();
    const QString h = AIAppLeasePolicy::canonicalKey(hello->holderId);
    const std::optional<QString> previous = holderOf(c);

    std::shared_ptr<AIAppLeaseTransportClient> replaced;
    // The holder is already bound to another connection. A repeated hello on the same connection
    // fails the *o != c test and replaces nothing.
    if (const auto o = connectionIdByHolderId_.constFind(h); o != connectionIdByHolderId_.cend() && *o != c) {
        const QUuid older = *o;
        // take() moves the older client out of the map but keeps it alive until it is closed
        // below.
        replaced = clientByConnectionId_.take(older);
        holderIdByConnectionId_.remove(older);
    }
    // A connection may say hello again under another name. If c was "a" and now says "b", the
    // entry from "a" to c has to go, or close checks for "a" would still reach it.
    if (previous && *previous != h && connectionIdByHolderId_.value(*previous) == c)
        connectionIdByHolderId_.remove(*previous);
    clientByConnectionId_.insert(c, client);
    holderIdByConnectionId_.insert(c, h);
    connectionIdByHolderId_.insert(h, c);

    // Closed last: if closing leads to disconnect() for the older connection, that finds no entry
    // of it left and cannot touch the new binding.
    if (replaced)
        replaced->close();
    return encoded(AIAppLeaseSessionReady(1));
}

std::optional<QByteArray> AIAppLeaseTransportRouter::handleBusinessLine(QByteArrayView line, const AIAppLeaseTransportClient& client)
{
    const auto holder = holderIdByConnectionId_.constFind(client.connectionId());
    if (holder == holderIdByConnectionId_.cend())
        return encoded(AIAppLeaseTransportError::unauthenticated());
    const QString h = *holder;
    std::optional<AIAppLeaseEnvelope> envelope = AIAppLeaseEnvelope::fromLine(line);
    if (envelope && AIAppLeasePolicy::canonicalKey(envelope->holderId) != h)
        return encoded(AIAppLeaseTransportError::holderIdMismatch());
    // A line that did not parse goes on as an empty optional, so the bridge chooses the reply to
    // it.
    return bridge_.handle(envelope);
}

bool AIAppLeaseTransportRouter::routeCloseCheck(const AIAppCloseCheckRequest& request)
{
    const auto c = connectionIdByHolderId_.constFind(AIAppLeasePolicy::canonicalKey(request.holderId));
    if (c == connectionIdByHolderId_.cend())
        return false;
    // Held here: a failed write closes the connection, which unbinds it while we are in send().
    const std::shared_ptr<AIAppLeaseTransportClient> client = clientByConnectionId_.value(*c);
    if (!client)
        return false;
    AIAppLeaseEnvelope envelope;
    envelope.action = AIAppLeaseAction::canCloseRequest;
    envelope.requestId = request.requestId;
    envelope.holderId = request.holderId;
    envelope.appKey = request.appKey;
    envelope.timeoutSeconds = request.timeoutSeconds;
    const std::optional<QByteArray> line = encoded(envelope);
    if (!line)
        return false;
    client->send(*line);
    return true;
}

void AIAppLeaseTransportRouter::disconnect(const AIAppLeaseTransportClient& client)
{
    const QUuid c = client.connectionId();
    if (const auto h = holderIdByConnectionId_.constFind(c); h != holderIdByConnectionId_.cend()) {
        // The holder's entry goes only while it still names this connection; one that a newer
        // connection has taken over stays. It is looked up through *h, so h is erased after it.
        if (const auto bound = connectionIdByHolderId_.constFind(*h); bound != connectionIdByHolderId_.cend() && *bound == c)
            connectionIdByHolderId_.erase(bound);
        holderIdByConnectionId_.erase(h);
    }
    clientByConnectionId_.remove(c);
}

std::optional<QString> AIAppLeaseTransportRouter::holderOf(const QUuid& connectionId) const
{
    const auto it = holderIdByConnectionId_.constFind(connectionId);
    if (it == holderIdByConnectionId_.cend())
        return std::nullopt;
    return *it;
}

bool AIAppLeaseTransportRouter::holdsLease(const QUuid& connectionId) const
{
    const auto holder = holderOf(connectionId);
    return holder && bridge_.holdsLease(*holder);
}

std::optional<QUuid> AIAppLeaseTransportRouter::connectionOf(const QString& holderId) const
{
    const auto it = connectionIdByHolderId_.constFind(AIAppLeasePolicy::canonicalKey(holderId));
    if (it == connectionIdByHolderId_.cend())
        return std::nullopt;
    return *it;
}

} // namespace orvo
