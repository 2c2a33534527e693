/*
 * Keeps the process-wide pointer to the installed aggregator, falls back to a static one that
 * answers idle while none is installed, and turns a media state into text.
 */
#include "protection/MediaSignalAggregator.h"

namespace orvo {

namespace {
MediaSignalAggregator*& installedAggregator()
{
    static MediaSignalAggregator* aggregator = nullptr;
    return aggregator;
}
} // namespace

QString MediaSignalAggregator::MediaState::description() const
{
    switch (kind) {
    case Kind::playingAudio: return QStringLiteral("playingAudio(reason: \"%1\")").arg(reason);
    case Kind::playingVideo: return QStringLiteral("playingVideo(reason: \"%1\")").arg(reason);
    case Kind::idle: break;
    }
    return QStringLiteral("idle");
}

MediaSignalAggregator& MediaSignalAggregator::shared()
{
    if (auto* a = installedAggregator())
        return *a;
    static NullMediaSignalAggregator placeholder;
    return placeholder;
}

// Takes no ownership: the aggregator must live until another one or nullptr replaces it.
void MediaSignalAggregator::setShared(MediaSignalAggregator* aggregator) { installedAggregator() = aggregator; }

QCoro::Task<MediaSignalAggregator::MediaState> NullMediaSignalAggregator::aggregate(AppInfo)
{
    co_return MediaState::idle();
}

} // namespace orvo
