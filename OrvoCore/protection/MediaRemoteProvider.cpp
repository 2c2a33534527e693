/*
 * Tells which application is now playing while sparing the source repeated questions. A caller
 * gets, in this order, the answer kept from the last 1.5 s, the one kept during the back-off after
 * a failure, the result of a request under way, or a request of its own. That request asks the
 * source under a time limit, keeps the result and then wakes the callers that joined it. A change
 * of playback drops the kept state, and a generation number stops a request begun earlier from
 * recording its answer.
 */
#include "protection/MediaRemoteProvider.h"

#include "platform/PerformanceDiagnostics.h"
#include "platform/AsyncTimeout.h"
#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"
#include "platform/Ranges.h"

#include <array>
#include <utility>

namespace orvo {

namespace {

// Each list holds the products' identifiers as other systems name them, then their desktop ids.
const std::array kBrowsers = {
    QStringLiteral("com.microsoft.edgemac"), QStringLiteral("com.google.Chrome"), QStringLiteral("com.apple.Safari"),
    QStringLiteral("org.mozilla.firefox"), QStringLiteral("com.brave.Browser"), QStringLiteral("com.operasoftware.Opera"),
    QStringLiteral("microsoft-edge"), QStringLiteral("com.microsoft.Edge"), QStringLiteral("google-chrome"),
    QStringLiteral("chromium"), QStringLiteral("org.chromium.Chromium"),
    QStringLiteral("firefox"), QStringLiteral("firefox-esr"), QStringLiteral("brave-browser"), QStringLiteral("opera"),
    QStringLiteral("com.opera.Opera"),
};
// Matching is exact and case-sensitive, so com.spotify.client and com.spotify.Client each need an
// entry.
const std::array kAudioApps = {
    QStringLiteral("com.apple.Music"), QStringLiteral("com.spotify.client"), QStringLiteral("com.apple.podcasts"),
    QStringLiteral("com.netease.163music"), QStringLiteral("com.tencent.QQMusic"), QStringLiteral("com.apple.itunes"),
    QStringLiteral("spotify"), QStringLiteral("com.spotify.Client"), QStringLiteral("rhythmbox"), QStringLiteral("org.gnome.Rhythmbox3"),
    QStringLiteral("org.gnome.Music"), QStringLiteral("org.gnome.Podcasts"),
};
const std::array kVideoApps = {
    QStringLiteral("com.apple.QuickTimePlayerX"), QStringLiteral("org.videolan.vlc"), QStringLiteral("io.mpv"),
    QStringLiteral("com.apple.TV"), QStringLiteral("vlc"), QStringLiteral("org.videolan.VLC"), QStringLiteral("mpv"),
    QStringLiteral("io.mpv.Mpv"), QStringLiteral("org.gnome.Totem"), QStringLiteral("io.github.celluloid_player.Celluloid"),
};

MediaRemoteProvider*& installedProvider()
{
    static MediaRemoteProvider* provider = nullptr;
    return provider;
}

void recordTiming(const char* name, double duration) { PerformanceDiagnostics::shared().record(QString::fromLatin1(name), duration); }

} // namespace

// The request the first caller started; callers that join wait for its value.
struct MediaRemoteProvider::Request {
    std::optional<NowPlayingInfo> value;
    std::vector<std::coroutine_handle<>> waiters;

