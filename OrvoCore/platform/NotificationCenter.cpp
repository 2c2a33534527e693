/*
 * Keeps one signal per notification name: addObserver makes it on first use, post looks it up and
 * emits.
 */
#include "platform/NotificationCenter.h"

namespace orvo {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

Subscription NotificationCenter::addObserver(const QString& name, std::function<void(const Notification&)> observer)
{
    auto& signal = signals_[name];
    if (!signal)
        signal = std::make_unique<Signal<const Notification&>>();
    return signal->subscribe(std::move(observer));
}

void NotificationCenter::post(const QString& name, std::any object, QVariantMap userInfo)
{
    // Uses find rather than operator[], so posting an unobserved name stores nothing and the
    // payload is dropped.
    auto it = signals_.find(name);
    if (it == signals_.end())
        return;
    const Notification notification{name, std::move(object), std::move(userInfo)};
    it->second->emit(notification);
}

} // namespace orvo
