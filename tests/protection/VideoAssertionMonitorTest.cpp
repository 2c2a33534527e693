// Power locks as playback evidence: classification and attribution on a scripted list, and the
// logind reader against a fake logind on a private bus.
#include "protection/VideoAssertionMonitor.h"

#include "platform/proc/LinuxProcessTable.h"
#include "platform/freedesktop/LogindInhibitorList.h"
#include "support/FakeDBusService.h"
#include "support/FakePowerInhibitorList.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"
#include "support/ProcFixture.h"
#include "support/TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusMetaType>

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeDBusService;
using orvo::test::FakePowerInhibitorList;
using orvo::test::LogCapture;
using orvo::test::ManualScheduler;
using orvo::test::ProcFixture;
using orvo::test::pumpEventsUntil;
using orvo::test::TaskResult;
using MediaState = VideoAssertionMonitor::MediaState;

// logind's inhibitor record as it travels: (what, who, why, mode, uid, pid).
struct WireInhibitor {
    QString what, who, why, mode;
    uint uid = 0;
    // Unsigned on the wire, whereas the tests' own pids are std::int32_t, so a sender can name a
    // pid that the signed type cannot hold.
    uint pid = 0;
};
// Lets QVariant carry the record. The macro has to stand at global scope, which is why the record
// and its two stream operators are outside the unnamed namespace below.
Q_DECLARE_METATYPE(WireInhibitor)

QDBusArgument& operator<<(QDBusArgument& a, const WireInhibitor& i)
{
    // The begin and end calls make the six fields one D-Bus structure, (ssssuu); without them they
    // would be written as six separate values. The order of streaming sets the signature, so it
    // must stay four strings and then uid and pid.
    a.beginStructure();
    a << i.what << i.who << i.why << i.mode << i.uid << i.pid;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, WireInhibitor& i)
{
    // qDBusRegisterMetaType needs this direction as well as the writing one. Fields are read in
    // exactly the order in which they are written above.
    a.beginStructure();
    a >> i.what >> i.who >> i.why >> i.mode >> i.uid >> i.pid;
    a.endStructure();
    return a;
}

namespace {

// One process tree, 500 → 501 → 502, and 900 outside it. A lock held by any of the first three
// belongs to the application; one held by 900 needs a match by name.
constexpr std::int32_t kAppPid = 500;
constexpr std::int32_t kChild = 501;
constexpr std::int32_t kGrandchild = 502;
constexpr std::int32_t kOther = 900;

// Builds a lock from the colon-separated form that logind uses: "sleep:idle" becomes the two kinds
// "sleep" and "idle". Mind the order of the texts: the reason comes before the holder's name in
// the parameters, but after it in the record.
PowerInhibitor lock(const char* what, std::int32_t pid, const char* why = "", const char* who = "", const char* mode = "block")
{
    return {QString::fromLatin1(what).split(QLatin1Char(':')), QString::fromLatin1(who), QString::fromLatin1(why), QString::fromLatin1(mode), 1000, pid};
}

class VideoAssertionMonitorTest : public ::testing::Test {
protected:
    // Runs after the members are constructed, so the process table already exists when these
    // entries are written and has to find them when it is asked.
    void SetUp() override
    {
        procs.write({.pid = kAppPid, .exe = std::nullopt});
        procs.write({.pid = kChild, .ppid = kAppPid, .exe = std::nullopt});
        procs.write({.pid = kGrandchild, .ppid = kChild, .exe = std::nullopt});
        procs.write({.pid = kOther, .exe = std::nullopt});
    }

    // Puts the locks into the scripted list and asks about kAppPid. The answer is expected at
    // once, with no events or clock to drive; an unfinished one fails the expectation and gives
    // idle, so that value() is not called on it.
    MediaState check(std::vector<PowerInhibitor> locks, std::optional<QString> bundleId = QStringLiteral("org.mozilla.firefox"))
    {
        list->list = std::move(locks);
        TaskResult<MediaState> result(monitor.checkMediaState(kAppPid, std::move(bundleId)));
        EXPECT_TRUE(result.isDone());
        return result.isDone() ? result.value() : MediaState::idle();
    }

