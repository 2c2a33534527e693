#pragma once

#include "platform/PowerInhibitors.h"
#include "protection/MediaSignalAggregator.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

namespace orvo {

class ProcessAncestry;
class ProcessTable;

// Whether an application holds the display or the system awake, read afresh from the power locks
// at every call: a display lock means video; a sleep lock means video when its reason hints at
// video, else audio or media. Only locks that block count: a delay lock holds nothing awake.
// Main thread.
class VideoAssertionMonitor {
public:
    using MediaState = MediaSignalAggregator::MediaState;

    // Without a list no lock is seen. Without a table the shared process table tells parents.
    explicit VideoAssertionMonitor(std::shared_ptr<PowerInhibitorList> list = nullptr, const ProcessTable* table = nullptr);

    // A lock belongs to the application when its process is the application's, or descends from it
    // now (however recently it started), or when its reason (else its holder's name) contains the
    // application's base identifier in lower case. A video lock wins over any number of audio ones. Never fails: an unreadable list
    // is idle.
    QCoro::Task<MediaState> checkMediaState(std::int32_t pid, std::optional<QString> bundleId);
    // The processes holding a display lock.
    QCoro::Task<std::set<std::int32_t>> getAllVideoPIDs();

    static MediaState classifyInhibitor(const PowerInhibitor& inhibitor);

    // The installed monitor, or one that sees no lock until setShared() installs another.
    static VideoAssertionMonitor& shared();
    static void setShared(VideoAssertionMonitor* monitor);

private:
    bool belongsTo(const PowerInhibitor& inhibitor, std::int32_t pid, const QString& bundleKey) const;

    std::shared_ptr<PowerInhibitorList> list_;
    // Walks the given table; without one, the shared walk over the shared table.
    std::shared_ptr<ProcessAncestry> ancestry_;
};

} // namespace orvo
