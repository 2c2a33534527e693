#pragma once

#include "history/ActivityHistoryEvent.h"
#include "platform/Observable.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

namespace orvo {

class UserDefaults;

// The activity history: newest first, normalised on every change, written shortly after.
// (Skeleton: the full store, its queries and the weekly summary are being built.)
class ActivityHistoryStore final : public ObservableObject, public std::enable_shared_from_this<ActivityHistoryStore> {
public:
    using Clock = std::function<Date()>;
    using PersistData = std::function<void(const QByteArray&)>;
    using ScheduleFlush = std::function<void(std::function<void()>)>;

    static std::shared_ptr<ActivityHistoryStore> create(UserDefaults& defaults, QString defaultsKey,
                                                        std::int64_t retentionLimit, Clock now = {},
                                                        PersistData persistData = {}, ScheduleFlush scheduleFlush = {});

    Published<std::vector<ActivityHistoryEvent>> events{*this, {}};

    void record(const ActivityHistoryEvent& event);
    void flush();
};

} // namespace orvo