    ProcFixture procs;
    LinuxProcessTable table{procs.root()};
    // Shared with the monitor, so a test can change the list after the monitor has been built.
    std::shared_ptr<FakePowerInhibitorList> list = std::make_shared<FakePowerInhibitorList>();
    // Declared last because it points to the table, which in turn reads below the root of procs.
    // Members are destroyed in reverse order, so the monitor goes before what it uses.
    VideoAssertionMonitor monitor{list, &table};
};

TEST_F(VideoAssertionMonitorTest, LocksAreClassifiedAndAttributed)
{
    struct Case {
        const char* what;
        std::vector<PowerInhibitor> locks;
        MediaState expected;
        // Last and with a default, so that only rows about identifiers need to name one. An
        // identifier can also be present but empty, which is a case of its own below.
        std::optional<QString> bundleId = QStringLiteral("org.mozilla.firefox");
    };
    const auto video = [](const char* reason) { return MediaState::playingVideo(QString::fromLatin1(reason)); };
    const auto audio = MediaState::playingAudio(QStringLiteral("System Sleep Prevention (Audio/Media)"));
    // An "idle" kind makes a lock a display lock whatever else it lists, and its reason is quoted
    // in the result, or "Unknown" without one. Matching by name ignores case and the part of the
    // identifier from '#' on: "org.mozilla.Firefox#work" finds "org.mozilla.firefox" in the reason
    // of a lock held by 900. The holder's name is considered only if the lock also gives a reason.
    const std::vector<Case> cases = {
        {"display lock without a reason", {lock("idle", kAppPid)}, video("Display Sleep Prevention (Unknown)")},
        {"display and sleep in one lock", {lock("sleep:idle", kAppPid, "Playing video")}, video("Display Sleep Prevention (Playing video)")},
        {"sleep lock with a video hint in capitals", {lock("sleep", kAppPid, "WebRTC call")}, video("System Sleep Prevention with Video hint (WebRTC call)")},
        {"sleep lock without a reason", {lock("sleep", kAppPid)}, audio},
        {"a delay lock holds nothing awake", {lock("sleep:idle", kAppPid, "", "", "delay")}, MediaState::idle()},
        {"other kinds are no playback", {lock("shutdown:handle-lid-switch", kAppPid)}, MediaState::idle()},
        {"held by a child", {lock("idle", kChild, "Video")}, video("Display Sleep Prevention (Video)")},
        {"held by a grandchild", {lock("idle", kGrandchild, "Video")}, video("Display Sleep Prevention (Video)")},
        {"another process", {lock("idle", kOther, "Video")}, MediaState::idle()},
        {"named by the base identifier of a variant", {lock("idle", kOther, "org.mozilla.firefox is playing")},
         video("Display Sleep Prevention (org.mozilla.firefox is playing)"), QStringLiteral("org.mozilla.Firefox#work")},
        {"the holder's name counts only beside a reason", {lock("idle", kOther, "", "org.mozilla.firefox")}, MediaState::idle()},
        {"the holder's name beside a reason", {lock("sleep", kOther, "media", "Org.Mozilla.Firefox")}, audio},
        {"an empty identifier matches by process only", {lock("idle", kOther, "anything")}, MediaState::idle(), QString()},
        {"video beats an earlier audio lock", {lock("sleep", kAppPid, "music"), lock("idle", kAppPid, "film")}, video("Display Sleep Prevention (film)")},
        {"the first audio lock gives the reason", {lock("sleep", kAppPid), lock("sleep", kChild, "call")}, audio},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.locks, c.bundleId), c.expected) << c.what;
}

TEST_F(VideoAssertionMonitorTest, AnUnreadableListIsIdle)
{
    list->list.reset();
    EXPECT_EQ(check({}), MediaState::idle());
    // Given neither a list nor a process table, and asked without an identifier, the monitor still
    // answers at once.
    VideoAssertionMonitor withoutList;
    TaskResult<MediaState> result(withoutList.checkMediaState(kAppPid, std::nullopt));
    ASSERT_TRUE(result.isDone());
    EXPECT_EQ(result.value(), MediaState::idle());
}

