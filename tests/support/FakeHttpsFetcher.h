#pragma once

#include "platform/HttpsFetcher.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <utility>
#include <map>
#include <vector>

namespace orvo::test {

// Answers fetches from a table instead of the network; installs itself as HttpsFetcher::shared()
// while it lives. A URL without an answer fails with a network error. Like the real fetcher it
// refuses non-https URLs and bodies over the caller's limit.
class FakeHttpsFetcher final : public HttpsFetcher {
public:
    struct Request {
        QUrl url;
        qint64 maxBytes;
    };

    FakeHttpsFetcher() { HttpsFetcher::setShared(this); }
    ~FakeHttpsFetcher() override { HttpsFetcher::setShared(nullptr); }

    void respond(const QString& url, FetchResult result) { answers_[QUrl(url)] = std::move(result); }
    void respondWithData(const QString& url, const QByteArray& data)
    {
        FetchResult result;
        result.data = data;
        result.httpStatus = 200;
        respond(url, std::move(result));
    }
    void respondWithStatus(const QString& url, int status)
    {
        respond(url, FetchResult::failure(FetchError::httpStatus, QStringLiteral("HTTP status %1").arg(status), status));
    }
    void respondWithError(const QString& url, FetchError error)
    {
        respond(url, FetchResult::failure(error, QStringLiteral("fake failure")));
    }

    // While held, fetches wait (the answer is looked up when they are released).
    void hold() { held_ = true; }
    void release()
    {
        held_ = false;
        auto waiting = std::exchange(waiting_, {});
        for (auto handle : waiting)
            handle.resume();
    }
    std::size_t waitingCount() const { return waiting_.size(); }

    const std::vector<Request>& requests() const { return requests_; }

    QCoro::Task<FetchResult> fetch(QUrl url, qint64 maxBytes) override
    {
        requests_.push_back({url, maxBytes});
        if (url.scheme() != QLatin1String("https"))
            co_return FetchResult::failure(FetchError::invalidURL, QStringLiteral("not an https URL"));
        if (held_)
            co_await Gate{this};
        auto it = answers_.find(url);
        if (it == answers_.end())
            co_return FetchResult::failure(FetchError::network, QStringLiteral("no answer for this URL"));
        if (it->second.ok() && it->second.data.size() > maxBytes)
            co_return FetchResult::failure(FetchError::tooLarge, QStringLiteral("body over the limit"));
        co_return it->second;
    }

private:
    struct Gate {
        FakeHttpsFetcher* fetcher;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { fetcher->waiting_.push_back(handle); }
        void await_resume() const noexcept {}
    };

    std::map<QUrl, FetchResult> answers_;
    std::vector<Request> requests_;
    std::vector<std::coroutine_handle<>> waiting_;
    bool held_ = false;
};

} // namespace orvo::test
