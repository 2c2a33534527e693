// The MPRIS watcher against fake players on a private session bus; time-outs run in virtual time.
#include "platform/freedesktop/MprisPlayerWatcher.h"

#include "support/FakeMprisPlayer.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <utility>

using namespace orvo;
using orvo::test::FakeDBusService;
using orvo::test::FakeMprisPlayer;
using orvo::test::ManualScheduler;
using orvo::test::pumpEventsUntil;
using orvo::test::TaskResult;
using Status = MediaPlayer::PlaybackStatus;

namespace {

// MPRIS players own a bus name with this prefix; the tests name a player by the part after it.
const QString kPrefix = QStringLiteral("org.mpris.MediaPlayer2.");

// Each test creates its fake players and a watcher of its own, then pumps events until the
// watcher's view matches what the players said. Bus traffic is real while time-outs wait for the
// manual scheduler, so a silent player costs no real waiting.
class MprisPlayerWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(orvo::test::startPrivateSessionBus()) << "dbus-daemon is needed for this test"; }

    // Returns once the first readings are settled, so players created beforehand are already
    // known. It does not move virtual time, so it does not suit a player that stays silent.
    std::unique_ptr<MprisPlayerWatcher> startWatcher()
    {
        auto watcher = std::make_unique<MprisPlayerWatcher>(QDBusConnection::sessionBus());
        EXPECT_TRUE(pumpEventsUntil([&] { return watcher->hasSettled(); }));
        return watcher;
    }

    // Returns a copy of the current state, so callers ask again inside their wait conditions to
    // see changes. The empty result means the player is not listed, which differs from a listed
    // player whose status is empty.
    static std::optional<MediaPlayer> player(const MprisPlayerWatcher& watcher, const QString& suffix)
    {
        for (const auto& p : watcher.players()) {
            if (p.busName == kPrefix + suffix)
                return p;
        }
        return std::nullopt;
    }

    // A wait that fails also gives an empty result. The recorded failure keeps that apart from the
    // valid answer that no player was chosen.
    std::optional<MediaPlayer> nowPlaying(MprisPlayerWatcher& watcher)
    {
        TaskResult<std::optional<MediaPlayer>> result(watcher.nowPlaying());
        EXPECT_TRUE(pumpEventsUntil([&] { return result.isDone(); }));
        return result.isDone() ? result.value() : std::nullopt;
    }

    // The bus name of the player chosen once the watcher has seen `done` hold.
    QString chosenWhen(MprisPlayerWatcher& watcher, const std::function<bool()>& done)
    {
        EXPECT_TRUE(pumpEventsUntil(done));
        const auto chosen = nowPlaying(watcher);
        // The prefix is cut off, so org.mpris.MediaPlayer2.video is compared as "video"; an empty
        // string stands for no choice.
        return chosen ? chosen->busName.mid(kPrefix.size()) : QString();
    }

    // Stands in for real time: the reply time-out passes when a test calls advance().
    ManualScheduler scheduler;
};

