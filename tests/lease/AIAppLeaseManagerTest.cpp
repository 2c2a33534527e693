// The lease manager in virtual time: grants, statuses, the close-check cycle, one-shot decisions,
// pruning and the history events.

#include "lease/AIAppLeaseManager.h"
#include "lease/AIAppLeasePolicy.h"
#include "platform/StringTables.h"
#include "support/ManualScheduler.h"
#include "support/StringBundleFixture.h"
#include "vocabulary/AppInfo.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace orvo;
using namespace orvo::test;

namespace {

using Code = AIAppLeaseResponseCode;
using Status = AIAppLeaseManager::LeaseStatus;
using Outcome = AutoQuitLeasePreflightOutcome;
using Event = ActivityHistoryEvent;

// Drives the lease manager with a hand-moved clock and checks its answers at exact moments. The
// manager reads its time from the scheduler, so a lease passes from active through grace to
// expired only as a test advances that clock. Begin, renew and end change the stored lease. A
// preflight turns its state into an outcome and, on an expired lease not yet checked, issues a
// close check that the holder may answer. History events are delivered through the scheduler, so a
// test runs the pending work before it counts them.
const QString kApp = QStringLiteral("com.example.Editor");
const QString kOther = QStringLiteral("com.example.Mail");
const QString kA = QStringLiteral("agent-a");
const QString kB = QStringLiteral("agent-b");

class AIAppLeaseManagerTest : public StringBundleFixture {
protected:
    // Declared before the manager, whose clock callback reads it: members are destroyed in reverse
    // order, so the scheduler outlives the manager.
    ManualScheduler scheduler;
    AIAppLeaseManager manager{[this] { return scheduler.wallNow(); }};
    std::vector<Event> events;

    void SetUp() override
    {
        StringBundleFixture::SetUp();
        manager.setActivityHistoryRecorder([this](const Event& e) { events.push_back(e); });
    }

    // The virtual time at the moment of the call, not the time the test began. After an advance it
    // has moved too, so expected times are written relative to now.
    Date start() const { return scheduler.wallNow(); }
    // Needs a stored lease for the application: the optional is dereferenced unchecked, so do not
    // call it after an end, an allow or pruning.
    Status statusOf(const QString& app) { return manager.snapshot(app)->status; }

    // An expired lease of kA on kApp, with the clock at its grace end.
    void expireLease()
    {
        // A 60 s lease and 60 s of grace make the 120 s below. A failed ASSERT leaves only this
        // helper; the calling test runs on.
        ASSERT_EQ(manager.beginLease(kApp, kA, 60).code, Code::accepted);
        scheduler.advance(120);
        ASSERT_EQ(statusOf(kApp), Status::expired);
    }