TEST_F(VideoAssertionMonitorTest, VideoPidsAreThoseHoldingADisplayLock)
{
    // The answer is not limited to one application. 500 counts for its "idle" lock and 501 drops
    // out with "sleep" alone. 900 holds two: the delay lock counts for nothing, but "sleep:idle"
    // in block mode brings it in, which leaves {500, 900}.
    list->list = std::vector<PowerInhibitor>{lock("idle", kAppPid), lock("sleep", kChild), lock("idle", kOther, "", "", "delay"), lock("sleep:idle", kOther)};
    TaskResult<std::set<std::int32_t>> result(monitor.getAllVideoPIDs());
    ASSERT_TRUE(result.isDone());
    EXPECT_EQ(result.value(), (std::set<std::int32_t>{kAppPid, kOther}));
}

class LogindInhibitorListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so without a bus no test goes
        // on to use one.
        ASSERT_TRUE(orvo::test::startPrivateSessionBus()) << "dbus-daemon is needed for this test";
        qDBusRegisterMetaType<WireInhibitor>();
        // The reply carries the list, whose signature a(ssssuu) is built from that of the record,
        // so both types need registering.
        qDBusRegisterMetaType<QList<WireInhibitor>>();
    }

    // Puts a fake under logind's well-known name whose ListInhibitors is answered by the given
    // function. The caller owns it and has to keep it for as long as calls should be answered.
    std::unique_ptr<FakeDBusService> startLogind(FakeDBusService::Method listInhibitors)
    {
        auto logind = std::make_unique<FakeDBusService>(QStringLiteral("org.freedesktop.login1"));
        EXPECT_TRUE(logind->isValid());
        logind->setMethod(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                          QStringLiteral("ListInhibitors"), std::move(listInhibitors));
        return logind;
    }

    // The reply travels over the bus, so events are pumped until it is there. A result of nullopt
    // can mean that the reader had no list or that it never finished; only the second also fails
    // the expectation.
    std::optional<std::vector<PowerInhibitor>> read(LogindInhibitorList& list)
    {
        TaskResult<std::optional<std::vector<PowerInhibitor>>> result(list.inhibitors());
        EXPECT_TRUE(pumpEventsUntil([&] { return result.isDone(); }));
        return result.isDone() ? result.value() : std::nullopt;
    }

    // No reader is handed this clock, yet advancing it is what ends the unanswered call in the
    // last test. Pumping events alone does not bring the time-out closer.
    ManualScheduler scheduler;
};

TEST_F(LogindInhibitorListTest, InhibitorsAreReadFromLogind)
{
    auto logind = startLogind([](const QDBusMessage&) {
        const QList<WireInhibitor> list = {{QStringLiteral("sleep:idle"), QStringLiteral("Firefox"), QStringLiteral("video-playing"), QStringLiteral("block"), 1000, 4242},
                                           {QStringLiteral("sleep"), QStringLiteral("NetworkManager"), QStringLiteral("disconnect"), QStringLiteral("delay"), 0, 0xFFFFFFFFu}};
        return FakeDBusService::Answer{{QVariant::fromValue(list)}, {}, {}};
    });
    LogindInhibitorList list(QDBusConnection::sessionBus());
    const auto inhibitors = read(list);
    ASSERT_TRUE(inhibitors);
    ASSERT_EQ(inhibitors->size(), 2u);
    EXPECT_EQ((*inhibitors)[0], (PowerInhibitor{{QStringLiteral("sleep"), QStringLiteral("idle")}, QStringLiteral("Firefox"),
                                               QStringLiteral("video-playing"), QStringLiteral("block"), 1000, 4242}));
    // 0xFFFFFFFF is 4,294,967,295, above the 2,147,483,647 that std::int32_t can hold; a plain
    // conversion would give -1. The record itself is kept, as the size of 2 shows.
    EXPECT_EQ((*inhibitors)[1].pid, 0) << "a pid out of range names no process";

    // The whole path from bus to verdict, with a reader of its own. The first lock matches by its
    // pid 4242, and its "idle" kind makes it video.
    VideoAssertionMonitor monitor(std::make_shared<LogindInhibitorList>(QDBusConnection::sessionBus()));
    TaskResult<MediaState> state(monitor.checkMediaState(4242, QStringLiteral("firefox")));
    ASSERT_TRUE(pumpEventsUntil([&] { return state.isDone(); }));
    EXPECT_EQ(state.value(), MediaState::playingVideo(QStringLiteral("Display Sleep Prevention (video-playing)")));
}