TEST_F(MprisPlayerWatcherTest, TheMostRecentlyChangedPlayingPlayerIsChosenElseTheMostRecentOne)
{
    // Copied into a map of its own so that metadata can be added to the paused state before the
    // player goes on the bus.
    auto mpris = QVariantMap(FakeMprisPlayer::paused());
    mpris.insert(QStringLiteral("Metadata"), FakeMprisPlayer::track(QStringLiteral("Song")));
    FakeMprisPlayer music(QStringLiteral("music"), mpris, FakeMprisPlayer::desktopEntry(QStringLiteral("org.gnome.Music")));
    // One entry is given with the .desktop ending and the other without. The watcher has to report
    // "vlc" here, with the ending taken off.
    FakeMprisPlayer video(QStringLiteral("video"), FakeMprisPlayer::playing(1.5), FakeMprisPlayer::desktopEntry(QStringLiteral("vlc.desktop")));
    ASSERT_TRUE(music.isValid() && video.isValid());
    auto watcher = startWatcher();

    const auto chosen = nowPlaying(*watcher);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->busName, kPrefix + QStringLiteral("video"));
    EXPECT_EQ(chosen->status, Status::playing);
    EXPECT_EQ(chosen->rate, 1.5);
    EXPECT_EQ(chosen->desktopEntry, QStringLiteral("vlc"));
    // The fake players run inside the test, so the process behind the bus name is the test itself.
    EXPECT_EQ(chosen->pid, ::getpid());
    const auto musicPlayer = player(*watcher, QStringLiteral("music"));
    ASSERT_TRUE(musicPlayer);
    EXPECT_EQ(musicPlayer->metadata.title, QStringLiteral("Song"));
    EXPECT_EQ(musicPlayer->metadata.trackId, QStringLiteral("/track/1"));

    // The paused player starts: now two play, and the one that changed last wins.
    music.setStatus(QStringLiteral("Playing"));
    // The condition waits for the watcher to see the change, since setStatus just announces it. A
    // choice made before that would still rest on the old state.
    EXPECT_EQ(chosenWhen(*watcher, [&] { return player(*watcher, QStringLiteral("music"))->status == Status::playing; }),
              QStringLiteral("music"));
    // It pauses: the other one still plays.
    music.setStatus(QStringLiteral("Paused"));
    EXPECT_EQ(chosenWhen(*watcher, [&] { return player(*watcher, QStringLiteral("music"))->status == Status::paused; }),
              QStringLiteral("video"));
    // Nobody plays: the most recently changed one.
    video.setStatus(QStringLiteral("Stopped"));
    // Video changed last, so it beats music, which had paused earlier. With no one playing,
    // stopped ranks no lower than paused.
    EXPECT_EQ(chosenWhen(*watcher, [&] { return player(*watcher, QStringLiteral("video"))->status == Status::stopped; }),
              QStringLiteral("video"));
    // A new track is a change too.
    music.set(QStringLiteral("Metadata"), FakeMprisPlayer::track(QStringLiteral("Next")));
    EXPECT_EQ(chosenWhen(*watcher, [&] { return player(*watcher, QStringLiteral("music"))->metadata.title == QStringLiteral("Next"); }),
              QStringLiteral("music"));
}

TEST_F(MprisPlayerWatcherTest, PlayersThatComeAndGoAreFollowed)
{
    auto watcher = startWatcher();
    EXPECT_EQ(nowPlaying(*watcher), std::nullopt);
    int playbackChanges = 0;
    // Counts how often playback is reported as changed. The counter is declared before the
    // subscription, so it outlives the callback that writes to it.
    const Subscription counting = watcher->playbackChanged.subscribe([&] { ++playbackChanges; });

    auto late = std::make_unique<FakeMprisPlayer>(QStringLiteral("late"), FakeMprisPlayer::playing());
    // Being listed is not enough, as a new player appears before its answers are in; settling
    // means its first reading is over.
    ASSERT_TRUE(pumpEventsUntil([&] { return player(*watcher, QStringLiteral("late")).has_value() && watcher->hasSettled(); }));
    const auto chosen = nowPlaying(*watcher);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->busName, kPrefix + QStringLiteral("late"));
    // The arrival counts once, although several properties were read for it.
    EXPECT_EQ(playbackChanges, 1);

    // A new title is no change of playback; a pause is, and so is the player's going.
    late->set(QStringLiteral("Metadata"), FakeMprisPlayer::track(QStringLiteral("Next")));
    late->setStatus(QStringLiteral("Paused"));
    // Signals from one sender arrive in order, so once the pause is seen the new title has been
    // handled too. A count of 2 therefore shows that the title added nothing.
    ASSERT_TRUE(pumpEventsUntil([&] { return player(*watcher, QStringLiteral("late"))->status == Status::paused; }));
    EXPECT_EQ(player(*watcher, QStringLiteral("late"))->metadata.title, QStringLiteral("Next"));
    EXPECT_EQ(playbackChanges, 2);
    late.reset();
    // The player's going is noticed through the bus, and the listed player disappears with its
    // state rather than staying on as stopped.
    ASSERT_TRUE(pumpEventsUntil([&] { return watcher->players().empty(); }));
    EXPECT_EQ(nowPlaying(*watcher), std::nullopt);
    EXPECT_EQ(playbackChanges, 3);
}