    // Call it only on an expired lease that has had no check yet. The preflight has a lasting
    // effect: it marks the lease as checked and starts the wait for a reply. On any other outcome
    // the EXPECT reports the failure and an empty request is returned, because a function with a
    // return value cannot use ASSERT.
    AIAppCloseCheckRequest issueCheck()
    {
        const Outcome outcome = manager.decidePreflight(kApp);
        EXPECT_EQ(outcome.kind(), Outcome::Case::issueCloseCheck);
        return outcome.closeCheckRequest().value_or(AIAppCloseCheckRequest{});
    }
};

// The lease end is spelled by hand for speed; it must read as Qt's ISO form of the same second,
// rounded down, on both sides of the epoch, across leap days, century rules and the last year.
TEST(AIAppLeaseManagerDates, LeaseEndReadsAsQtsUtcIsoFormOfTheWholeSecond)
{
    // 2100 is no leap year, so 4107456000 and 4107542400, one day (86400 s) apart, must read as 28
    // February and 1 March. The last two values fall just outside the years 1 to 9999, where
    // whatever Qt returns is the expected text.
    const double seconds[] = {0, 0.999, -0.5, -1, -86400, 59, 86399, 951782400 /* 2000-02-29 */, 951868799.5,
                              4107542400 /* 2100-03-01 */, 4107456000 /* 2100-02-28 */, 1709164800 /* 2024-02-29 */,
                              1772352990, 1798761599, -2208988800 /* 1900-01-01 */, -62135596800 /* 0001-01-01 */,
                              253402300799 /* 9999-12-31T23:59:59 */, 253402300800 /* year 10000 */, -62135596801};
    for (double s : seconds) {
        // The cast alone would cut towards zero: -0.5 would become 0 and read as the first second
        // of 1970. With floor it becomes -1, which is 1969-12-31T23:59:59Z.
        const auto whole = qint64(std::floor(s));
        EXPECT_EQ(AIAppLeaseManager::internetDateTime(Date::fromUnixSeconds(s)),
                  QDateTime::fromSecsSinceEpoch(whole, Qt::UTC).toString(Qt::ISODate))
            << qint64(s);
    }
    // A literal pins the text without relying on Qt for the expected value. The 0.7 s is dropped,
    // not rounded up to 08:16:31.
    EXPECT_EQ(AIAppLeaseManager::internetDateTime(Date::fromUnixSeconds(1772352990.7)), QStringLiteral("2026-03-01T08:16:30Z"));
}

TEST_F(AIAppLeaseManagerTest, GrantsTheRequestedLengthWithinOneMinuteAndHalfAnHour)
{
    // Pairs of requested and granted seconds. 0 and -5 rise to 60 and 100000 falls to 1800, while
    // 61 and 1799 show that a length inside the range is not rounded to whole minutes.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {0, 60}, {-5, 60}, {60, 60}, {61, 61}, {1799, 1799}, {1800, 1800}, {100000, 1800}};
    for (const auto& [requested, granted] : cases) {
        // A key of its own for each length makes every begin a first one, so no earlier lease can
        // influence the result.
        const QString app = QStringLiteral("com.example.L%1").arg(requested);
        const AIAppLeaseResponse response = manager.beginLease(app, kA, requested);
        EXPECT_EQ(response, (AIAppLeaseResponse{{}, Code::accepted, granted})) << requested;
        const auto snapshot = manager.snapshot(app);
        ASSERT_TRUE(snapshot);
        // Both ends count from the granted length: a request for 0 s ends its lease at 60 s and
        // its grace at 120 s.
        EXPECT_EQ(snapshot->leaseExpiresAt, start().addingSeconds(double(granted)));
        EXPECT_EQ(snapshot->graceExpiresAt, start().addingSeconds(double(granted + 60)));
        EXPECT_EQ(snapshot->lastHeartbeatAt, start());
        EXPECT_EQ(snapshot->effectiveLeaseSeconds, granted);
        EXPECT_FALSE(snapshot->lastCloseCheckAt);
    }
}

TEST_F(AIAppLeaseManagerTest, StatusTurnsGraceAtTheLeaseEndAndExpiredAtTheGraceEnd)
{
    // The lease ends at 100 s and its grace at 160 s. The clock stops at 99.999, 100, 159.999 and
    // 160 s, which shows that each boundary instant already belongs to the later status.
    manager.beginLease(kApp, kA, 100);
    scheduler.advance(99.999);
    EXPECT_EQ(statusOf(kApp), Status::active);
    scheduler.advance(0.001);
    EXPECT_EQ(statusOf(kApp), Status::grace);
    // Grace protects as fully as an active lease: the preflight gives the same outcome and issues
    // no check yet.
    EXPECT_EQ(manager.decidePreflight(kApp), Outcome::blockActiveLease());
    scheduler.advance(59.999);
    EXPECT_EQ(statusOf(kApp), Status::grace);
    scheduler.advance(0.001);
    EXPECT_EQ(statusOf(kApp), Status::expired);
}

TEST_F(AIAppLeaseManagerTest, AnotherHolderMayBeginOnlyOnceTheLeaseNoLongerProtects)
{
    manager.beginLease(kApp, kA, 60);
    // One second before the grace ends at 120 s, so the other holder is still refused. The advance
    // by 2 below passes that end.
    scheduler.advance(119);
    EXPECT_EQ(manager.beginLease(kApp, kB, 60), (AIAppLeaseResponse{{}, Code::leaseConflict, std::nullopt}));
    EXPECT_EQ(manager.snapshot(kApp)->holderId, kA);
    scheduler.advance(2);
    EXPECT_EQ(manager.beginLease(kApp, kB, 60).code, Code::accepted);
    EXPECT_EQ(manager.snapshot(kApp)->holderId, kB);
    EXPECT_EQ(statusOf(kApp), Status::active);
}

TEST_F(AIAppLeaseManagerTest, ABeginByTheHolderStartsAFreshLeaseThatMayBeCheckedAgain)
{
    expireLease();
    issueCheck();
    ASSERT_TRUE(manager.snapshot(kApp)->lastCloseCheckAt);
    EXPECT_EQ(manager.beginLease(kApp, kA, 300), (AIAppLeaseResponse{{}, Code::accepted, 300}));
    EXPECT_FALSE(manager.snapshot(kApp)->lastCloseCheckAt);
    // 300 s of lease and 60 s of grace end exactly here. A new check is issued because the begin
    // cleared lastCloseCheckAt; a renewal keeps it, and the quit would then proceed.
    scheduler.advance(360);
    EXPECT_EQ(manager.decidePreflight(kApp).kind(), Outcome::Case::issueCloseCheck);
    scheduler.runPending();
    // Two starts and no end: replacing one's own lease does not record the old one as ended.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].action, Event::Action::aiLeaseStarted);
    EXPECT_EQ(events[1].action, Event::Action::aiLeaseStarted);
}

TEST_F(AIAppLeaseManagerTest, RenewalKeepsTheHolderAndTheLastCheckAndBeginsAMissingLease)
{
    EXPECT_EQ(manager.renewLease(kApp, kA, 90), (AIAppLeaseResponse{{}, Code::accepted, 90}));
    scheduler.runPending();
    ASSERT_EQ(events.size(), 1u) << "a renewal without a lease begins one";
    EXPECT_EQ(events[0].action, Event::Action::aiLeaseStarted);

    // 90 s of lease plus 60 s of grace, so the lease has just expired.
    scheduler.advance(150);
    ASSERT_EQ(statusOf(kApp), Status::expired);
    // From here another holder could begin a lease, but it cannot renew this one: renewal compares
    // the holder for as long as the record exists, whatever its status.
    issueCheck();
    // An expired record that is not yet pruned is still the holder's.
    EXPECT_EQ(manager.renewLease(kApp, kB, 90), (AIAppLeaseResponse{{}, Code::holderMismatch, std::nullopt}));
    // One second sets the two times apart: the renewal moves lastHeartbeatAt to now, while
    // lastCloseCheckAt stays one second back.
    scheduler.advance(1);
    EXPECT_EQ(manager.renewLease(kApp, kA, 90), (AIAppLeaseResponse{{}, Code::accepted, 90}));
    const auto snapshot = *manager.snapshot(kApp);
    EXPECT_EQ(snapshot.status, Status::active);
    EXPECT_EQ(snapshot.lastHeartbeatAt, start());
    EXPECT_EQ(snapshot.lastCloseCheckAt, start().addingSeconds(-1));
    scheduler.runPending();
    EXPECT_EQ(events.size(), 1u) << "renewals record nothing";
    // Renewed after a check: when it runs out again, the quit goes ahead without a second check.
    scheduler.advance(150);
    EXPECT_EQ(manager.decidePreflight(kApp), Outcome::proceed());
}

TEST_F(AIAppLeaseManagerTest, EndingIsForTheHolderAndOfAMissingLeaseIsAccepted)
{
    EXPECT_EQ(manager.endLease(kApp, kA), (AIAppLeaseResponse{{}, Code::accepted, std::nullopt}));
    manager.beginLease(kApp, kA, 60);
    EXPECT_EQ(manager.endLease(kApp, kB).code, Code::holderMismatch);
    EXPECT_TRUE(manager.snapshot(kApp));
    EXPECT_EQ(manager.endLease(kApp, kA), (AIAppLeaseResponse{{}, Code::accepted, std::nullopt}));
    EXPECT_FALSE(manager.snapshot(kApp));
    EXPECT_EQ(manager.decidePreflight(kApp), Outcome::proceed());
    scheduler.runPending();
    // Only the begin and the holder's own end are recorded. Ending a missing lease is accepted
    // without an event, and the refused end leaves none either.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].action, Event::Action::aiLeaseEnded);
    EXPECT_EQ(events[1].reasonCode, Event::ReasonCode::aiLeaseEnded);
}

TEST_F(AIAppLeaseManagerTest, AnUnansweredCheckHoldsTheApplicationFifteenSecondsThenLetsItGo)
{
    EXPECT_EQ(manager.decidePreflight(kApp), Outcome::proceed()) << "no lease";
    manager.beginLease(kApp, kA, 60);
    EXPECT_EQ(manager.decidePreflight(kApp), Outcome::blockActiveLease());
    scheduler.advance(120);

    const AIAppCloseCheckRequest request = issueCheck();
    EXPECT_EQ(request.appKey, kApp);
    EXPECT_EQ(request.holderId, kA);
    EXPECT_EQ(request.timeoutSeconds, 3);
    EXPECT_EQ(request.requestId.size(), 36);
    EXPECT_EQ(request.requestId, request.requestId.toUpper());
    EXPECT_EQ(manager.snapshot(kApp)->lastCloseCheckAt, start());

    // Two limits run from the same check: the request gives the holder 3 s to reply, while the
    // application is held for 15 s. The steps cross the 3 s mark to show that the outcome does not
    // change there, and that no second request is handed out while the first one waits.
    for (double step : {1.0, 1.999, 1.0, 10.0, 1.0}) { // 1, 2.999, 3.999, 13.999, 14.999 s after
        scheduler.advance(step);
        EXPECT_EQ(manager.decidePreflight(kApp), Outcome::waitingForCloseCheck());
        EXPECT_FALSE(manager.closeCheckRequestIfNeeded(kApp));
    }
    // Brings the clock to 15 s after the check, the first instant at which the application is let
    // go.
    scheduler.advance(0.001);
    EXPECT_EQ(manager.decidePreflight(kApp), Outcome::proceed());
    EXPECT_EQ(manager.decidePreflight(kApp), Outcome::proceed()) << "no second check for this lease";
    // A reply after the check timed out comes too late.
    EXPECT_EQ(manager.applyCloseCheckReply(request.requestId, kA, kApp, AIAppLeaseReplyResult::allowClose, std::nullopt).code,
              Code::requestExpired);
}

TEST_F(AIAppLeaseManagerTest, AnAllowAnswerIsTakenOnceByTheNextPreflight)
{
    expireLease();
    const AIAppCloseCheckRequest request = issueCheck();
    scheduler.advance(2.9);
    // The 500 s sent along with an allow have no effect: the response carries no length, and the
    // lease is removed instead of extended.
    EXPECT_EQ(manager.applyCloseCheckReply(request.requestId, kA, kApp, AIAppLeaseReplyResult::allowClose, 500),
              (AIAppLeaseResponse{request.requestId, Code::accepted, std::nullopt}));
    EXPECT_FALSE(manager.snapshot(kApp)) << "the lease is gone";
    // The decision is kept apart from the lease, so it can still be taken after the lease is gone.
    // Taking it clears it, and the second call gets ignore.
    EXPECT_EQ(manager.consumeAutoQuitDecision(kApp), AutoQuitLeaseDecision::allow);
    EXPECT_EQ(manager.consumeAutoQuitDecision(kApp), AutoQuitLeaseDecision::ignore);
    scheduler.runPending();
    ASSERT_EQ(events.size(), 2u);
    // An allowed close check ends the lease with the same action as endLease; the reason code
    // tells the two apart.
    EXPECT_EQ(events[1].action, Event::Action::aiLeaseEnded);
    EXPECT_EQ(events[1].reasonCode, Event::ReasonCode::aiCloseCheckAllowed);
    EXPECT_EQ(manager.applyCloseCheckReply(request.requestId, kA, kApp, AIAppLeaseReplyResult::allowClose, std::nullopt).code,
              Code::requestExpired)
        << "a second answer to the same check";
}

TEST_F(AIAppLeaseManagerTest, AnExtendAnswerBlocksOnceThenTheNewLeaseHoldsThenTheQuitGoesAhead)
{
    expireLease();
    const AIAppCloseCheckRequest request = issueCheck();
    EXPECT_EQ(manager.applyCloseCheckReply(request.requestId, kA, kApp, AIAppLeaseReplyResult::extendLease, 120),
              (AIAppLeaseResponse{request.requestId, Code::accepted, 120}));
    // The first preflight takes the stored extension and reports it. The second finds only the
    // lease itself, which blocks as any active lease does.
    EXPECT_EQ(manager.decidePreflight(kApp), Outcome::blockLeaseExtended());
    EXPECT_EQ(manager.decidePreflight(kApp), Outcome::blockActiveLease());
    // The extension grants 120 s and the usual 60 s of grace, 180 s in all. At its end the quit
    // proceeds without another check, because extending a lease, like renewing it, does not make
    // it checkable again.
    scheduler.advance(179.9);
    EXPECT_EQ(manager.decidePreflight(kApp), Outcome::blockActiveLease());
    scheduler.advance(0.1);
    EXPECT_EQ(manager.decidePreflight(kApp), Outcome::proceed());
    scheduler.runPending();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].action, Event::Action::protectionBecameActive);
    EXPECT_EQ(events[1].outcome, Event::Outcome::blocked);
    EXPECT_EQ(events[1].reasonCode, Event::ReasonCode::aiLeaseExtended);
}

