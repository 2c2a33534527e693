// The now-playing provider's cache, request sharing and back-off, in virtual time.
#include "protection/MediaRemoteProvider.h"

#include "platform/PerformanceDiagnostics.h"
#include "support/FakeNowPlayingSource.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeNowPlayingSource;
using orvo::test::ManualScheduler;
using orvo::test::PendingValue;
using orvo::test::TaskResult;
using Info = MediaRemoteProvider::NowPlayingInfo;
using Status = MediaPlayer::PlaybackStatus;

namespace {

// An empty optional stands for something the player did not report, which differs from a value
// such as a rate of 0. Rate is empty unless given.
MediaPlayer player(std::optional<pid_t> pid, std::optional<QString> desktopEntry, std::optional<Status> status, std::optional<double> rate = {})
{
    MediaPlayer p;
    p.busName = QStringLiteral("org.mpris.MediaPlayer2.test");
    p.pid = pid;
    p.desktopEntry = std::move(desktopEntry);
    p.status = status;
    p.rate = rate;
    return p;
}

// Knows pid 100 alone. Another pid, such as 7, yields nothing, which sends the provider to the
// player's desktop entry instead.
std::optional<QString> resolve(pid_t pid)
{
    if (pid == 100)
        return QStringLiteral("org.videolan.VLC");
    return std::nullopt;
}

// Nothing hands the scheduler to the provider, yet the provider's cache and time limits follow its
// clock. As the first member it exists before the provider and outlives it.
class MediaRemoteProviderTest : public ::testing::Test {
protected:
    void SetUp() override { source->player = player(100, QStringLiteral("vlc"), Status::playing, 1.0); }

    // For requests that finish without waiting: a cache hit, a back-off or a source that answers
    // at once. If one is still open the expectation fails and an empty record comes back, so no
    // unfinished result is read.
    Info fetch()
    {
        TaskResult<Info> result(provider.fetchNowPlayingInfo());
        EXPECT_TRUE(result.isDone());
        return result.isDone() ? result.value() : Info{};
    }

    ManualScheduler scheduler;
    std::shared_ptr<FakeNowPlayingSource> source = std::make_shared<FakeNowPlayingSource>();
    MediaRemoteProvider provider{source, resolve};
};

TEST_F(MediaRemoteProviderTest, ConcurrentCallersShareOneRequest)
{
    auto& diagnostics = PerformanceDiagnostics::shared();
    diagnostics.setEnabled(true);
    // Holds the source's answer back until the test resolves it, which keeps the request open long
    // enough for others to join.
    source->pending = std::make_unique<PendingValue<std::optional<MediaPlayer>>>();
    TaskResult<Info> first(provider.fetchNowPlayingInfo());
    scheduler.advance(0.25);
    TaskResult<Info> second(provider.fetchNowPlayingInfo());
    TaskResult<Info> third(provider.fetchNowPlayingInfo());
    EXPECT_FALSE(first.isDone() || second.isDone() || third.isDone());
    source->pending->resolve(source->player);
    const auto snapshot = diagnostics.snapshot();
    // The diagnostics object is shared across tests, so it is switched off before the first
    // ASSERT, which could leave the test early. The snapshot has to be taken before that.
    diagnostics.setEnabled(false);

    ASSERT_TRUE(first.isDone() && second.isDone() && third.isDone());
    EXPECT_EQ(source->calls, 1);
    const Info expected{QStringLiteral("org.videolan.VLC"), 1.0f, 100};
    EXPECT_EQ(first.value(), expected);
    EXPECT_EQ(second.value(), expected);
    EXPECT_EQ(third.value(), expected);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->counters.at(QStringLiteral("mediaRemote.request")).count, 1);
    // The duration runs from the first caller's request to the answer, 0.25 s of virtual time. The
    // two later callers add no request of their own and are counted as coalesced.
    EXPECT_DOUBLE_EQ(snapshot->counters.at(QStringLiteral("mediaRemote.request")).maxDuration, 0.25);
    EXPECT_EQ(snapshot->counters.at(QStringLiteral("mediaRemote.coalesced")).count, 2);
}

