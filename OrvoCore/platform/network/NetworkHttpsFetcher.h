#pragma once

#include "platform/HttpsFetcher.h"

#include <QList>
#include <QSslCertificate>

#include <memory>

class QNetworkAccessManager;

namespace orvo {

// The real fetcher on QNetworkAccessManager: certificates are always verified against the system's
// trust store; redirects are followed only to https URLs.
class NetworkHttpsFetcher final : public HttpsFetcher {
public:
    // Extra trust anchors are added to the system's, never in place of verification (tests use a
    // local server with its own certificate).
    explicit NetworkHttpsFetcher(QList<QSslCertificate> extraCaCertificates = {});
    ~NetworkHttpsFetcher() override;

    QCoro::Task<FetchResult> fetch(QUrl url, qint64 maxBytes) override;

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
    QList<QSslCertificate> extraCaCertificates_;
};

} // namespace orvo