// logind tells of a blocking lock taken or released through BlockInhibited; delay locks hold
// nothing awake, and their DelayInhibited is not followed.
TEST_F(LogindInhibitorListTest, ABlockingLockTakenOrReleasedIsTold)
{
    // The list stays empty because only the notifications matter here, but the method has to
    // answer for the read below to work as a barrier.
    auto logind = startLogind([](const QDBusMessage&) { return FakeDBusService::Answer{{QVariant::fromValue(QList<WireInhibitor>{})}, {}, {}}; });
    LogindInhibitorList list(QDBusConnection::sessionBus());
    int told = 0;
    const Subscription counting = list.changed.subscribe([&] { ++told; });
    const QString path = QStringLiteral("/org/freedesktop/login1");
    const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
    logind->changeProperty(path, manager, QStringLiteral("DelayInhibited"), QStringLiteral("sleep"));
    read(list); // answered after the signal before it, so that signal has been seen
    EXPECT_EQ(told, 0);
    logind->changeProperty(path, manager, QStringLiteral("BlockInhibited"), QStringLiteral("idle"));
    EXPECT_TRUE(pumpEventsUntil([&] { return told == 1; }));
    logind->changeProperty(path, manager, QStringLiteral("BlockInhibited"), QString());
    EXPECT_TRUE(pumpEventsUntil([&] { return told == 2; }));
}

TEST_F(LogindInhibitorListTest, WithoutLogindNothingIsHeldAndThatIsLoggedOnce)
{
    LogCapture logs;
    LogindInhibitorList list(QDBusConnection::sessionBus());
    // Nothing owns logind's name yet, so the call fails. The second read fails in the same way
    // without adding a message.
    EXPECT_EQ(read(list), std::nullopt);
    EXPECT_EQ(read(list), std::nullopt);
    EXPECT_EQ(logs.messages(QStringLiteral("VideoAssertion")).size(), 1);

    // A reply of another shape is no list either.
    auto logind = startLogind([](const QDBusMessage&) { return FakeDBusService::Answer{{QStringLiteral("nonsense")}, {}, {}}; });
    // Still the same reader, so having logged once carries over: the count stays at 1 although
    // this failure has another cause.
    EXPECT_EQ(read(list), std::nullopt);
    EXPECT_EQ(logs.messages(QStringLiteral("VideoAssertion")).size(), 1);
}

TEST_F(LogindInhibitorListTest, ALogindThatNeverAnswersGivesNothingAfterTheTimeOut)
{
    auto logind = startLogind([](const QDBusMessage&) { return FakeDBusService::Answer{}; });
    logind->setSilent(true);
    LogindInhibitorList list(QDBusConnection::sessionBus());
    TaskResult<std::optional<std::vector<PowerInhibitor>>> result(list.inhibitors());
    // Waits until the request has reached the fake before the clock moves, so what is tested is a
    // missing reply and not a call that was never delivered.
    ASSERT_TRUE(pumpEventsUntil([&] { return logind->callCount(QStringLiteral("ListInhibitors")) == 1; }));
    EXPECT_FALSE(result.isDone());
    // Advancing by exactly the time-out is enough, and the result is there without pumping events
    // again.
    scheduler.advance(LogindInhibitorList::kReplyTimeout);
    ASSERT_TRUE(result.isDone());
    EXPECT_EQ(result.value(), std::nullopt);
}

} // namespace
