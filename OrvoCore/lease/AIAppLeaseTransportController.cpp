/*
 * Ties one router and one socket server into a unit that starts and stops once, with close checks
 * going straight to the router.
 */
#include "lease/AIAppLeaseTransportController.h"

namespace orvo {

// The server keeps a reference to the router, so router_ must be built first and destroyed last,
// as the member order ensures.
AIAppLeaseTransportController::AIAppLeaseTransportController(const AIAppLeaseBridge& bridge, QString socketPath,
                                                             AIAppLeaseSocketServer::PeerUIDProvider peerUIDProvider)
    : router_(std::make_unique<AIAppLeaseTransportRouter>(bridge))
    , server_(std::make_unique<AIAppLeaseSocketServer>(std::move(socketPath), *router_, std::move(peerUIDProvider)))
{
}

std::optional<AIAppLeaseSocketServer::Error> AIAppLeaseTransportController::start()
{
    if (isStarted_)
        return std::nullopt;
    // A failed start leaves isStarted_ false, so a later call tries again.
    if (auto error = server_->start())
        return error;
    isStarted_ = true;
    return std::nullopt;
}

void AIAppLeaseTransportController::stop()
{
    if (!isStarted_)
        return;
    server_->stop();
    isStarted_ = false;
}

bool AIAppLeaseTransportController::routeCloseCheck(const AIAppCloseCheckRequest& request) { return router_->routeCloseCheck(request); }

} // namespace orvo
