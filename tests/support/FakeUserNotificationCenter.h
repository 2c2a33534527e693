#pragma once

#include "platform/Scheduler.h"
#include "platform/UserNotificationCenter.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace orvo::test {

// An in-memory notification center: an accepted request is delivered at once (replacing one with
// its identifier); pending requests are whatever the test puts in `pending`. Completions are posted
// to the main scheduler, as the real center does, so a test runs them with runPending().
class FakeUserNotificationCenter final : public UserNotificationCenter {
public:
    std::vector<UserNotificationCategory> categories;
    int categoryRegistrations = 0;
    std::vector<UserNotificationRequest> added;     // every add, in order
    std::vector<UserNotificationRequest> delivered; // what is shown now
    std::vector<UserNotificationRequest> pending;
    std::vector<QStringList> removedPendingCalls;
    std::vector<QStringList> removedDeliveredCalls;
    std::vector<int> authorizationRequests;

    std::optional<UserNotificationError> addError; // every add fails with it while set
    bool grantAuthorization = true;
    std::optional<UserNotificationError> authorizationError;

    void setNotificationCategories(const std::vector<UserNotificationCategory>& newCategories) override
    {
        categories = newCategories;
        ++categoryRegistrations;
    }

    void add(const UserNotificationRequest& request, AddCompletion completion = {}) override
    {
        added.push_back(request);
        if (!addError) {
            std::erase_if(delivered, [&](const auto& r) { return r.identifier == request.identifier; });
            delivered.push_back(request);
        }
        later([completion, error = addError] {
            if (completion)
                completion(error);
        });
    }

    void removePendingNotificationRequests(const QStringList& identifiers) override
    {
        removedPendingCalls.push_back(identifiers);
        std::erase_if(pending, [&](const auto& r) { return identifiers.contains(r.identifier); });
    }

    void removeDeliveredNotifications(const QStringList& identifiers) override
    {
        removedDeliveredCalls.push_back(identifiers);
        std::erase_if(delivered, [&](const auto& r) { return identifiers.contains(r.identifier); });
    }

    void getPendingNotificationRequests(RequestsCompletion completion) override
    {
        later([completion, snapshot = pending] { completion(snapshot); });
    }

    void getDeliveredNotifications(RequestsCompletion completion) override
    {
        later([completion, snapshot = delivered] { completion(snapshot); });
    }

    void requestAuthorization(int options, AuthorizationCompletion completion) override
    {
        authorizationRequests.push_back(options);
        later([completion, granted = grantAuthorization, error = authorizationError] { completion(granted, error); });
    }

    QStringList deliveredIdentifiers() const
    {
        QStringList ids;
        for (const auto& r : delivered)
            ids << r.identifier;
        return ids;
    }

private:
    static void later(std::function<void()> fn) { Scheduler::main().post(std::move(fn)); }
};

} // namespace orvo::test
