#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvo {

// "https://" followed by the product's web host (a build setting).
QString productWebHostBaseURL();

enum class FetchError {
    invalidURL, // not https, or a redirect away from https
    network,    // transport or TLS failure (an untrusted certificate included)
    httpStatus, // an answer other than 200; the code is in FetchResult::httpStatus
    tooLarge,   // the body passed the caller's limit
    timeout,
};

struct FetchResult {
    QByteArray data;
    std::optional<FetchError> error;
    int httpStatus = 0;
    // Human-readable detail for the log; empty on success.
    QString errorString;

    bool ok() const { return !error.has_value(); }
    static FetchResult failure(FetchError error, QString detail, int httpStatus = 0)
    {
        return FetchResult{{}, error, httpStatus, std::move(detail)};
    }
};

// One GET over HTTPS with a size cap and a time-out. Runs on the main thread's event loop; the
// awaiting code resumes there.
class HttpsFetcher {
public:
    static constexpr double kTimeoutSeconds = 30.0;

    virtual ~HttpsFetcher() = default;
    // Succeeds only for status 200 with a body of at most maxBytes bytes.
    virtual QCoro::Task<FetchResult> fetch(QUrl url, qint64 maxBytes) = 0;

    static HttpsFetcher& shared();
    // Tests install their own; nullptr restores the real one.
    static void setShared(HttpsFetcher* fetcher);
};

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
