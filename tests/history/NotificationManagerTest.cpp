/*
 * Drives NotificationManager against a fake notification center and checks the requests,
 * categories, removals and log lines that come out. The fixture hands the manager two callbacks,
 * so changes a test makes to the app list or the settings reach it at its next call. A quit
 * failure passes the user switch, then the repeat limiter, then a check for attempts already known
 * to have succeeded, before a request is added. Tests run the scheduler's pending work before they
 * look at answers or removals.
 */
#include "history/NotificationManager.h"

#include "platform/BuildInfo.h"
#include "settings/UserSettings.h"

#include "support/FakeUserNotificationCenter.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/StringBundleFixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeUserNotificationCenter;
using orvo::test::LogCapture;
using orvo::test::ManualScheduler;
using Source = NotificationManager::QuitSource;
using Priority = NotificationManager::NotificationPriority;

namespace {

const QString kEditor = QStringLiteral("com.example.Editor");

// Builds the same five keys the manager writes for an automatic failure, with the pid as text. The
// two arguments are the values that clearing compares; the rest is fixed.
QVariantMap quitFailureInfo(const QString& bundleId, const QString& pid)
{
    return {{QStringLiteral("target"), QStringLiteral("activityHistoryNotClosed")},
            {QStringLiteral("appName"), QStringLiteral("Editor")},
            {QStringLiteral("source"), QStringLiteral("auto")},
            {QStringLiteral("bundleId"), bundleId},
            {QStringLiteral("pid"), pid}};
}

UserNotificationRequest stored(const QString& identifier, QVariantMap userInfo)
{
    UserNotificationRequest r;
    r.identifier = identifier;
    r.userInfo = std::move(userInfo);
    return r;
}

// Each test gets its own center, settings and manager. The manager is built in SetUp, so whatever
// its constructor does has already happened when a test body starts.
class NotificationManagerTest : public orvo::test::StringBundleFixture {
protected:
    void SetUp() override
    {
        StringBundleFixture::SetUp();
        // The list is read through the callback when the manager asks for it, so a test may fill
        // or clear apps after this point.
        manager = std::make_unique<NotificationManager>(&center, [this] { return apps; });
        // Returns the pointer held at the time of the call, which lets a test swap the whole
        // settings object and not just change its contents.
        manager->settingsProvider = [this] { return liveSettings; };
    }
    void TearDown() override
    {
        // The manager holds a pointer to center and callbacks into this fixture, so it goes first,
        // while the base fixture is still set up.
        manager.reset();
        StringBundleFixture::TearDown();
    }

    // Stores a rule for the application even when allowed is false. A rule that forbids force quit
    // and a missing rule are separate cases in the tests.
    void allowForceQuit(const QString& bundleId, bool allowed = true)
    {
        AppConfig config(bundleId, QStringLiteral("Editor"));
        config.enableForceQuit = allowed;
        settings->updateConfig(config);
    }

    // Writes to settings, which the manager sees as long as liveSettings still points to the same
    // object.
    void setSwitches(bool quitFailed, bool systemEvents)
    {
        settings->notificationSettings.modify([&](auto& n) {
            n.notifyQuitFailed = quitFailed;
            n.notifySystemEvents = systemEvents;
        });
    }

    // Needs at least one added request, since back() on an empty list is undefined. Tests that
    // could end up with none should assert the size first.
    const UserNotificationRequest& last() const { return center.added.back(); }

    // Members are destroyed in reverse order, so the scheduler outlives the center and the manager
    // declared below it.
    ManualScheduler scheduler;
    LogCapture logs;
    FakeUserNotificationCenter center;
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    // Starts as a second owner of the same object, so it must be declared after settings.
    // Assigning another object here leaves settings unchanged.
    std::shared_ptr<UserSettings> liveSettings = settings;
    std::vector<AppInfo> apps;
    std::unique_ptr<NotificationManager> manager;
};

} // namespace

