// The first run as a user meets it in the running orvo: the onboarding window comes up before
// anything else, the keyboard walks it to the end, and only then do the services start, once,
// with the menu-bar notification; the next start goes straight to work. A second orvo explains
// itself in a window whose closing ends it.
#include "OrvoProcess.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "settings/SceneConfig.h"
#include "settings/UserSettings.h"
#include "support/FakeNotificationServer.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <csignal>

namespace orvo::test {
namespace {

constexpr std::uint32_t kReturnKey = 0xff0d;
constexpr std::uint32_t kEscapeKey = 0xff1b;

class OrvoOnboardingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startPrivateSessionBus());
        home = dataHome() + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(home));
    }
    QProcessEnvironment environment() const { return desktopEnvironment(home); }
    QString home;
};

bool shown(X11Connection& x, const QString& title) { return !windowsTitled(x, title).empty(); }

void press(X11Connection& x, std::uint32_t keysym)
{
    const auto codes = x.keycodesFor(keysym);
    ASSERT_FALSE(codes.empty()) << keysym;
    xcb_test_fake_input(x.xcb(), XCB_KEY_PRESS, codes.front(), XCB_CURRENT_TIME, x.root(), 0, 0, 0);
    xcb_test_fake_input(x.xcb(), XCB_KEY_RELEASE, codes.front(), XCB_CURRENT_TIME, x.root(), 0, 0, 0);
    std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
}

bool waitForFocus(X11Connection& x, xcb_window_t window)
{
    return runEventsWithin(60, [&] {
        auto* focus = xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr);
        const bool focused = focus && focus->focus == window;
        std::free(focus);
        return focused;
    });
}

// Waits until the window has the input focus, then presses the key and waits for the step it leads to.
void stepWith(X11Connection& x, Orvo& orvo, xcb_window_t window, std::uint32_t keysym, const char* next)
{
    ASSERT_TRUE(waitForFocus(x, window)) << "the onboarding window never had the focus";
    press(x, keysym);
    ASSERT_TRUE(orvo.waitForLog(QByteArray("onboarding step: ") + next)) << orvo.err().toStdString();
}

TEST_F(OrvoOnboardingTest, AFirstRunWalksOnboardingThenStartsTheServicesOnceAndTheNextStartSkipsIt)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.start());
    ASSERT_FALSE(QFile::exists(settingsPath()));
    auto x = X11Connection::open(display->name());
    ASSERT_TRUE(x);
    const QString welcome = QStringLiteral("Welcome to Orvo");

    {
        Orvo orvo(environment());
        ASSERT_TRUE(orvo.waitForLog("onboarding window shown")) << orvo.err().toStdString();
        ASSERT_TRUE(runEventsWithin(60, [&] { return shown(*x, welcome); })) << orvo.err().toStdString();
        const xcb_window_t window = windowsTitled(*x, welcome).front();
        EXPECT_FALSE(orvo.err().contains("starting background services")) << "nothing runs before onboarding ends";
        {
            // A command sent meanwhile is answered by this copy: refused, and the sender says why.
            Orvo sender(environment(), {QStringLiteral("orvo://ui/toggle")});
            EXPECT_EQ(sender.waitForExit(), 2) << sender.err().toStdString();
            EXPECT_TRUE(sender.err().contains("External Control is off")) << sender.err().toStdString();
            EXPECT_FALSE(shown(*x, QStringLiteral("Orvo Is Already Running")));
        }

        stepWith(*x, orvo, window, kReturnKey, "scenario"); // wake; the flow moves a second later
        stepWith(*x, orvo, window, kEscapeKey, "accessibility"); // skip the scenario
        // The private display has XTEST and a window manager: the permission is there.
        // Nothing to grant for the disk here: that step passes by itself.
        stepWith(*x, orvo, window, kReturnKey, "mentalLink");
        // The notification server answers, so Return is "Start Using" once it has.
        // The server is this test's own: the loop runs while Orvo waits for its answer.
        ASSERT_TRUE(runEventsWithin(60, [&] { return orvo.hasLogged("onboarding: the notification server answered"); }))
            << orvo.err().toStdString();
        stepWith(*x, orvo, window, kReturnKey, "complete");

        ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
        EXPECT_TRUE(runEventsWithin(60, [&] { return !shown(*x, welcome); })) << "the window closes at the end";
        EXPECT_TRUE(runEventsWithin(60, [&] {
            return std::any_of(notifications.notifyCalls.begin(), notifications.notifyCalls.end(),
                               [](const auto& call) { return call.summary == QStringLiteral("Orvo is up here — click the icon"); });
        })) << orvo.err().toStdString();
        EXPECT_EQ(orvo.err().count("authorized startup services started"), 1);
        EXPECT_EQ(UserDefaults(settingsPath()).boolean(QStringLiteral("hasCompletedOnboarding_v2")), std::optional<bool>(true));
        EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();
    }

    // A returning user: straight to work, no onboarding.
    Orvo again(environment());
    ASSERT_TRUE(again.waitUntilRunning()) << again.err().toStdString();
    EXPECT_FALSE(again.err().contains("onboarding window shown"));
    EXPECT_FALSE(shown(*x, welcome));
    EXPECT_EQ(again.stop(), 0) << again.err().toStdString();
}