TEST_F(AIAppLeaseManagerTest, RefusedAnswersStillUseUpTheCheck)
{
    // One refused reply: holder, app, result and seconds are what the reply carries, and delay is
    // how many seconds after the check it arrives.
    struct Case {
        const char* name;
        QString holder;
        QString app;
        std::optional<AIAppLeaseReplyResult> result;
        std::optional<std::int64_t> seconds;
        double delay;
        Code expected;
    };
    // The third row is wrong in both application and holder and expects unknownApp, so the
    // application is compared first. The last row arrives exactly 3 s after the check, which is
    // already too late.
    const std::vector<Case> cases{
        {"extend without a length", kA, kApp, AIAppLeaseReplyResult::extendLease, std::nullopt, 0, Code::invalidPayload},
        {"no result", kA, kApp, std::nullopt, 60, 0, Code::invalidPayload},
        {"another app and holder", kB, kOther, AIAppLeaseReplyResult::allowClose, std::nullopt, 0, Code::unknownApp},
        {"another holder", kB, kApp, AIAppLeaseReplyResult::allowClose, std::nullopt, 0, Code::holderMismatch},
        {"exactly at its end", kA, kApp, AIAppLeaseReplyResult::allowClose, std::nullopt, 3, Code::requestExpired},
    };
    for (const Case& c : cases) {
        // Each case spends its check and leaves its lease behind, so it gets a manager of its own.
        // The clock is shared and keeps running, which does no harm as every lease starts at the
        // current time.
        AIAppLeaseManager fresh{[this] { return scheduler.wallNow(); }};
        fresh.beginLease(kApp, kA, 60);
        scheduler.advance(120);
        const auto request = fresh.decidePreflight(kApp).closeCheckRequest();
        ASSERT_TRUE(request) << c.name;
        scheduler.advance(c.delay);
        EXPECT_EQ(fresh.applyCloseCheckReply(request->requestId, c.holder, c.app, c.result, c.seconds),
                  (AIAppLeaseResponse{request->requestId, c.expected, std::nullopt}))
            << c.name;
        // This reply is right in every field and is still refused, because the first answer used
        // up the check even though it was rejected.
        EXPECT_EQ(fresh.applyCloseCheckReply(request->requestId, kA, kApp, AIAppLeaseReplyResult::allowClose, std::nullopt).code,
                  Code::requestExpired)
            << c.name;
        // A refused answer neither ends the lease nor leaves an extension for the next preflight
        // to report.
        EXPECT_TRUE(fresh.snapshot(kApp)) << c.name;
        EXPECT_NE(fresh.decidePreflight(kApp), Outcome::blockLeaseExtended()) << c.name;
    }
}