// A player that starts while the watcher runs answers the first reading with its old state and
// announces its new one right after, before its other answers are out. That announcement is the
// newer word: it must stand, whether it comes before the watch is in place or before the reading's
// other answers.
TEST_F(MprisPlayerWatcherTest, AChangeRightAfterTheFirstAnswerIsKept)
{
    auto watcher = startWatcher();
    FakeMprisPlayer racer(QStringLiteral("racer"), FakeMprisPlayer::paused(), FakeMprisPlayer::desktopEntry(QStringLiteral("mpv")));
    bool started = false;
    // The hook runs after an answer has been sent. std::exchange returns the old value, so the
    // first GetAll triggers the change and later ones do not.
    racer.service().setAfterAnswer([&](const QDBusMessage& call) {
        if (call.member() == QLatin1String("GetAll") && !std::exchange(started, true))
            racer.setStatus(QStringLiteral("Playing"));
    });
    ASSERT_TRUE(pumpEventsUntil([&] { return player(*watcher, QStringLiteral("racer")).has_value() && watcher->hasSettled(); }));
    // Guards the test itself: had the hook not run, the checks below would not be about a change
    // that overtakes a reading.
    ASSERT_TRUE(started);
    const auto chosen = nowPlaying(*watcher);
    ASSERT_TRUE(chosen);
    // The reading's answer said paused and the announcement said playing. Letting the older answer
    // win would leave the player paused until its next change.
    EXPECT_EQ(chosen->status, Status::playing);
    EXPECT_EQ(chosen->desktopEntry, QStringLiteral("mpv"));
}

// A player too slow for the time-out counts once it answers. An answer that was on its way while
// the player announced a change may hold the state from before it: one more reading settles it.
TEST_F(MprisPlayerWatcherTest, LateAnswersCountAndAnAnswerOvertakenByAChangeIsReadAgain)
{
    auto watcher = startWatcher();
    FakeMprisPlayer slow(QStringLiteral("slow"), FakeMprisPlayer::paused());
    FakeDBusService& service = slow.service();
    // Calls made from here on are counted but not answered until releaseHeld.
    service.setHeld(true);
    const auto readings = [&] { return service.callCount(QStringLiteral("GetAll")); };
    const auto status = [&] { return player(*watcher, QStringLiteral("slow"))->status; };
    // The first reading is out in full, one GetAll and one Get, before time moves on. Advancing
    // earlier would not test the time-out of these calls.
    ASSERT_TRUE(pumpEventsUntil([&] { return readings() == 1 && service.callCount(QStringLiteral("Get")) == 1; }));
    scheduler.advance(MprisPlayerWatcher::kReplyTimeout);
    ASSERT_TRUE(pumpEventsUntil([&] { return watcher->hasSettled(); }));
    // The player stays listed with an empty status, so the time-out settles the watcher without
    // inventing a state.
    EXPECT_EQ(status(), std::nullopt) << "no evidence while it has not answered";
    service.releaseHeld();
    ASSERT_TRUE(pumpEventsUntil([&] { return status() == Status::paused; })) << "its late answer counts";

    // A seek is read again; that answer ("Paused") is held while the player starts and says so.
    service.setHeld(true);
    slow.seek();
    ASSERT_TRUE(pumpEventsUntil([&] { return readings() == 2; })) << "a seek is read again";
    // The announcement passes the held answer, which was made while the player was still paused
    // and is now out of date.
    slow.setStatus(QStringLiteral("Playing"));
    ASSERT_TRUE(pumpEventsUntil([&] { return status() == Status::playing; }));
    service.releaseHeld();
    // Counts so far: one reading at the start, one for the seek, and a third because a change came
    // in between.
    ASSERT_TRUE(pumpEventsUntil([&] { return readings() == 3; })) << "the overtaken answer is checked with another reading";
    EXPECT_TRUE(pumpEventsUntil([&] { return status() == Status::playing; }));

    // A change of state that is not announced shows at the next seek.
    slow.setStatusQuietly(QStringLiteral("Paused"));
    // The quiet change sends no signal, so the status can turn to paused here just because the
    // seek makes the watcher read again.
    slow.seek();
    EXPECT_TRUE(pumpEventsUntil([&] { return status() == Status::paused; }));
}