// No manager method is called before the first check, so the single registration comes from the
// construction in SetUp.
TEST_F(NotificationManagerTest, RegistersTheSixCategoriesWithTheirButtonsOnce)
{
    ASSERT_EQ(center.categoryRegistrations, 1);
    const UserNotificationAction openHistory{QStringLiteral("orvo.quitFailure.openHistory"), QStringLiteral("Activity History"), 4};
    const UserNotificationAction forceQuit{QStringLiteral("orvo.quitFailure.forceQuit"), QStringLiteral("Force Quit"), 7};
    const auto enable = [](const char* title) {
        return UserNotificationAction{QStringLiteral("orvo.smartSuggestion.enable"), QString::fromUtf8(title), 4};
    };
    // Compared as a vector, so the order of the categories and of the buttons within them counts
    // too. Both playback categories share a title but keep separate identifiers.
    const std::vector<UserNotificationCategory> expected{
        {QStringLiteral("orvo.quitFailure"), {openHistory}},
        {QStringLiteral("orvo.quitFailure.forceQuitEligible"), {openHistory, forceQuit}},
        {QStringLiteral("orvo.smartSuggestion.download"), {enable("Protect Downloads")}},
        {QStringLiteral("orvo.smartSuggestion.upload"), {enable("Protect Uploads")}},
        {QStringLiteral("orvo.smartSuggestion.audioPlayback"), {enable("Protect Playback")}},
        {QStringLiteral("orvo.smartSuggestion.videoPlayback"), {enable("Protect Playback")}},
    };
    EXPECT_EQ(center.categories, expected);
}

TEST_F(NotificationManagerTest, WithoutBundleIdentifierNothingIsRegisteredOrAsked)
{
    // Must be in force before the manager is constructed, because construction is when categories
    // are registered. The fixture's own manager was built earlier with the normal build info.
    BuildInfo::setMainForTesting(BuildInfo(QVariantMap{}));
    FakeUserNotificationCenter other;
    NotificationManager unbundled(&other, [] { return std::vector<AppInfo>{}; });
    unbundled.requestAuthorization();
    // The override is shared by the whole process, so it is lifted before the checks and does not
    // reach later tests.
    BuildInfo::setMainForTesting(std::nullopt);
    EXPECT_EQ(other.categoryRegistrations, 0);
    EXPECT_TRUE(other.authorizationRequests.empty());
    EXPECT_TRUE(logs.contains(QStringLiteral("warning: running without bundle id. notifications disabled.")));
}

TEST_F(NotificationManagerTest, SharedManagerPostsToTheCenterItIsGiven)
{
    // Set before shared() is first used here, so that the shared manager finds a center when it is
    // obtained.
    UserNotificationCenter::setCurrent(&center);
    auto& shared = NotificationManager::shared();
    FakeUserNotificationCenter other;
    shared.setCenter(&other);
    shared.notifyMenuBarReady();
    // The shared manager is not owned by this test, so it must let go of the local center before
    // that object is destroyed at the end of the body.
    shared.setCenter(nullptr);
    UserNotificationCenter::setCurrent(nullptr);
    EXPECT_EQ(other.categoryRegistrations, 1);
    EXPECT_EQ(other.added.size(), 1u);
}

