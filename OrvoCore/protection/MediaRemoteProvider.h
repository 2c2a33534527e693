#pragma once

#include "platform/MediaPlayers.h"
#include "platform/Signal.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <sys/types.h>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// Which application the desktop regards as now playing, and at what rate. Answers are kept for
// cacheDuration; callers that come while a request runs share it; after a request that found
// nothing, the empty answer is kept for failureBackoff. When the source tells of a change of
// playback, what was kept or is being asked is dropped: the next caller asks afresh. Main thread.
class MediaRemoteProvider {
public:
    struct NowPlayingInfo {
        std::optional<QString> bundleId;
        // 0 while paused or stopped; absent when the player's state is unknown.
        std::optional<float> playbackRate;
        // The player's process, when the bus knows it.
        std::optional<std::int32_t> pid;
        bool isEmpty() const { return !bundleId && !playbackRate; }
        bool operator==(const NowPlayingInfo&) const = default;
    };
    // The desktop id of the running application that owns a process, if any.
    using ApplicationResolver = std::function<std::optional<QString>(pid_t)>;

    static constexpr double cacheDuration = 1.5;
    static constexpr double failureBackoff = 15;
    // A source that takes longer counts as having found nothing.
    static constexpr double requestTimeout = 1.0;

    // Without a source every request finds nothing. Without a resolver the workspace's running
    // applications are asked.
    explicit MediaRemoteProvider(std::shared_ptr<NowPlayingSource> source = nullptr, ApplicationResolver resolver = {});
    ~MediaRemoteProvider();
    MediaRemoteProvider(const MediaRemoteProvider&) = delete;
    MediaRemoteProvider& operator=(const MediaRemoteProvider&) = delete;

    // Never fails; an empty record when nothing is known.
    QCoro::Task<NowPlayingInfo> fetchNowPlayingInfo();
    QCoro::Task<std::optional<QString>> fetchNowPlayingBundleIdentifier();

    // Exact, case-sensitive membership in the known browsers, audio and video applications.
    static bool isKnownMediaApp(const QString& bundleId);
    static bool isBrowser(const QString& bundleId);
    static bool isAudioApp(const QString& bundleId);
    static bool isVideoApp(const QString& bundleId);

    // What one player says, as a record: the application by the player's process, else by the
    // desktop entry it names; the rate 0 unless it plays.
    static NowPlayingInfo infoFor(const MediaPlayer& player, const ApplicationResolver& resolver);

    // The source told of a change of playback (after the kept answer was dropped).
    Signal<> playbackChanged;

    // The installed provider, or one without a source until setShared() installs another.
    static MediaRemoteProvider& shared();
    static void setShared(MediaRemoteProvider* provider);

private:
    struct Request;
    QCoro::Task<NowPlayingInfo> performFetchNowPlayingInfo();
    QCoro::Task<NowPlayingInfo> runRequest();
    void forgetAnswers();

    std::shared_ptr<NowPlayingSource> source_;
    ApplicationResolver resolver_;
    struct Cached {
        NowPlayingInfo value;
        double capturedAt;
    };
    std::optional<Cached> cachedInfo_;
    std::shared_ptr<Request> inFlight_;
    std::optional<double> retryNotBefore_;
    // Moves on with every change the source tells of: a request begun before it records nothing.
    std::uint64_t sourceGeneration_ = 0;
    Subscription sourceChanges_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
