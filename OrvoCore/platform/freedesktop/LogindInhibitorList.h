#pragma once

#include "platform/DBusProperties.h"
#include "platform/PowerInhibitors.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <memory>

namespace orvo {

// logind's ListInhibitors on the system bus, each call bounded by a time-out. Without logind the
// list cannot be read: that is said once in the log, and again only after it worked in between.
// A blocking lock taken or released is told by logind's BlockInhibited property, followed here.
class LogindInhibitorList final : public PowerInhibitorList {
public:
    static constexpr double kReplyTimeout = 1.0;

    explicit LogindInhibitorList(QDBusConnection systemBus = QDBusConnection::systemBus(), double replyTimeout = kReplyTimeout);
    ~LogindInhibitorList() override;

    QCoro::Task<std::optional<std::vector<PowerInhibitor>>> inhibitors() override;

    // The inhibitors of a ListInhibitors reply; nothing when the reply has another shape.
    static std::optional<std::vector<PowerInhibitor>> parse(const QDBusMessage& reply);

private:
    QDBusConnection bus_;
    double replyTimeout_;
    std::unique_ptr<DBusProperties> manager_;
    bool unavailableLogged_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
