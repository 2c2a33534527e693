#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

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

    // The module's entry: an extern "C" function of this name returning its fetcher (never freed).
    static constexpr const char* entryPoint = "orvo_https_fetcher";

    // The real one lives in the network module, with Qt Network and what it brings (Kerberos, the
    // proxy library...), loaded at the first fetch rather than when the program starts. Where it
    // cannot be loaded, that is logged once and every fetch fails as the network would.
    static HttpsFetcher& shared();
    // Tests install their own; nullptr restores the real one.
    static void setShared(HttpsFetcher* fetcher);
};

} // namespace orvo
