/*
 * Tests the three parts that decide about quit failure notifications, each without a notification
 * center. The limiter spaces out reports per application name, using a time the caller passes in.
 * The gate holds back attempts already marked as succeeded, and the resolver picks the buttons
 * from a rule and a list of running apps.
 */
#include "history/QuitFailureNotificationActionResolver.h"
#include "history/QuitFailureNotificationGate.h"
#include "history/QuitFailureNotificationLimiter.h"

#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::ManualScheduler;
using Action = QuitFailureNotificationAction;

// Allowed reports at 0, 30 and 60 each start a new window, which ends exactly 30 seconds later.
// The refused call at 29.9 does not restart it, or the one at 30 would fail.
TEST(QuitFailureNotificationLimiterTest, LetsOneReportThroughPerWindow)
{
    ManualScheduler scheduler;
    QuitFailureNotificationLimiter limiter(30);
    const struct {
        double at;
        bool expected;
    } calls[] = {{0, true}, {10, false}, {29.9, false}, {30, true}, {59.9, false}, {60, true}};
    double now = 0;
    for (const auto& c : calls) {
        // The table holds absolute times, so the clock is moved by the difference from the
        // previous entry.
        scheduler.advance(c.at - now);
        now = c.at;
        EXPECT_EQ(limiter.shouldNotify(QStringLiteral("Editor"), scheduler.now()), c.expected) << "at " << c.at;
    }
}

// Case folding must cover letters outside ASCII: "Éditeur" and "éDITEUR" share one window.
TEST(QuitFailureNotificationLimiterTest, NamesAreTrimmedAndLowerCasedAndBlankNamesAreNeverLimited)
{
    const double t0 = 1000;
    QuitFailureNotificationLimiter limiter(30);
    EXPECT_TRUE(limiter.shouldNotify(QStringLiteral("Éditeur"), t0));
    EXPECT_FALSE(limiter.shouldNotify(QStringLiteral("  éDITEUR\n"), t0 + 1));
    EXPECT_TRUE(limiter.shouldNotify(QStringLiteral("Other"), t0 + 1));
    // Two calls at the same instant both pass, so a blank name leaves no record.
    for (const QString& blank : {QString(), QStringLiteral(" \t\n")}) {
        EXPECT_TRUE(limiter.shouldNotify(blank, t0));
        EXPECT_TRUE(limiter.shouldNotify(blank, t0));
    }
}

TEST(QuitFailureNotificationLimiterTest, AWallClockSetBackDoesNotSilenceReports)
{
    ManualScheduler scheduler;
    QuitFailureNotificationLimiter limiter(30);
    ASSERT_TRUE(limiter.shouldNotify(QStringLiteral("Editor"), scheduler.now()));
    // Moves the wall clock alone. The window still ends at 29 + 1 = 30 seconds of scheduler time.
    scheduler.setWallStart(scheduler.wallNow().addingSeconds(-3600));
    scheduler.advance(29);
    EXPECT_FALSE(limiter.shouldNotify(QStringLiteral("Editor"), scheduler.now()));
    scheduler.advance(1);
    EXPECT_TRUE(limiter.shouldNotify(QStringLiteral("Editor"), scheduler.now()));
}

// Asking does not change the gate, which is why each question is put twice. A mark lasts beyond
// the first refusal and affects no other attempt.
TEST(QuitFailureNotificationGateTest, OnlyAttemptsMarkedSucceededAreHeldBack)
{
    QuitFailureNotificationGate gate;
    const QUuid attempt = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    EXPECT_TRUE(gate.shouldSubmitFailure(attempt));
    EXPECT_TRUE(gate.shouldSubmitFailure(attempt));
    gate.markSucceeded(attempt);
    EXPECT_FALSE(gate.shouldSubmitFailure(attempt));
    EXPECT_FALSE(gate.shouldSubmitFailure(attempt));
    EXPECT_TRUE(gate.shouldSubmitFailure(other));
}

TEST(QuitFailureNotificationActionResolverTest, ForceQuitNeedsTheRuleAndAListedEntryWithExactlyThatIdentifier)
{
    const QString editor = QStringLiteral("com.example.Editor");
    AppConfig allows(editor, QStringLiteral("Editor"));
    allows.enableForceQuit = true;
    const AppConfig forbids(editor, QStringLiteral("Editor"));
    // The blank entry gives the blank identifier below an exact match, so that case shows that
    // blanks are refused for themselves and not for lack of a listing.
    const std::vector<AppInfo> listed{AppInfo(812, editor, QStringLiteral("Editor")),
                                      AppInfo(813, QStringLiteral("  "), QStringLiteral("Blank"))};
    const std::vector<Action> openOnly{Action::openHistory};
    const std::vector<Action> both{Action::openHistory, Action::forceQuit};

    struct Case {
        const char* what;
        std::optional<QString> bundleId;
        std::optional<AppConfig> rule;
        std::vector<AppInfo> apps;
        std::vector<Action> expected;
    };
    // Identifiers are compared as they stand, with case and surrounding spaces significant.
    // Opening the history is offered in every case, even without an identifier.
    const Case cases[] = {
        {"eligible", editor, allows, listed, both},
        {"rule forbids", editor, forbids, listed, openOnly},
        {"no rule", editor, std::nullopt, listed, openOnly},
        {"not listed", editor, allows, {}, openOnly},
        {"listed under another case", QStringLiteral("com.example.editor"), allows, listed, openOnly},
        {"untrimmed identifier does not match the listing", QStringLiteral(" com.example.Editor"), allows, listed, openOnly},
        {"blank identifier even when listed with the same blanks", QStringLiteral("  "), allows, listed, openOnly},
        {"no identifier", std::nullopt, allows, listed, openOnly},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuitFailureNotificationActionResolver::actions(c.bundleId, c.rule, c.apps), c.expected) << c.what;
}