    void resolve(NowPlayingInfo info)
    {
        // The value is stored before anyone is resumed, because a resumed caller reads it at once.
        // Emptying the list first leaves the loop with its own copy, whatever the resumed callers
        // do.
        value = std::move(info);
        for (auto waiter : std::exchange(waiters, {}))
            waiter.resume();
    }
    struct Awaiter {
        Request* request;
        bool await_ready() const noexcept { return request->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { request->waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
};

MediaRemoteProvider::MediaRemoteProvider(std::shared_ptr<NowPlayingSource> source, ApplicationResolver resolver)
    : source_(std::move(source)), resolver_(resolver ? std::move(resolver) : ApplicationResolver([](pid_t pid) { return Workspace::shared().bundleIdentifierOf(pid); }))
{
    if (source_)
        sourceChanges_ = source_->playbackChanged.subscribe([this] {
            // Dropped before the signal goes out, so a listener that asks from its handler does
            // not get the old answer.
            forgetAnswers();
            playbackChanged.emit();
        });
}

// A kept answer, a back-off or a request under way would hide the change for up to 15 s.
void MediaRemoteProvider::forgetAnswers()
{
    ++sourceGeneration_;
    cachedInfo_.reset();
    retryNotBefore_.reset();
    inFlight_.reset();
}

// Coroutines still waiting hold a copy of this flag and check it before they touch a member again.
MediaRemoteProvider::~MediaRemoteProvider() { *alive_ = false; }

QCoro::Task<MediaRemoteProvider::NowPlayingInfo> MediaRemoteProvider::fetchNowPlayingInfo()
{
    const double now = Scheduler::main().now();
    // This reference keeps the request, and the value read after the wait, alive even when
    // inFlight_ is reset meanwhile.
    const std::shared_ptr<Request> running = inFlight_;
    if (cachedInfo_ && now - cachedInfo_->capturedAt < cacheDuration) {
        recordTiming("mediaRemote.cacheHit", 0);
        // A copy: QCoro moves from a non-const lvalue that is co_returned.
        const NowPlayingInfo cached = cachedInfo_->value;
        co_return cached;
    }
    // After an empty answer at 100 s, the check above serves it until 101.5 s and this one until
    // 115 s; the first caller from then on asks the source again.
    if (retryNotBefore_ && now < *retryNotBefore_ && cachedInfo_) {
        recordTiming("mediaRemote.failureBackoff", 0);
        const NowPlayingInfo stale = cachedInfo_->value;
        co_return stale;
    }
    if (running) {
        recordTiming("mediaRemote.coalesced", 0);
        Request::Awaiter joined{running.get()};
        co_await joined;
        const NowPlayingInfo shared = *running->value;
        co_return shared;
    }
    co_return co_await runRequest();
}

QCoro::Task<MediaRemoteProvider::NowPlayingInfo> MediaRemoteProvider::runRequest()
{
    auto request = std::make_shared<Request>();
    // Set before the first co_await, so a caller that comes during the wait finds the request and
    // joins it.
    inFlight_ = request;
    auto alive = alive_;
    const std::uint64_t generation = sourceGeneration_;
    const double startedAt = Scheduler::main().now();
    NowPlayingInfo info = co_await withTimeout(performFetchNowPlayingInfo(), requestTimeout, NowPlayingInfo{});
    // Gone, or the source changed meanwhile: the answer goes to this request's callers only.
    if (!*alive || generation != sourceGeneration_) {
        // inFlight_ is left alone: after a change forgetAnswers() has already cleared it, and it
        // may now hold a newer request. If the provider is gone, no member may be touched.
        request->resolve(info);
        co_return info;
    }
    const double recordedAt = Scheduler::main().now();
    cachedInfo_ = Cached{info, recordedAt};
    inFlight_.reset();
    // A timeout or a missing source arrives here as an empty record; a record with only a pid
    // counts as empty too.
    const bool failed = info.isEmpty();
    if (failed)
        retryNotBefore_ = recordedAt + failureBackoff;
    else
        retryNotBefore_.reset();
    // Comes after the answer is kept, since resolve() runs the joined callers at once and a
    // question they ask next should find it.
    request->resolve(info);
    recordTiming(failed ? "mediaRemote.failure" : "mediaRemote.request", recordedAt - startedAt);
    co_return info;
}

QCoro::Task<MediaRemoteProvider::NowPlayingInfo> MediaRemoteProvider::performFetchNowPlayingInfo()
{
    if (!source_)
        co_return NowPlayingInfo{};
    // Not the source itself: a source that never answers would then keep itself alive.
    auto resolver = resolver_;
    auto alive = alive_;
    const std::optional<MediaPlayer> player = co_await source_->nowPlaying();
    if (!*alive || !player)
        co_return NowPlayingInfo{};
    NowPlayingInfo info = infoFor(*player, resolver);
    qCDebug(log::mediaRemote(), "now playing: %s (%s) rate %f", qUtf8Printable(info.bundleId.value_or(QStringLiteral("?"))),
            qUtf8Printable(player->busName), double(info.playbackRate.value_or(-1)));
    co_return info;
}

MediaRemoteProvider::NowPlayingInfo MediaRemoteProvider::infoFor(const MediaPlayer& player, const ApplicationResolver& resolver)
{
    NowPlayingInfo info;
    if (player.pid) {
        info.pid = *player.pid;
        if (resolver)
            info.bundleId = resolver(*player.pid);
    }
    // A sandboxed player reaches the bus through a proxy, whose pid is no application's.
    if (!info.bundleId)
        info.bundleId = player.desktopEntry;
    // Only a playing player's own rate counts, or 1.0 if it gives none: playing at 1.5 yields 1.5,
    // paused with a reported 1.0 yields 0, and no status leaves the rate absent.
    if (player.status == MediaPlayer::PlaybackStatus::playing)
        info.playbackRate = float(player.rate.value_or(1.0));
    else if (player.status)
        info.playbackRate = 0.0f;
    return info;
}

QCoro::Task<std::optional<QString>> MediaRemoteProvider::fetchNowPlayingBundleIdentifier()
{
    const NowPlayingInfo info = co_await fetchNowPlayingInfo();
    co_return info.bundleId;
}

bool MediaRemoteProvider::isKnownMediaApp(const QString& bundleId)
{
    return isBrowser(bundleId) || isAudioApp(bundleId) || isVideoApp(bundleId);
}

bool MediaRemoteProvider::isBrowser(const QString& bundleId) { return contains(kBrowsers, bundleId); }
bool MediaRemoteProvider::isAudioApp(const QString& bundleId) { return contains(kAudioApps, bundleId); }
bool MediaRemoteProvider::isVideoApp(const QString& bundleId) { return contains(kVideoApps, bundleId); }

MediaRemoteProvider& MediaRemoteProvider::shared()
{
    if (auto* provider = installedProvider())
        return *provider;
    static MediaRemoteProvider placeholder;
    return placeholder;
}

// Only the pointer is kept, so the provider must stay alive while it is installed; nullptr brings
// back the one without a source.
void MediaRemoteProvider::setShared(MediaRemoteProvider* provider) { installedProvider() = provider; }

} // namespace orvo