TEST_F(MprisPlayerWatcherTest, APlayerThatNeverAnswersCountsAsNoEvidenceAfterTheTimeOut)
{
    // Its state says playing, but it does not answer, so the watcher has no way to learn that.
    FakeMprisPlayer hung(QStringLiteral("hung"), FakeMprisPlayer::playing(), {}, /*silent*/ true);
    FakeMprisPlayer good(QStringLiteral("good"), FakeMprisPlayer::paused());
    // startWatcher is not used because it waits until the watcher has settled, and the silent
    // player prevents that until virtual time moves.
    auto watcher = std::make_unique<MprisPlayerWatcher>(QDBusConnection::sessionBus());
    ASSERT_TRUE(pumpEventsUntil([&] {
        const auto p = player(*watcher, QStringLiteral("good"));
        // The good player has already answered and the other one is listed, so the silent player
        // is all that can hold up the answer below.
        return p && p->status && player(*watcher, QStringLiteral("hung")).has_value();
    }));

    TaskResult<std::optional<MediaPlayer>> result(watcher->nowPlaying());
    QCoreApplication::processEvents();
    // One round of events gives a hasty answer the chance to show up.
    EXPECT_FALSE(result.isDone()) << "waits while a first reading is out";
    scheduler.advance(MprisPlayerWatcher::kReplyTimeout);
    ASSERT_TRUE(pumpEventsUntil([&] { return result.isDone(); }));
    ASSERT_TRUE(result.value());
    // The paused player wins: a listed player without a known status does not compete, whatever it
    // is really doing.
    EXPECT_EQ(result.value()->busName, kPrefix + QStringLiteral("good"));
    EXPECT_TRUE(watcher->hasSettled());
    EXPECT_EQ(player(*watcher, QStringLiteral("hung"))->status, std::nullopt);

    // Once settled, nothing waits for the silent player again.
    TaskResult<std::optional<MediaPlayer>> again(watcher->nowPlaying());
    // Checked without pumping events: the task has to be finished as soon as it is made.
    EXPECT_TRUE(again.isDone());
}