TEST_F(MediaRemoteProviderTest, AnAnswerIsKeptForOnePointFiveSeconds)
{
    fetch();
    scheduler.advance(1.0);
    // The source changes without emitting playbackChanged, so the provider has no sign that its
    // kept answer is out of date.
    source->player->status = Status::paused;
    const Info cached{QStringLiteral("org.videolan.VLC"), 1.0f, 100};
    EXPECT_EQ(fetch(), cached) << "from the cache";
    // Read twice because handing the record out by moving from the cache would pass the first
    // check and leave an empty one for the second.
    EXPECT_EQ(fetch(), cached) << "a cache hit leaves the cached record whole";
    EXPECT_EQ(source->calls, 1);
    scheduler.advance(0.5); // 1.5 s old: asked again
    EXPECT_EQ(fetch().playbackRate, 0.0f);
    EXPECT_EQ(source->calls, 2);
}

// A change of playback the source tells of is not hidden by what was kept: not by the cache, not
// by the back-off, not by a request that was under way when it came.
TEST_F(MediaRemoteProviderTest, AChangeOfPlaybackDropsWhatWasKeptOrAsked)
{
    int told = 0;
    const Subscription counting = provider.playbackChanged.subscribe([&] { ++told; });
    fetch();
    source->player->status = Status::paused;
    source->playbackChanged.emit();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(fetch().playbackRate, 0.0f) << "the cached answer is dropped";

    source->player.reset();
    // Without this signal the paused answer fetched just before would still be served from the
    // cache, and the miss that starts the back-off would not happen.
    source->playbackChanged.emit();
    EXPECT_TRUE(fetch().isEmpty());
    source->player = player(100, std::nullopt, Status::playing);
    // The clock has not moved since the miss, so the full 15 s rest would still lie ahead; only
    // the signal lets this request through.
    source->playbackChanged.emit();
    EXPECT_EQ(fetch().playbackRate, 1.0f) << "the back-off is dropped";

    source->pending = std::make_unique<PendingValue<std::optional<MediaPlayer>>>();
    scheduler.advance(1.5);
    TaskResult<Info> before(provider.fetchNowPlayingInfo());
    source->playbackChanged.emit();
    source->pending.reset(); // answers the request that was under way with nothing
    source->player->status = Status::paused;
    ASSERT_TRUE(before.isDone());
    // The interrupted request ended with nothing. Had that counted as a miss, this fetch would be
    // refused by the back-off instead of reaching the source.
    EXPECT_EQ(fetch().playbackRate, 0.0f) << "the request from before the change left no answer and no back-off";
    // One for each emit above: pause, player gone, player back, and the change during the open
    // request.
    EXPECT_EQ(told, 4);
}

TEST_F(MediaRemoteProviderTest, AfterFindingNothingTheSourceRestsForFifteenSeconds)
{
    source->player.reset();
    EXPECT_TRUE(fetch().isEmpty());
    for (double t : {1.0, 10.0, 14.9}) {
        // Turns absolute times into steps of 1.0, 9.0 and 4.9 s. Calls refused during the rest
        // must not extend it: counted from the one at 14.9 s, the request at 15.0 s would still be
        // turned away.
        scheduler.advance(t - scheduler.now());
        EXPECT_TRUE(fetch().isEmpty());
    }
    EXPECT_EQ(source->calls, 1);
    source->player = player(100, std::nullopt, Status::playing);
    scheduler.advance(15.0 - scheduler.now());
    EXPECT_EQ(fetch().bundleId, QStringLiteral("org.videolan.VLC"));
    EXPECT_EQ(source->calls, 2);
    // A success ends the back-off: the next miss asks again.
    scheduler.advance(1.5);
    fetch();
    // Only 1.5 s after the second call: the cached answer has run out and no 15 s rest applies,
    // because that call found a player.
    EXPECT_EQ(source->calls, 3);
}

