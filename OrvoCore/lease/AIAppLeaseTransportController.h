#pragma once

#include "lease/AIAppLeaseSocketServer.h"
#include "lease/AIAppLeaseTransportRouter.h"

#include <QString>

#include <memory>
#include <optional>

namespace orvo {

class AIAppLeaseBridge;

// What the application state owns of the lease transport: the router and the socket server over
// one bridge and one socket path. Starts and stops the server and forwards close checks.
class AIAppLeaseTransportController {
public:
    AIAppLeaseTransportController(const AIAppLeaseBridge& bridge, QString socketPath,
                                  AIAppLeaseSocketServer::PeerUIDProvider peerUIDProvider = AIAppLeaseSocketServer::defaultPeerUID);

    // The server's error when it could not start; the caller retries later.
    std::optional<AIAppLeaseSocketServer::Error> start();
    void stop();
    bool isStarted() const { return isStarted_; }
    // False when no connection acts for the request's holder (also while stopped).
    bool routeCloseCheck(const AIAppCloseCheckRequest& request);

    AIAppLeaseSocketServer& server() { return *server_; }
    AIAppLeaseTransportRouter& router() { return *router_; }

private:
    std::unique_ptr<AIAppLeaseTransportRouter> router_;
    std::unique_ptr<AIAppLeaseSocketServer> server_;
    bool isStarted_ = false;
};

} // namespace orvo