TEST_F(MprisPlayerWatcherTest, MalformedValuesAreIgnoredOneByOne)
{
    // One good value among three of the wrong type: a number for the title, a text for the length
    // and a map for the track id. Dropping the whole map for one bad entry would lose the URL too.
    QVariantMap badMetadata{{QStringLiteral("xesam:title"), 42},
                            {QStringLiteral("xesam:url"), QStringLiteral("file:///song.ogg")},
                            {QStringLiteral("mpris:length"), QStringLiteral("long")},
                            {QStringLiteral("mpris:trackid"), QVariantMap{{QStringLiteral("x"), 1}}}};
    // The status is good while the rate is a text and the desktop entry is a path rather than a
    // plain name, so this player stays usable with both of those left empty.
    FakeMprisPlayer odd(QStringLiteral("odd"),
                        {{QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")},
                         {QStringLiteral("Rate"), QStringLiteral("fast")},
                         {QStringLiteral("Metadata"), badMetadata}},
                        {{QStringLiteral("DesktopEntry"), QStringLiteral("../../bin/evil")}});
    // These values are wrong in other ways: an unknown word for the status, a negative rate of the
    // right type, metadata that is no map and a number as desktop entry.
    FakeMprisPlayer garbage(QStringLiteral("garbage"),
                            {{QStringLiteral("PlaybackStatus"), QStringLiteral("Dancing")},
                             {QStringLiteral("Rate"), -2.0},
                             {QStringLiteral("Metadata"), QStringLiteral("not a map")}},
                            {{QStringLiteral("DesktopEntry"), 7}});
    auto watcher = startWatcher();

    const auto oddPlayer = player(*watcher, QStringLiteral("odd"));
    ASSERT_TRUE(oddPlayer);
    EXPECT_EQ(oddPlayer->status, Status::playing);
    EXPECT_EQ(oddPlayer->rate, std::nullopt);
    EXPECT_EQ(oddPlayer->desktopEntry, std::nullopt);
    // The third field is the URL; the other three are empty, so each bad entry was dropped on its
    // own.
    EXPECT_EQ(oddPlayer->metadata, (MediaPlayer::Metadata{std::nullopt, std::nullopt, QStringLiteral("file:///song.ogg"), std::nullopt}));

    const auto garbagePlayer = player(*watcher, QStringLiteral("garbage"));
    ASSERT_TRUE(garbagePlayer);
    EXPECT_EQ(garbagePlayer->status, std::nullopt);
    EXPECT_EQ(garbagePlayer->rate, std::nullopt);
    EXPECT_EQ(garbagePlayer->metadata, MediaPlayer::Metadata{});
    const auto chosen = nowPlaying(*watcher);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->busName, kPrefix + QStringLiteral("odd")) << "a player without a known state is never chosen";

    // A malformed change keeps what was known; a good one after it still counts.
    odd.set(QStringLiteral("Metadata"), 3);
    odd.set(QStringLiteral("PlaybackStatus"), 5);
    odd.set(QStringLiteral("Rate"), 2.0);
    // The good rate was sent last, so once it shows, the two malformed changes before it have been
    // handled. Checking the old status earlier could pass before they arrived.
    ASSERT_TRUE(pumpEventsUntil([&] { return player(*watcher, QStringLiteral("odd"))->rate == 2.0; }));
    EXPECT_EQ(player(*watcher, QStringLiteral("odd"))->status, Status::playing);
    EXPECT_EQ(player(*watcher, QStringLiteral("odd"))->metadata.url, QStringLiteral("file:///song.ogg"));
}

// The choice is a static function of the list alone, so this needs neither bus nor fixture and can
// set the order of changes directly.
TEST(MprisPlayerChoiceTest, PlayersWithoutAStateAreNeverChosen)
{
    // A higher order means a more recent change. The watcher counts these itself; here they are
    // set by hand to put status and recency at odds.
    auto make = [](const char* name, std::optional<Status> status, std::uint64_t order) {
        MediaPlayer p;
        p.busName = QString::fromLatin1(name);
        p.status = status;
        p.changeOrder = order;
        return p;
    };
    struct Case {
        const char* what;
        std::vector<MediaPlayer> players;
        QString expected;
    };
    // In the last case c has the highest order, 7, but no status, so b with 2 beats a with 1. In
    // the third, a plays with order 1 and beats b, paused with 5.
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"only unknown", {make("a", std::nullopt, 9)}, {}},
        {"playing beats a newer pause", {make("a", Status::playing, 1), make("b", Status::paused, 5)}, QStringLiteral("a")},
        {"newest of two playing", {make("a", Status::playing, 3), make("b", Status::playing, 2)}, QStringLiteral("a")},
        {"newest when none plays", {make("a", Status::stopped, 1), make("b", Status::paused, 2), make("c", std::nullopt, 7)}, QStringLiteral("b")},
    };
    for (const auto& c : cases) {
        const auto chosen = MprisPlayerWatcher::choose(c.players);
        // No choice is turned into an empty name, which equals the empty expectation of the first
        // two cases.
        EXPECT_EQ(chosen ? chosen->busName : QString(), c.expected) << c.what;
    }
}

} // namespace