TEST_F(MediaRemoteProviderTest, ASourceThatNeverAnswersGivesNothingAfterOneSecond)
{
    source->pending = std::make_unique<PendingValue<std::optional<MediaPlayer>>>();
    TaskResult<Info> first(provider.fetchNowPlayingInfo());
    scheduler.advance(0.5);
    // Joins halfway through and is released at 1.0 s together with the first, after waiting just
    // 0.5 s. The limit belongs to the shared request, not to each caller.
    TaskResult<Info> joined(provider.fetchNowPlayingInfo());
    scheduler.advance(0.5);
    ASSERT_TRUE(first.isDone() && joined.isDone());
    EXPECT_TRUE(first.value().isEmpty());
    EXPECT_TRUE(joined.value().isEmpty());
    // At 6 s the 1.5 s cache time has passed but the 15 s rest has not, so an unchanged call count
    // shows that a timeout backs off like a miss.
    scheduler.advance(5);
    EXPECT_TRUE(fetch().isEmpty()) << "backing off";
    EXPECT_EQ(source->calls, 1);
}

TEST(MediaRemoteProviderInfoTest, APlayerBecomesARecord)
{
    struct Case {
        const char* what;
        MediaPlayer player;
        Info expected;
    };
    // A reported rate survives only while playing: 1.5 stays 1.5, but paused at 1.0 and stopped at
    // 2.0 both become 0. The pid is kept even when it resolves to no application, as with 7, and a
    // rate without a status is dropped.
    const std::vector<Case> cases = {
        {"application by pid", player(100, QStringLiteral("vlc"), Status::playing, 1.5), {QStringLiteral("org.videolan.VLC"), 1.5f, 100}},
        {"desktop entry when the pid is no application's", player(7, QStringLiteral("spotify"), Status::paused, 1.0), {QStringLiteral("spotify"), 0.0f, 7}},
        {"playing without a rate plays at 1", player(std::nullopt, QStringLiteral("mpv"), Status::playing), {QStringLiteral("mpv"), 1.0f, std::nullopt}},
        {"stopped", player(100, std::nullopt, Status::stopped, 2.0), {QStringLiteral("org.videolan.VLC"), 0.0f, 100}},
        {"unknown state has no rate", player(std::nullopt, std::nullopt, std::nullopt, 1.0), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaRemoteProvider::infoFor(c.player, resolve), c.expected) << c.what;
}

// Identifiers are compared as they are, without folding case or cutting suffixes:
// "com.apple.itunes" matches while "com.apple.iTunes" does not. Callers have to pass the exact
// form.
TEST(MediaRemoteProviderInfoTest, KnownMediaApplicationsAreMatchedExactly)
{
    EXPECT_TRUE(MediaRemoteProvider::isKnownMediaApp(QStringLiteral("com.apple.itunes")));
    EXPECT_FALSE(MediaRemoteProvider::isKnownMediaApp(QStringLiteral("com.apple.iTunes")));
    EXPECT_TRUE(MediaRemoteProvider::isBrowser(QStringLiteral("firefox")));
    EXPECT_TRUE(MediaRemoteProvider::isVideoApp(QStringLiteral("org.videolan.VLC")));
    EXPECT_FALSE(MediaRemoteProvider::isKnownMediaApp(QStringLiteral("vlc#2")));
}

TEST(MediaRemoteProviderInfoTest, WithoutASourceEveryRequestFindsNothing)
{
    ManualScheduler scheduler;
    MediaRemoteProvider provider;
    TaskResult<Info> result(provider.fetchNowPlayingInfo());
    // The clock is not advanced: with no source to ask, the request completes at once instead of
    // running into the one-second limit.
    ASSERT_TRUE(result.isDone());
    EXPECT_TRUE(result.value().isEmpty());
}

} // namespace