TEST_F(AIAppLeaseManagerTest, ANewLeaseClearsAnAnswerAboutTheOldOne)
{
    // An allow that was not yet taken does not quit the application under a lease begun after it.
    expireLease();
    auto request = issueCheck();
    manager.applyCloseCheckReply(request.requestId, kA, kApp, AIAppLeaseReplyResult::allowClose, std::nullopt);
    // The allow has already removed the lease of kA, so kB is accepted at once. This begin must
    // also drop the stored allow, or the next preflight would act on it.
    manager.beginLease(kApp, kB, 60);
    EXPECT_EQ(manager.decidePreflight(kApp), Outcome::blockActiveLease());

    // A check still waiting when another holder begins cannot end the new holder's lease.
    scheduler.advance(120);
    request = issueCheck();
    EXPECT_EQ(request.holderId, kB);
    // Accepted because the lease of kB has expired. The begin discards the waiting check too, so
    // the reply below fails with requestExpired before its holder matters.
    EXPECT_EQ(manager.beginLease(kApp, kA, 600).code, Code::accepted);
    EXPECT_EQ(manager.applyCloseCheckReply(request.requestId, kB, kApp, AIAppLeaseReplyResult::allowClose, std::nullopt).code,
              Code::requestExpired);
    EXPECT_EQ(manager.snapshot(kApp)->holderId, kA);
    EXPECT_EQ(manager.decidePreflight(kApp), Outcome::blockActiveLease());
}

