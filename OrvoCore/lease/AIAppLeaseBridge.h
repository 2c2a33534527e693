#pragma once

#include "lease/AIAppLeaseEnvelope.h"
#include "lease/AIAppLeaseManager.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace orvo {

// The business layer of the lease protocol: turns one agent message into one lease-manager call
// and its result into one response line. Knows nothing of sessions; it trusts the message's
// holder (the router has checked it against the session). Keeps no state between calls.
class AIAppLeaseBridge {
public:
    using AppKeyValidator = std::function<bool(const QString& appKey)>;

    AIAppLeaseBridge(AIAppLeaseManager& manager, AppKeyValidator appKeyValidator);

    // One line without its line feed in, one JSON object without line feed out. Never fails; at
    // worst the answer is empty.
    QByteArray handle(const QByteArray& payload) const;
    // The same for a line already read: nothing stands for a line that is no readable envelope.
    QByteArray handle(const std::optional<AIAppLeaseEnvelope>& envelope) const;
    // Whether the holder still has a lease kept (AIAppLeaseManager::holdsLease).
    bool holdsLease(const QString& holderId) const { return manager_.holdsLease(holderId); }

private:
    AIAppLeaseManager& manager_;
    AppKeyValidator appKeyValidator_;
};

} // namespace orvo
