#pragma once

#include <QByteArray>
#include <QUuid>

namespace orvo {

// A lease connection as the router sees it.
class AIAppLeaseTransportClient {
public:
    virtual ~AIAppLeaseTransportClient() = default;

    // Fixed for the connection's whole life.
    virtual QUuid connectionId() const = 0;
    // Writes one line (a JSON document without its line feed). Never fails; a connection whose
    // write fails closes itself.
    virtual void send(const QByteArray& line) = 0;
    virtual void close() = 0;
};

} // namespace orvo