TEST_F(OrvoOnboardingTest, ASecondOrvoShowsTheBlockedWindowAndClosingItEndsThatCopyOnly)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    markOnboardingCompleted();
    auto x = X11Connection::open(display->name());
    ASSERT_TRUE(x);
    Orvo first(environment());
    ASSERT_TRUE(first.waitUntilRunning()) << first.err().toStdString();

    // One that can reach the first over the bus hands its request over and ends; this one cannot.
    auto elsewhere = environment();
    elsewhere.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dataHome() + QStringLiteral("/no-bus"));
    Orvo second(elsewhere);
    const QString title = QStringLiteral("Orvo Is Already Running");
    ASSERT_TRUE(runEventsWithin(kPatienceMs / 1000, [&] { return shown(*x, title); })) << second.err().toStdString();
    requestClose(*x, windowsTitled(*x, title).front());
    EXPECT_EQ(second.waitForExit(), 1) << second.err().toStdString();
    EXPECT_TRUE(second.err().contains("pid " + QByteArray::number(first.pid()))) << second.err().toStdString();
    EXPECT_FALSE(second.out().contains(kRunningLine));
    EXPECT_EQ(first.stop(), 0) << first.err().toStdString();
}

TEST_F(OrvoOnboardingTest, LosingTheWindowManagerOpensTheRescueWindowAndItsReturnClosesIt)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    markOnboardingCompleted();
    auto x = X11Connection::open(display->name());
    ASSERT_TRUE(x);
    Orvo orvo(environment());
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    const QString title = QStringLiteral("Action Required");
    EXPECT_FALSE(shown(*x, title));

    ::kill(display->windowManagerPid(), SIGTERM);
    ASSERT_TRUE(orvo.waitForLog("Permission lost! Showing Rescue Window")) << orvo.err().toStdString();
    // Without a window manager nothing lists clients: the window is looked for among the root's children.
    ASSERT_TRUE(runEventsWithin(60, [&] {
        auto* tree = xcb_query_tree_reply(x->xcb(), xcb_query_tree(x->xcb(), x->root()), nullptr);
        bool found = false;
        if (tree) {
            const auto* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
                found = x->property(children[i], x->atom("_NET_WM_NAME"), 256).text(x->atom("UTF8_STRING")) == title;
        }
        std::free(tree);
        return found;
    })) << orvo.err().toStdString();

    // The engine pauses with the lost trust, and resumes with it below.
    EXPECT_TRUE(orvo.waitForLog("window control lost (no EWMH window manager or no XTEST on the display): auto-quit paused until it returns.")) << orvo.err().toStdString();

    QProcess windowManager;
    auto values = QProcessEnvironment::systemEnvironment();
    values.insert(QStringLiteral("DISPLAY"), display->name());
    windowManager.setProcessEnvironment(values);
    windowManager.start(QStringLiteral("openbox"), {});
    ASSERT_TRUE(windowManager.waitForStarted());
    EXPECT_TRUE(orvo.waitForLog("Permission restored, closing rescue window")) << orvo.err().toStdString();
    EXPECT_TRUE(runEventsWithin(60, [&] { return !shown(*x, title); }));
    EXPECT_TRUE(orvo.waitForLog("window control restored: the window manager and key simulation answer again.")) << orvo.err().toStdString();
    EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();
    windowManager.terminate();
    windowManager.waitForFinished(5000);
}

} // namespace
} // namespace orvo::test