TEST_F(AIAppLeaseManagerTest, AnExpiredLeaseIsListedAsExpiredUntilPrunedFiveMinutesAfterItsGrace)
{
    manager.beginLease(kApp, kA, 60);
    manager.beginLease(kOther, kB, 1800);
    scheduler.advance(120);
    issueCheck();
    scheduler.advance(3);
    manager.closeCheckRequestIfNeeded(kOther);

    // Three keys are asked for and two come back: a key without a lease is left out of the result,
    // not returned empty.
    const auto both = manager.snapshotsNow({kApp, kOther, QStringLiteral("com.example.None")});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both.at(kApp).status, Status::expired);
    EXPECT_EQ(both.at(kOther).status, Status::active);
    // Unlike the snapshots, this list leaves expired leases out, although the record of kApp is
    // still stored.
    const auto listed = manager.activeLeases();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.at(kOther).holderId, kB);

    // The clock stood at 123 s and now stands at 419.999 s. The grace of kApp ended at 120 s, so
    // its record goes at 420 s, 300 s later.
    scheduler.advance(296.999);
    manager.decidePreflight(kOther);
    EXPECT_TRUE(manager.snapshot(kApp));
    scheduler.advance(0.001);
    // Pruning runs for every application, whichever one is asked about.
    manager.decidePreflight(kOther);
    EXPECT_FALSE(manager.snapshot(kApp));
    EXPECT_EQ(manager.consumeAutoQuitDecision(kApp), AutoQuitLeaseDecision::ignore);
}

