/*
 * Fetches one https URL into memory with limits on size, time and redirects. fetch() refuses
 * unsuitable URLs before any request, then lets handlers on the reply collect the body and stop
 * the transfer when a limit is passed. The handlers and the time-out share one TransferState,
 * whose first recorded error decides the result. Once the reply has finished, fetch() sorts the
 * outcome into the fetcher's own reason, an HTTP status, a network error or the body.
 */
#include "platform/network/NetworkHttpsFetcher.h"

#include "platform/Scheduler.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

namespace orvo {

namespace {

constexpr int kMaxRedirects = 5;

// Test runs of the real program set ORVO_LOOPBACK_ONLY: they must not reach other hosts.
bool allowedHost(const QUrl& url)
{
    // Unset and set to nothing count alike: neither restricts the host.
    if (qEnvironmentVariableIsEmpty("ORVO_LOOPBACK_ONLY"))
        return true;
    const QString host = url.host();
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1");
}

bool isHttps(const QUrl& url)
{
    // The host is checked as well, since a URL can have the right scheme and still name no host.
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !url.host().isEmpty();
}

// The coroutine may be resumed from within the reply's own finished signal, where deleting the
// reply directly would pull it from under its caller; deletion waits for the event loop.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// What the reply's handlers learn while the transfer runs.
struct TransferState {
    QByteArray body;
    std::optional<FetchError> error;
    QString detail;
};

} // namespace

NetworkHttpsFetcher::NetworkHttpsFetcher(QList<QSslCertificate> extraCaCertificates)
    : manager_(std::make_unique<QNetworkAccessManager>()), extraCaCertificates_(std::move(extraCaCertificates))
{
}

NetworkHttpsFetcher::~NetworkHttpsFetcher() = default;

QCoro::Task<FetchResult> NetworkHttpsFetcher::fetch(QUrl url, qint64 maxBytes)
{
    if (!isHttps(url))
        co_return FetchResult::failure(FetchError::invalidURL, QStringLiteral("not an https URL"));
    if (!allowedHost(url))
        co_return FetchResult::failure(FetchError::network, QStringLiteral("only loopback hosts may be reached"));

    QNetworkRequest request(url);
    // Every redirect is checked here, so a hop to plain http (or anything else) is refused.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // Manual keeps stored cookies out of the request and those of the answer out of the manager,
    // so one fetch leaves no cookies for the next.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!extraCaCertificates_.isEmpty())
        ssl.addCaCertificates(extraCaCertificates_);
    request.setSslConfiguration(ssl);

    std::unique_ptr<QNetworkReply, DeleteLater> reply(manager_->get(request));
    QNetworkReply* raw = reply.get();
    // Shared, because the handlers and the time-out each hold the state through their copy of the
    // stop function.
    auto state = std::make_shared<TransferState>();

    // Stops the transfer with our own reason; the reply then finishes with "operation canceled".
    auto stop = [raw, state](FetchError error, QString detail) {
        // The first reason wins. It is recorded before abort(), because aborting makes the reply
        // emit signals at once and the handlers must already see the error then.
        if (state->error)
            return;
        state->error = error;
        state->detail = std::move(detail);
        raw->abort();
    };

    QObject::connect(raw, &QNetworkReply::redirected, raw, [raw, stop](const QUrl& target) {
        // Under the user-verified policy the reply follows a redirect only after redirectAllowed()
        // is emitted.
        if (isHttps(target))
            Q_EMIT raw->redirectAllowed();
        else
            stop(FetchError::invalidURL, QStringLiteral("redirect to a URL that is not https"));
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, stop, maxBytes] {
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        // With maxBytes 1000, an announced 1000 passes and 1001 stops the transfer before its body
        // is collected. An answer without a length passes here and is held to the cap while it is
        // read.
        if (length.isValid() && length.toLongLong() > maxBytes)
            stop(FetchError::tooLarge, QStringLiteral("announced body larger than %1 bytes").arg(maxBytes));
    });
    // Reading as data arrives keeps the cap exact and never buffers more than one chunk past it.
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, stop, state, maxBytes] {
        if (state->error)
            return;
        state->body += raw->readAll();
        if (state->body.size() > maxBytes)
            stop(FetchError::tooLarge, QStringLiteral("body larger than %1 bytes").arg(maxBytes));
    });

    QPointer<QNetworkReply> guard(raw);
    // The pointer guard turns the time-out into a no-op if the reply is gone by the time it fires.
    ScheduledWork timeout = Scheduler::main().after(kTimeoutSeconds, [guard, stop] {
        if (guard)
            stop(FetchError::timeout, QStringLiteral("no complete answer within %1 s").arg(kTimeoutSeconds));
    });

    co_await raw;
    timeout.cancel();

    // Checked before the reply's own error, which after abort() says only that the operation was
    // canceled and would hide the real reason as a network failure.
    if (state->error) {
        state->body.clear();
        co_return FetchResult::failure(*state->error, state->detail);
    }
    // Takes what arrived after the last readyRead; the size is therefore compared once more below.
    state->body += raw->readAll();

    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The status comes before raw->error(), because Qt reports answers such as 404 as errors too;
    // this way 404 is returned as httpStatus with its number. Zero means no status was received
    // and is left to the checks below. Other successes, such as 204, are refused as well.
    if (status != 0 && status != 200)
        co_return FetchResult::failure(FetchError::httpStatus, QStringLiteral("HTTP status %1").arg(status), status);
    if (raw->error() != QNetworkReply::NoError)
        co_return FetchResult::failure(FetchError::network, raw->errorString(), status);
    if (status != 200)
        co_return FetchResult::failure(FetchError::network, QStringLiteral("no HTTP answer"), status);
    if (state->body.size() > maxBytes)
        co_return FetchResult::failure(FetchError::tooLarge, QStringLiteral("body larger than %1 bytes").arg(maxBytes));

    FetchResult result;
    result.data = std::move(state->body);
    result.httpStatus = status;
    co_return result;
}

} // namespace orvo

// The network module's entry. Never freed: the network manager must not outlive the event loop's
// teardown in a static destructor.
extern "C" Q_DECL_EXPORT orvo::HttpsFetcher* orvo_https_fetcher()
{
    static auto* fetcher = new orvo::NetworkHttpsFetcher();
    return fetcher;
}