namespace orvo::test {
namespace {

// The settings of the store edition, left on this machine: its newest backup and its scenes.
void seedOtherEditionSettings()
{
    const QString backups = dataHome() + QStringLiteral("/com.brumix.Orvo-zevare/Backups");
    ASSERT_TRUE(QDir().mkpath(backups));
    UserSettings theirs;
    theirs.whitelist = {QStringLiteral("org.example.FromTheOtherEdition")};
    QFile backup(backups + QStringLiteral("/UserSettings_Backup_20250301_120000_000_ABCD1234_Auto.json"));
    ASSERT_TRUE(backup.open(QIODevice::WriteOnly));
    backup.write(theirs.encoded());
    backup.close();
    SceneConfig scene = SceneConfig::make(QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222")),
                                          QStringLiteral("Their Studio"), QStringLiteral("moon"), QStringLiteral("purple"), true);
    UserDefaults(configHome() + QStringLiteral("/Orvo/com.brumix.Orvo-zevare.json"))
        .setData(QStringLiteral("savedScenes"), dumpJsonSortedKeys(encodeJson(std::vector<SceneConfig>{scene})));
}

TEST_F(OrvoOnboardingTest, TheOtherEditionsSettingsAreOfferedBeforeTheServicesAndImportedWithReturn)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    markOnboardingCompleted();
    seedOtherEditionSettings();
    auto x = X11Connection::open(display->name());
    ASSERT_TRUE(x);
    const QString title = QStringLiteral("Existing Orvo Settings Found");

    Orvo orvo(environment());
    ASSERT_TRUE(orvo.waitForLog("settings import prompt shown (at start-up)")) << orvo.err().toStdString();
    ASSERT_TRUE(runEventsWithin(60, [&] { return shown(*x, title); })) << orvo.err().toStdString();
    EXPECT_FALSE(orvo.err().contains("authorized startup services started")) << "nothing runs before the answer";
    const xcb_window_t window = windowsTitled(*x, title).front();
    ASSERT_TRUE(waitForFocus(*x, window)) << "the prompt never had the focus";
    press(*x, kReturnKey); // "Import Settings", the recommended source

    ASSERT_TRUE(orvo.waitForLog("settings imported from previous-edition-local")) << orvo.err().toStdString();
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    EXPECT_TRUE(runEventsWithin(60, [&] { return !shown(*x, title); }));
    EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();

    UserDefaults stored(settingsPath());
    const auto settings = UserSettings::decoded(stored.data(QStringLiteral("userSettings")).value_or(QByteArray()));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->whitelist.get(), std::vector<QString>{QStringLiteral("org.example.FromTheOtherEdition")});
    const QByteArray scenes = stored.data(QStringLiteral("savedScenes")).value_or(QByteArray())
        + UserDefaults(configHome() + QStringLiteral("/Orvo/group.com.brumix.Orvo.json")).data(QStringLiteral("savedScenes")).value_or(QByteArray());
    EXPECT_TRUE(scenes.contains("Their Studio")) << scenes.toStdString();
    // What the import replaced is kept as a backup of this edition.
    const QStringList kept = QDir(dataHome() + QStringLiteral("/com.brumix.Orvo/Backups")).entryList({QStringLiteral("*_BeforeImport.json")});
    EXPECT_EQ(kept.size(), 1) << kept.join(QLatin1Char(' ')).toStdString();

    // Imported once: the next start offers nothing and goes straight to work.
    Orvo again(environment());
    ASSERT_TRUE(again.waitUntilRunning()) << again.err().toStdString();
    EXPECT_FALSE(again.err().contains("settings import prompt shown"));
    EXPECT_EQ(again.stop(), 0) << again.err().toStdString();
}

} // namespace
} // namespace orvo::test
