#pragma once

#include "platform/DistributedNotificationCenter.h"

#include <map>

namespace orvo::test {

// Delivers a name's observers synchronously when the test posts it; no bus involved.
class FakeDistributedNotificationCenter final : public DistributedNotificationCenter {
public:
    bool post(const QString& name) override
    {
        if (auto it = observers_.find(name); it != observers_.end())
            it->second.emit();
        return true;
    }
    Subscription addObserver(const QString& name, std::function<void()> observer) override
    {
        return observers_[name].subscribe(std::move(observer));
    }
    std::size_t observerCount(const QString& name) { return observers_[name].subscriberCount(); }

private:
    std::map<QString, Signal<>> observers_;
};

} // namespace orvo::test
