#pragma once

#include "platform/HttpsFetcher.h"

#include <vector>

namespace orvo::test {

// Answers every fetch at once with `answer` and records what was asked. Installs itself as the
// shared fetcher while it lives.
class FakeVariantRulesFetcher final : public HttpsFetcher {
public:
    struct Request {
        QUrl url;
        qint64 maxBytes;
    };

    FakeVariantRulesFetcher() { HttpsFetcher::setShared(this); }
    ~FakeVariantRulesFetcher() override { HttpsFetcher::setShared(nullptr); }

    QCoro::Task<FetchResult> fetch(QUrl url, qint64 maxBytes) override
    {
        requests.push_back({url, maxBytes});
        // A local copy: co_return of a member would move out of it (the task's forwarding overload).
        FetchResult copy = answer;
        co_return copy;
    }

    void answerWith(const QByteArray& body) { answer = FetchResult{body, std::nullopt, 200, {}}; }
    void failWith(FetchError error, const QString& detail, int status = 0)
    {
        answer = FetchResult::failure(error, detail, status);
    }

    FetchResult answer = FetchResult::failure(FetchError::network, QStringLiteral("no answer set"));
    std::vector<Request> requests;
};

} // namespace orvo::test
