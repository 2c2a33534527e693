/*
 * Tells from the power locks whether an application is showing video, playing audio or doing
 * neither. checkMediaState() awaits a fresh list, classifies each lock and asks belongsTo() only
 * about those that are not idle, so the walk up the process tree is spared for the rest.
 * getAllVideoPIDs() reads the same list without asking whose the locks are. The shared instance is
 * a plain pointer that setShared() replaces without taking ownership.
 */
#include "protection/VideoAssertionMonitor.h"

#include "platform/ProcessTable.h"
#include "processes/ProcessAncestry.h"

#include <array>

namespace orvo {

namespace {

const QString kIdle = QStringLiteral("idle");
const QString kSleep = QStringLiteral("sleep");
const QString kBlock = QStringLiteral("block");

// Returned by reference so that setShared() can assign through it; null means that no monitor is
// installed.
VideoAssertionMonitor*& installed()
{
    static VideoAssertionMonitor* monitor = nullptr;
    return monitor;
}

bool hintsAtVideo(const QString& reason)
{
    static const std::array kHints = {QStringLiteral("video"), QStringLiteral("movie"), QStringLiteral("webrtc"),
                                      QStringLiteral("meeting"), QStringLiteral("conference")};
    const QString lower = reason.toLower();
    for (const auto& hint : kHints) {
        if (lower.contains(hint))
            return true;
    }
    return false;
}

} // namespace

// The shared ancestry is not owned here, so its pointer gets a deleter that does nothing.
VideoAssertionMonitor::VideoAssertionMonitor(std::shared_ptr<PowerInhibitorList> list, const ProcessTable* table)
    : list_(std::move(list))
    , ancestry_(table ? std::make_shared<ProcessAncestry>(table)
                      : std::shared_ptr<ProcessAncestry>(&ProcessAncestry::shared(), [](ProcessAncestry*) {}))
{
}

VideoAssertionMonitor::MediaState VideoAssertionMonitor::classifyInhibitor(const PowerInhibitor& inhibitor)
{
    if (inhibitor.mode != kBlock)
        return MediaState::idle();
    // Asked before sleep: a lock that holds both counts as video, whatever its reason says.
    if (inhibitor.holds(kIdle)) {
        const QString name = inhibitor.why.isEmpty() ? QStringLiteral("Unknown") : inhibitor.why;
        return MediaState::playingVideo(QStringLiteral("Display Sleep Prevention (") + name + QLatin1Char(')'));
    }
    if (inhibitor.holds(kSleep)) {
        if (hintsAtVideo(inhibitor.why))
            return MediaState::playingVideo(QStringLiteral("System Sleep Prevention with Video hint (") + inhibitor.why + QLatin1Char(')'));
        return MediaState::playingAudio(QStringLiteral("System Sleep Prevention (Audio/Media)"));
    }
    return MediaState::idle();
}

bool VideoAssertionMonitor::belongsTo(const PowerInhibitor& inhibitor, std::int32_t pid, const QString& bundleKey) const
{
    // Without the test for a positive pid, an unknown application (0) would match a lock whose
    // process is 0 as well.
    if (pid > 0 && inhibitor.pid == pid)
        return true;
    if (pid > 0 && inhibitor.pid > 0 && ancestry_->isWithin(inhibitor.pid, {pid}))
        return true;
    // Every string contains the empty string, so an empty key would match any lock that gives a
    // reason.
    if (bundleKey.isEmpty() || inhibitor.why.isEmpty())
        return false;
    return inhibitor.why.toLower().contains(bundleKey) || (!inhibitor.who.isEmpty() && inhibitor.who.toLower().contains(bundleKey));
}

QCoro::Task<VideoAssertionMonitor::MediaState> VideoAssertionMonitor::checkMediaState(std::int32_t pid, std::optional<QString> bundleId)
{
    if (!list_)
        co_return MediaState::idle();
    // This copy keeps the list alive while the coroutine is suspended. The monitor itself must
    // outlive the call too, as belongsTo() is used after the wait.
    auto list = list_;
    const auto inhibitors = co_await list->inhibitors();
    if (!inhibitors)
        co_return MediaState::idle();

    // A variant's identifier is its base followed by "#" and a suffix.
    const QString bundleKey = bundleId ? bundleId->section(QLatin1Char('#'), 0, 0).toLower() : QString();
    std::optional<MediaState> audio;
    for (const auto& inhibitor : *inhibitors) {
        MediaState state = classifyInhibitor(inhibitor);
        if (state.isIdle() || !belongsTo(inhibitor, pid, bundleKey))
            continue;
        if (state.kind == MediaState::Kind::playingVideo)
            co_return state;
        // The first audio lock is only remembered, because a later lock may still be video: a
        // sleep lock followed by an idle lock of the same process gives video.
        if (!audio)
            audio = std::move(state);
    }
    co_return audio.value_or(MediaState::idle());
}

QCoro::Task<std::set<std::int32_t>> VideoAssertionMonitor::getAllVideoPIDs()
{
    std::set<std::int32_t> pids;
    if (!list_)
        co_return pids;
    auto list = list_;
    const auto inhibitors = co_await list->inhibitors();
    if (!inhibitors)
        co_return pids;
    for (const auto& inhibitor : *inhibitors) {
        // A sleep lock whose reason hints at video is not counted here, unlike in
        // checkMediaState(). The set merges several locks of one process.
        if (inhibitor.mode == kBlock && inhibitor.holds(kIdle) && inhibitor.pid > 0)
            pids.insert(inhibitor.pid);
    }
    co_return pids;
}

VideoAssertionMonitor& VideoAssertionMonitor::shared()
{
    if (auto* monitor = installed())
        return *monitor;
    // A reference kept from before setShared() still points to this placeholder, so ask shared()
    // anew each time.
    static VideoAssertionMonitor placeholder;
    return placeholder;
}

void VideoAssertionMonitor::setShared(VideoAssertionMonitor* monitor) { installed() = monitor; }

} // namespace orvo
