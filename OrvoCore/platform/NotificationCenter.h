#pragma once

#include "platform/Signal.h"

#include <QString>
#include <QVariantMap>

#include <any>
#include <functional>
#include <map>
#include <memory>

namespace orvo {

struct Notification {
    QString name;
    std::any object;
    QVariantMap userInfo;
};

// The in-process notification center: post a name, observe by name. Delivery is synchronous, on the
// posting thread (the main thread), in the order observers were added.
class NotificationCenter {
public:
    static NotificationCenter& defaultCenter();

    [[nodiscard]] Subscription addObserver(const QString& name, std::function<void(const Notification&)> observer);
    void post(const QString& name, std::any object = {}, QVariantMap userInfo = {});

private:
    std::map<QString, std::unique_ptr<Signal<const Notification&>>> signals_;
};

} // namespace orvo
