#pragma once

#include "vocabulary/AppInfo.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace orvo {

// Whether one application plays audio or video, and on what evidence. The shared instance answers
// "idle" for everyone until the playback sources are installed with setShared().
class MediaSignalAggregator {
public:
    struct MediaState {
        enum class Kind { playingAudio, playingVideo, idle };
        Kind kind = Kind::idle;
        QString reason; // empty for idle

        static MediaState playingAudio(QString reason) { return {Kind::playingAudio, std::move(reason)}; }
        static MediaState playingVideo(QString reason) { return {Kind::playingVideo, std::move(reason)}; }
        static MediaState idle() { return {}; }
        bool isIdle() const { return kind == Kind::idle; }
        // "playingVideo(reason: ...)", "idle": for log lines.
        QString description() const;
        bool operator==(const MediaState&) const = default;
    };

    virtual ~MediaSignalAggregator() = default;
    // Runs on the main thread; never fails.
    virtual QCoro::Task<MediaState> aggregate(AppInfo app) = 0;

    static MediaSignalAggregator& shared();
    // nullptr restores the placeholder that sees no playback.
    static void setShared(MediaSignalAggregator* aggregator);
};

// Sees no playback at all.
class NullMediaSignalAggregator final : public MediaSignalAggregator {
public:
    QCoro::Task<MediaState> aggregate(AppInfo app) override;
};

} // namespace orvo