TEST_F(AIAppLeaseManagerTest, ListsTheLeaseEndAsAnInternetDateTimeInUtc)
{
    scheduler.setWallStart(Date::fromUnixSeconds(1772352930.75)); // 2026-03-01T08:15:30.75Z
    manager.beginLease(kApp, kA, 60);
    // 10 s past the lease end and inside the grace, so the lease is still listed. Its end falls at
    // 08:16:30.75, and the fraction is cut from the text.
    scheduler.advance(70);
    const auto listed = manager.activeLeases();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.at(kApp), (AIAppLeaseListEntry{kA, QStringLiteral("2026-03-01T08:16:30Z"), QStringLiteral("grace")}));
    EXPECT_TRUE(AIAppLeaseManager{}.activeLeases().empty());
}

TEST_F(AIAppLeaseManagerTest, KeysAreTheSameTextInEitherUnicodeFormButLetterCaseCounts)
{
    // The same visible text as one code point (U+00E9) and as a plain e followed by U+0301.
    // QString compares code units and finds them different, so the manager has to bring keys and
    // holder ids to one form before it looks them up.
    const QString composed = QStringLiteral("com.example.caf\u00e9");
    const QString decomposed = QStringLiteral("com.example.cafe\u0301");
    manager.beginLease(composed, QStringLiteral("agent-\u00e9"), 60);
    EXPECT_EQ(manager.renewLease(decomposed, QStringLiteral("agent-e\u0301"), 60).code, Code::accepted);
    EXPECT_EQ(manager.endLease(composed, QStringLiteral("AGENT-\u00e9")).code, Code::holderMismatch);
    EXPECT_EQ(manager.decidePreflight(decomposed), Outcome::blockActiveLease());
    EXPECT_EQ(manager.snapshotsNow({decomposed}).size(), 1u);
}