// Starts from the one eligible combination and then breaks one condition per case: the rule, its
// presence, the listing or the source. Any single failure is enough to fall back to the plain
// category.
TEST_F(NotificationManagerTest, QuitFailureCategoryOffersForceQuitOnlyForAnEligibleListedAutomaticFailure)
{
    struct Case {
        const char* name;
        Source source;
        std::optional<bool> ruleForceQuit; // no rule when absent
        bool listed;
        QString category;
    };
    const QString plain = QStringLiteral("orvo.quitFailure");
    const QString eligible = QStringLiteral("orvo.quitFailure.forceQuitEligible");
    const Case cases[] = {
        {"auto, rule allows, listed", Source::auto_, true, true, eligible},
        {"auto, rule forbids, listed", Source::auto_, false, true, plain},
        {"auto, no rule, listed", Source::auto_, std::nullopt, true, plain},
        {"auto, rule allows, not listed", Source::auto_, true, false, plain},
        {"manual, rule allows, listed", Source::manual, true, true, plain},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh application each time, so the repeat limiter stays out of the way.
        const QString bundleId = QStringLiteral("com.example.App%1").arg(++n);
        const QString name = QStringLiteral("App %1").arg(n);
        // Tests whether the optional holds a value, not the value itself. The second case holds
        // false and so still stores a rule, while the third stores none.
        if (c.ruleForceQuit)
            allowForceQuit(bundleId, *c.ruleForceQuit);
        apps.clear();
        if (c.listed)
            apps.emplace_back(4000 + n, bundleId, name);
        manager->notifyQuitFailed(name, c.source, Priority::active, bundleId, 4000 + n);
        // The count after case n must be exactly n, which shows that this call added one request
        // and that last() belongs to this case.
        ASSERT_EQ(center.added.size(), std::size_t(n));
        EXPECT_EQ(last().categoryIdentifier, c.category);
    }
}

TEST_F(NotificationManagerTest, QuitFailureTextsLevelSoundAndUserInfo)
{
    const QUuid attempt = QUuid::createUuid();
    // The attempt is new and was never marked as succeeded, so it does not hold the report back.
    manager->notifyQuitFailed(QStringLiteral("Editor"), Source::auto_, Priority::timeSensitive, kEditor, 812, attempt);
    ASSERT_EQ(center.added.size(), 1u);
    EXPECT_EQ(last().identifier, QStringLiteral("quit_failed_com.example.Editor"));
    EXPECT_EQ(last().title, QStringLiteral("Auto-Quit Blocked"));
    // The English says why it stayed open.
    EXPECT_EQ(last().body, QStringLiteral("Orvo asked Editor to quit several times, and it stayed open: it may be waiting for you, for example to save changes."));
    EXPECT_EQ(last().interruptionLevel, NotificationInterruptionLevel::timeSensitive);
    EXPECT_EQ(last().soundName, UserNotificationRequest::defaultSoundName());
    // The whole map is compared, so an extra key would fail the test. The attempt identifier
    // passed above is not part of it, and the pid 812 is stored as text.
    EXPECT_EQ(last().userInfo, (QVariantMap{{QStringLiteral("target"), QStringLiteral("activityHistoryNotClosed")},
                                            {QStringLiteral("appName"), QStringLiteral("Editor")},
                                            {QStringLiteral("source"), QStringLiteral("auto")},
                                            {QStringLiteral("bundleId"), kEditor},
                                            {QStringLiteral("pid"), QStringLiteral("812")}}));

    // A name is text, never a format; passive is silent.
    manager->notifyQuitFailed(QStringLiteral("50%@ %d Off"), Source::manual, Priority::passive, std::nullopt, std::nullopt);
    EXPECT_EQ(last().title, QStringLiteral("Quit Failed"));
    EXPECT_EQ(last().body, QStringLiteral("50%@ %d Off has unsaved changes or is busy."));
    EXPECT_EQ(last().interruptionLevel, NotificationInterruptionLevel::passive);
    EXPECT_FALSE(last().soundName.has_value());
    EXPECT_EQ(last().userInfo.value(QStringLiteral("source")), QStringLiteral("manual"));
    // The app list is empty and the call gave neither value, so both entries compare equal to an
    // empty string.
    EXPECT_EQ(last().userInfo.value(QStringLiteral("bundleId")), QString());
    EXPECT_EQ(last().userInfo.value(QStringLiteral("pid")), QString());

    // Shows that silence belongs to the passive level alone among the three: active has the
    // default sound, as timeSensitive does above.
    manager->notifyQuitFailed(QStringLiteral("Other"), Source::manual, Priority::active, std::nullopt, std::nullopt);
    EXPECT_EQ(last().interruptionLevel, NotificationInterruptionLevel::active);
    EXPECT_EQ(last().soundName, UserNotificationRequest::defaultSoundName());
}

