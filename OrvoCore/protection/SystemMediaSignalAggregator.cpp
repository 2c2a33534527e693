/*
 * Decides whether one application plays media by awaiting two sources, the power locks and the
 * now-playing information, and then reading two audio monitors that answer without a wait. The
 * first rule that settles the question returns, so the order of the blocks is their precedence and
 * moving one changes the result. A source that times out yields idle or an empty record, which the
 * later rules take as no evidence.
 */
#include "protection/SystemMediaSignalAggregator.h"

#include "platform/AsyncTimeout.h"
#include "platform/Logging.h"
#include "protection/MediaRemoteProvider.h"
#include "protection/VideoAssertionMonitor.h"

namespace orvo {

SystemMediaSignalAggregator::SystemMediaSignalAggregator(std::shared_ptr<AudioMonitoring> outputDevice,
                                                         std::shared_ptr<AudioOutputAttributionMonitor> processOutput)
    : outputDevice_(std::move(outputDevice)), processOutput_(std::move(processOutput))
{
}

QCoro::Task<MediaSignalAggregator::MediaState> SystemMediaSignalAggregator::aggregate(AppInfo app)
{
    // Held for this call: the aggregator may be replaced while the sources are awaited.
    const std::shared_ptr<AudioMonitoring> outputDevice = outputDevice_;
    const std::shared_ptr<AudioOutputAttributionMonitor> processOutput = processOutput_;
    const QString bundle = app.bundleIdentifier.value_or(QString());
    // A missing and an empty identifier both reach the process output monitor as no identifier.
    const std::optional<QString> bundleId = bundle.isEmpty() ? std::nullopt : std::optional<QString>(bundle);

    // Both sources are asked at once so that together they never take longer than one time-out;
    // the now-playing answer is simply not used when a video lock decides.
    auto assertionAnswer =
        withTimeout(VideoAssertionMonitor::shared().checkMediaState(app.id, app.bundleIdentifier), kSourceTimeout, MediaState::idle());
    auto nowPlayingAnswer =
        withTimeout(MediaRemoteProvider::shared().fetchNowPlayingInfo(), kSourceTimeout, MediaRemoteProvider::NowPlayingInfo{});

    const MediaState assertion = co_await std::move(assertionAnswer);
    if (assertion.kind == MediaState::Kind::playingVideo)
        co_return assertion;

    const MediaRemoteProvider::NowPlayingInfo nowPlaying = co_await std::move(nowPlayingAnswer);
    const bool nowPlayingMatch = nowPlaying.bundleId && *nowPlaying.bundleId == bundle;
    const bool outputActive = outputDevice && outputDevice->isAudioPlaying();
    const bool processActive = processOutput && processOutput->isOutputActive(app.id, app.relatedPids, bundleId, app.secondaryPids);
    const std::optional<float> rate = nowPlaying.playbackRate;

    // A paused player may still have a stream open, so its own report of a pause outweighs the
    // stream. With an active stream, a matching rate of 0.0 skips the block below and ends as idle
    // further down; without a rate the stream decides.
    const bool pausedClient = nowPlayingMatch && rate && *rate < kPlayingRate;
    if (processActive && !pausedClient) {
        qCDebug(log::mediaSignal(), "[media] bundle=%s a sound stream of its processes is playing", qUtf8Printable(bundle));
        co_return MediaState::playingAudio(QStringLiteral("Sound stream of the process playing"));
    }

    // In this log line a rate of -1 means that none was reported.
    qCDebug(log::mediaSignal(), "[media] bundle=%s assertion=%s nowPlaying=%d rate=%f audioActive=%d processOutput=%d",
            qUtf8Printable(bundle), qUtf8Printable(assertion.description()), int(nowPlayingMatch), rate ? double(*rate) : -1.0,
            int(outputActive), int(processActive));

    // A reported rate settles the matter whatever the output device says: 1.0 gives audio, while
    // 0.0 gives idle even if an audio-class lock is held.
    if (nowPlayingMatch && rate) {
        if (*rate < kPlayingRate) {
            qCDebug(log::mediaSignal(), "[media] bundle=%s paused rate=%f", qUtf8Printable(bundle), double(*rate));
            co_return MediaState::idle();
        }
        qCDebug(log::mediaSignal(), "[media] bundle=%s detected audio playback rate=%f", qUtf8Printable(bundle), double(*rate));
        co_return MediaState::playingAudio(QStringLiteral("Media player playback rate > 0 (No Video Inhibitor)"));
    }

    // A lock shows intent rather than sound, so the output must be running too. This rule returns
    // either way; the metadata rule below is not tried for an application holding such a lock.
    if (assertion.kind == MediaState::Kind::playingAudio)
        co_return outputActive ? assertion : MediaState::idle();

    // Reached only when the matching player gave no rate. The output reading covers the whole
    // device, so the sound may come from another application; the limit to known media players
    // narrows that.
    if (nowPlayingMatch && outputActive && MediaRemoteProvider::isKnownMediaApp(bundle)) {
        qCDebug(log::mediaSignal(), "[media] bundle=%s validated via metadata plus global audio", qUtf8Printable(bundle));
        co_return MediaState::playingAudio(QStringLiteral("Metadata + Audio Activity"));
    }
    co_return MediaState::idle();
}

} // namespace orvo