TEST_F(AIAppLeaseManagerTest, EventsArriveAfterTheOperationWithTheNameAndTexts)
{
    manager.beginLease(kApp, kA, 60);
    EXPECT_TRUE(events.empty()) << "delivery waits until the operation has returned";
    scheduler.runPending();
    ASSERT_EQ(events.size(), 1u);
    const Event& e = events[0];
    const QString name = AppInfo::resolveName(kApp);
    EXPECT_EQ(e.bundleId, kApp);
    EXPECT_EQ(e.appName, name);
    EXPECT_EQ(e.category, Event::Category::protection);
    EXPECT_EQ(e.source, Event::Source::aiProtection);
    EXPECT_EQ(e.outcome, Event::Outcome::info);
    EXPECT_EQ(e.reasonCode, Event::ReasonCode::aiLeaseActive);
    EXPECT_EQ(e.message, fillObjectPlaceholder(localizedString(QStringLiteral("AI protection started for %@")), name));
    // The equality above would also hold if the placeholder were left unfilled on both sides; this
    // check shows that the name really is in the text.
    EXPECT_TRUE(e.message.contains(name));
    EXPECT_EQ(e.details, localizedString(QStringLiteral("Orvo will keep the app from auto-closing while AI protection remains active.")));
    EXPECT_FALSE(e.quitAttemptID);

    // Refusals record nothing.
    manager.beginLease(kApp, kB, 60);
    manager.endLease(kApp, kB);
    scheduler.runPending();
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(AIAppLeaseManagerTest, TheQuitPathAndTheEngineReadTheSameTables)
{
    manager.beginLease(kApp, kA, 60);
    auto preflight = manager.preflightForAutoQuit(kApp);
    auto snapshots = manager.snapshots({kApp});
    std::optional<Outcome> outcome;
    std::map<QString, AIAppLeaseManager::LeaseSnapshot> batch;
    // Nothing runs the scheduler between here and the assertions, so both callbacks must be called
    // straight away. They write to locals by reference, which have to outlive them.
    preflight.then([&](Outcome o) { outcome = o; });
    snapshots.then([&](std::map<QString, AIAppLeaseManager::LeaseSnapshot> b) { batch = std::move(b); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, Outcome::blockActiveLease());
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch.at(kApp).status, Status::active);
}

} // namespace