// The listing fills in what the caller left out, found by pid, by bundle identifier or by exact
// name. The request identifier then prefers the bundle identifier, falls back to the pid and ends
// at "unknown".
TEST_F(NotificationManagerTest, MissingBundleIdentifierOrPidIsTakenFromTheListing)
{
    apps.emplace_back(700, std::nullopt, QStringLiteral("Editor"));  // unnamed bundle, listed first under the name
    apps.emplace_back(812, kEditor, QStringLiteral("Editor"));
    apps.emplace_back(900, QStringLiteral("com.example.Helper"), QStringLiteral("Editor Helper"));
    struct Case {
        const char* what;
        QString appName;
        std::optional<QString> bundleId;
        std::optional<std::int32_t> pid;
        QString identifier, userBundleId, userPid;
    };
    // In the first case the name matches pid 700, which has no bundle identifier. The search stops
    // there and does not go on to 812, so the user info keeps an empty bundleId. "Editor Helper"
    // is not a match for "Editor".
    const Case cases[] = {
        {"by name: the first entry of that exact name", QStringLiteral("Editor"), std::nullopt, std::nullopt,
         QStringLiteral("quit_failed_700"), QString(), QStringLiteral("700")},
        {"by pid", QStringLiteral("whatever"), std::nullopt, 900, QStringLiteral("quit_failed_com.example.Helper"),
         QStringLiteral("com.example.Helper"), QStringLiteral("900")},
        {"by bundle identifier", QStringLiteral("whatever"), kEditor, std::nullopt, QStringLiteral("quit_failed_com.example.Editor"),
         kEditor, QStringLiteral("812")},
        {"nothing matches", QStringLiteral("Gone"), std::nullopt, std::nullopt, QStringLiteral("quit_failed_unknown"), QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Manual failures bypass the repeat limiter, so cases that resolve to the same application
        // cannot suppress one another.
        manager->notifyQuitFailed(c.appName, Source::manual, Priority::active, c.bundleId, c.pid);
        EXPECT_EQ(last().identifier, c.identifier);
        EXPECT_EQ(last().userInfo.value(QStringLiteral("bundleId")), c.userBundleId);
        EXPECT_EQ(last().userInfo.value(QStringLiteral("pid")), c.userPid);
    }
}

// The bundle identifier is trimmed first, and a blank one counts as missing, so the pid is used
// instead. Every other character outside the kept set turns into one underscore.
TEST_F(NotificationManagerTest, RequestIdentifierKeepsLettersDigitsAndDotDashUnderscorePerCharacter)
{
    struct Case {
        std::optional<QString> bundleId;
        std::optional<std::int32_t> pid;
        QString identifier;
    };
    // Characters are counted as the user sees them, not as code units. The thumb with its skin
    // tone is one character, so "app👍🏽x" gives "app_x"; the joined family and the "!" give two
    // underscores after the prefix. An accent written as a combining mark stays with its letter,
    // and digits and letters outside ASCII are kept.
    const Case cases[] = {
        {kEditor, 812, QStringLiteral("quit_failed_com.example.Editor")},
        {QStringLiteral("  com.example.Editor \n"), std::nullopt, QStringLiteral("quit_failed_com.example.Editor")},
        {std::nullopt, 812, QStringLiteral("quit_failed_812")},
        {QStringLiteral(" \t"), -5, QStringLiteral("quit_failed_-5")},
        {std::nullopt, std::nullopt, QStringLiteral("quit_failed_unknown")},
        {QStringLiteral("com.example/App X"), std::nullopt, QStringLiteral("quit_failed_com.example_App_X")},
        {QStringLiteral("café.ü-1_٣"), std::nullopt, QStringLiteral("quit_failed_café.ü-1_٣")},
        {QStringLiteral("cafe\u0301"), std::nullopt, QStringLiteral("quit_failed_cafe\u0301")},
        {QStringLiteral("app👍🏽x"), std::nullopt, QStringLiteral("quit_failed_app_x")},
        {QStringLiteral("👨‍👩‍👧!"), std::nullopt, QStringLiteral("quit_failed___")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.toStdString());
        // The same name is reported for every case, which works because the source is manual and
        // therefore not limited.
        manager->notifyQuitFailed(QStringLiteral("App"), Source::manual, Priority::active, c.bundleId, c.pid);
        EXPECT_EQ(last().identifier, c.identifier);
    }
}

TEST_F(NotificationManagerTest, UserSwitchesAreReadAtEachCall)
{
    // Changes the existing settings object after the manager was built, so the test fails if the
    // switches were cached at construction.
    setSwitches(false, false);
    manager->notifyQuitFailed(QStringLiteral("Editor"), Source::auto_, Priority::active, kEditor, 812);
    manager->notifyMenuBarReady();
    EXPECT_TRUE(center.added.empty());
    EXPECT_TRUE(logs.contains(QStringLiteral("notification skipped by user setting: Editor (source: auto)")));
    EXPECT_TRUE(logs.contains(QStringLiteral("notification skipped by user setting: menu bar ready")));

    // A new settings object counts at once, and the switched-off call left the limiter untouched.
    liveSettings = std::make_shared<UserSettings>();
    manager->notifyQuitFailed(QStringLiteral("Editor"), Source::auto_, Priority::active, kEditor, 812);
    manager->notifyMenuBarReady();
    // Both calls must post. The scheduler has not moved, so if the switched-off automatic call had
    // started a repeat window, the second failure would be suppressed and the count would be 1.
    EXPECT_EQ(center.added.size(), 2u);
}

// The window opens with the first automatic report. The repeat at 10 seconds is held back, and the
// one at 10 + 20 = 30 seconds goes through, so a suppressed report does not extend the window.
TEST_F(NotificationManagerTest, RepeatLimiterHoldsAutomaticFailuresOfOneApplicationFor30Seconds)
{
    manager->notifyQuitFailed(QStringLiteral("Editor"), Source::auto_, Priority::active, kEditor, 812);
    scheduler.advance(10);
    // The limiter compares trimmed, lower-cased names, so this counts as Editor again. The log
    // line keeps the name as it was passed, spaces and line break included.
    manager->notifyQuitFailed(QStringLiteral("  EDITOR\n"), Source::auto_, Priority::active, kEditor, 812);
    EXPECT_EQ(center.added.size(), 1u);
    EXPECT_TRUE(logs.contains(QStringLiteral("notification suppressed by repeat limiter:   EDITOR\n (source: auto)")));

    // This manual report at 10 seconds does not open a window either; otherwise the automatic one
    // at 30 seconds would still be held back.
    manager->notifyQuitFailed(QStringLiteral("Editor"), Source::manual, Priority::active, kEditor, 812);
    EXPECT_EQ(center.added.size(), 2u) << "a manual failure is never limited";
    manager->notifyQuitFailed(QStringLiteral("Other"), Source::auto_, Priority::active, QStringLiteral("com.example.Other"), 900);
    EXPECT_EQ(center.added.size(), 3u);

    // The window runs on the monotonic clock: a wall clock set back an hour does not stretch it.
    scheduler.setWallStart(scheduler.wallNow().addingSeconds(-3600 - scheduler.now()));
    scheduler.advance(20);
    manager->notifyQuitFailed(QStringLiteral("Editor"), Source::auto_, Priority::active, kEditor, 812);
    EXPECT_EQ(center.added.size(), 4u);
}

// The limiter is asked before the attempt is checked, so a report that is dropped for a succeeded
// attempt has already used up the window. Swapping the two steps would break the last check.
TEST_F(NotificationManagerTest, SucceededAttemptIsNeverReportedButStillCountsForTheLimiter)
{
    const QUuid succeeded = QUuid::createUuid();
    // Clearing with an attempt identifier also marks that attempt as succeeded, even though there
    // is no notification to remove.
    manager->clearQuitFailureNotifications(kEditor, 812, succeeded);
    // Drops what clearing may have logged, so the check for silence below covers the failure
    // report alone.
    logs.clear();
    manager->notifyQuitFailed(QStringLiteral("Editor"), Source::auto_, Priority::active, kEditor, 812, succeeded);
    // Runs deferred work first, so an empty list means the report was dropped and not merely still
    // waiting.
    scheduler.runPending();
    EXPECT_TRUE(center.added.empty());
    EXPECT_TRUE(logs.messages(QStringLiteral("Notifications")).isEmpty()) << "dropped silently";

    // A different attempt is not held back by the succeeded one, and a manual source passes the
    // limiter, so this one is posted.
    manager->notifyQuitFailed(QStringLiteral("Editor"), Source::manual, Priority::active, kEditor, 812, QUuid::createUuid());
    EXPECT_EQ(center.added.size(), 1u);
    manager->notifyQuitFailed(QStringLiteral("Editor"), Source::auto_, Priority::active, kEditor, 812, QUuid::createUuid());
    EXPECT_EQ(center.added.size(), 1u) << "the dropped report started the repeat window";
}

// An entry is removed when its identifier has the quit failure prefix, its user info carries the
// target marker and its bundle identifier matches. Delivered and pending entries are treated
// alike.
TEST_F(NotificationManagerTest, ClearingRemovesEveryQuitFailureNotificationOfTheApplication)
{
    // The second entry goes although its identifier is built from a pid, because the bundle
    // identifier in its user info matches. The last two stay: one has another prefix, the other
    // lacks the target key.
    center.delivered = {
        stored(QStringLiteral("quit_failed_com.example.Editor"), quitFailureInfo(kEditor, QStringLiteral("812"))),
        stored(QStringLiteral("quit_failed_812"), quitFailureInfo(kEditor, QStringLiteral("812"))),
        stored(QStringLiteral("quit_failed_other"), quitFailureInfo(QStringLiteral("com.example.Other"), QStringLiteral("812"))),
        stored(QStringLiteral("smart_suggestion_com.example.Editor_download"), quitFailureInfo(kEditor, QString())),
        stored(QStringLiteral("quit_failed_unmarked"), {{QStringLiteral("bundleId"), kEditor}}),
    };
    // The stored bundle identifier has blanks around it, so the match depends on trimming the
    // stored side as well.
    center.pending = {stored(QStringLiteral("quit_failed_77"), quitFailureInfo(QStringLiteral(" com.example.Editor\n"), QStringLiteral("77")))};

    manager->clearQuitFailureNotifications(kEditor, std::nullopt);
    scheduler.runPending();
    EXPECT_EQ(center.deliveredIdentifiers(), (QStringList{QStringLiteral("quit_failed_other"),
                                                          QStringLiteral("smart_suggestion_com.example.Editor_download"),
                                                          QStringLiteral("quit_failed_unmarked")}));
    EXPECT_TRUE(center.pending.empty());

    // By process identifier when no bundle identifier is given.
    manager->clearQuitFailureNotifications(std::nullopt, 812);
    scheduler.runPending();
    EXPECT_EQ(center.deliveredIdentifiers(), (QStringList{QStringLiteral("smart_suggestion_com.example.Editor_download"),
                                                          QStringLiteral("quit_failed_unmarked")}));
}

// Zero does not select entries by their stored pid. It still yields the identifier quit_failed_0,
// which is removed directly, while quit_failed_x stays although its user info also says "0".
TEST_F(NotificationManagerTest, ClearingWithPidZeroRemovesOnlyItsOwnIdentifier)
{
    center.delivered = {stored(QStringLiteral("quit_failed_0"), quitFailureInfo(QString(), QStringLiteral("0"))),
                        stored(QStringLiteral("quit_failed_x"), quitFailureInfo(QString(), QStringLiteral("0")))};
    manager->clearQuitFailureNotifications(std::nullopt, 0);
    scheduler.runPending();
    // The full list of calls is compared, so a second removal call, even for an entry that does
    // not exist, would fail here.
    EXPECT_EQ(center.removedDeliveredCalls, (std::vector<QStringList>{{QStringLiteral("quit_failed_0")}}));
    EXPECT_EQ(center.removedPendingCalls, (std::vector<QStringList>{{QStringLiteral("quit_failed_0")}}));
    EXPECT_EQ(center.deliveredIdentifiers(), QStringList{QStringLiteral("quit_failed_x")});
}

// Two calls at the same scheduler time both post, so this notification has no repeat limiter. A
// fresh UUID in each identifier keeps the second request distinct from the first.
TEST_F(NotificationManagerTest, MenuBarReadyNotification)
{
    manager->notifyMenuBarReady();
    manager->notifyMenuBarReady();
    ASSERT_EQ(center.added.size(), 2u);
    // A reference into the list, valid here because nothing is added after it is taken.
    const auto& first = center.added[0];
    // Expects an upper-case UUID without braces, in groups of 8, 4, 4, 4 and 12 digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^menu_bar_ready_[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(first.identifier).hasMatch())
        << first.identifier.toStdString();
    EXPECT_NE(first.identifier, center.added[1].identifier);
    EXPECT_EQ(first.title, QStringLiteral("Orvo is up here — click the icon"));
    EXPECT_EQ(first.body, QStringLiteral("Click the Orvo icon in the panel to see your running apps."));
    EXPECT_EQ(first.interruptionLevel, NotificationInterruptionLevel::active);
    EXPECT_EQ(first.soundName, UserNotificationRequest::defaultSoundName());
    EXPECT_TRUE(first.categoryIdentifier.isEmpty());
    EXPECT_TRUE(first.userInfo.isEmpty());
}

TEST_F(NotificationManagerTest, CenterAnswersAreLogged)
{
    manager->notifyQuitFailed(QStringLiteral("Editor"), Source::auto_, Priority::timeSensitive, kEditor, 812);
    manager->notifyMenuBarReady();
    manager->requestAuthorization();
    // The center's answers are logged after this, so the checks must follow it.
    scheduler.runPending();
    EXPECT_TRUE(logs.contains(QStringLiteral("notification added successfully for: Editor (source: auto, priority: timeSensitive)")));
    EXPECT_TRUE(logs.contains(QStringLiteral("menu bar ready notification added successfully")));
    EXPECT_TRUE(logs.contains(QStringLiteral("notification permission granted: true")));
    EXPECT_EQ(center.authorizationRequests, std::vector<int>{6}) << "alert and sound";

    // Set before the next round of calls, so each of the three requests gets an error and must log
    // its own message.
    center.addError = UserNotificationError{QStringLiteral("server gone")};
    center.authorizationError = UserNotificationError{QStringLiteral("no server")};
    manager->notifyQuitFailed(QStringLiteral("Other"), Source::manual, Priority::active, std::nullopt, 900);
    manager->notifyMenuBarReady();
    manager->requestAuthorization();
    scheduler.runPending();
    EXPECT_TRUE(logs.contains(QStringLiteral("error adding notification: server gone")));
    EXPECT_TRUE(logs.contains(QStringLiteral("error adding menu bar ready notification: server gone")));
    EXPECT_TRUE(logs.contains(QStringLiteral("notification authorization error: no server")));
}

// Calls the static function directly with the rule and listing as arguments, so the fixture's
// settings and app list play no part. Activity History comes first, and an empty listing removes
// the force quit button.
TEST_F(NotificationManagerTest, QuitFailureButtonsFollowTheResolver)
{
    AppConfig rule(kEditor, QStringLiteral("Editor"));
    rule.enableForceQuit = true;
    const std::vector<AppInfo> listed{AppInfo(812, kEditor, QStringLiteral("Editor"))};
    const auto buttons = NotificationManager::makeQuitFailureActions(kEditor, rule, listed);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0], (UserNotificationAction{QStringLiteral("orvo.quitFailure.openHistory"), QStringLiteral("Activity History"), 4}));
    EXPECT_EQ(buttons[1], (UserNotificationAction{QStringLiteral("orvo.quitFailure.forceQuit"), QStringLiteral("Force Quit"), 7}));
    EXPECT_EQ(NotificationManager::makeQuitFailureActions(kEditor, rule, {}).size(), 1u);
}
