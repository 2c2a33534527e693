/*
 * Drives the window rules from start to close request against fake windows, applications,
 * processes and time. A test fills the settings and the window list, hands the settings to the
 * manager and starts it; advancing the manual scheduler then runs the timer passes, and the
 * results are read from the recorded close requests and history events. Idle time is kept per
 * window, and the window in front does not age. Much of the work runs inside the calls themselves,
 * so window lists must be in place before the call that starts a pass. The last test covers the
 * text format for window lists on its own.
 */
#include "windows/WindowAutomationManager.h"
#include "windows/WindowRuleMarkers.h"

#include "settings/UserSettings.h"
#include "vocabulary/AppInfo.h"
#include "support/FakeProcessTable.h"
#include "support/FakeWindowServer.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;
using Strategy = AppConfig::WindowRuleStrategy;

namespace {

const QString kEditor = QStringLiteral("org.example.Editor");
const QString kTerminal = QStringLiteral("org.example.Terminal");
const QString kFirefox = QStringLiteral("org.mozilla.firefox");
const QString kFiles = QStringLiteral("org.gnome.Nautilus");

// The identifier doubles as the display name. Without a timeout the manager falls back to its
// default timer interval, which the interval test shows to be 30 seconds.
AppConfig rule(const QString& id, Strategy strategy, std::optional<double> timeout, std::vector<QString> targets = {})
{
    AppConfig c(id, id);
    // Without this switch the rule is ignored even when its application runs.
    c.enableWindowRules = true;
    c.windowRuleStrategy = strategy;
    c.windowRuleTimeout = timeout;
    c.windowRuleTargets = std::move(targets);
    return c;
}

// A file manager that tells what the test says, at once.
class FakeFileManagerWindows final : public FileManagerWindows {
public:
    // The manager asks again on later passes, so this has to keep its value after an answer. Left
    // empty, the file manager tells nothing and folders can be known from titles alone.
    std::optional<FileManagerWindowListing> listing;
    PendingValue<std::optional<FileManagerWindowListing>>* hold = nullptr; // set: answers when the test says
    QCoro::Task<std::optional<FileManagerWindowListing>> openWindowsWithLocations() override
    {
        // With hold set the coroutine suspends here until the test resolves the value, which keeps
        // a pass open for as long as a test needs.
        if (hold)
            co_return co_await hold->wait();
        // A copy: the task's promise moves what it is given.
        std::optional<FileManagerWindowListing> answer = listing;
        co_return answer;
    }
};

// The manager holds plain pointers to the fakes, and its recorder writes to events. Members are
// destroyed in reverse order of declaration, so automation must stay last: it then goes first,
// while everything it points to is still alive.
struct WindowRulesFixture : ::testing::Test {
    ManualScheduler scheduler;
    FakeWorkspace workspace;
    FakeWindowServer server;
    FakeFileManagerWindows fileManager;
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    std::vector<ActivityHistoryEvent> events;
    std::unique_ptr<WindowAutomationManager> automation;

    void SetUp() override
    {
        workspace.addApp({.pid = 100, .bundleIdentifier = kEditor, .name = QStringLiteral("Editor")});
        workspace.addApp({.pid = 200, .bundleIdentifier = kTerminal, .name = QStringLiteral("Terminal")});
        automation = std::make_unique<WindowAutomationManager>(WindowAutomationManager::Services{
            .server = &server, .workspace = &workspace, .scheduler = &scheduler, .fileManager = &fileManager});
        automation->activityHistoryRecorder = [this](const ActivityHistoryEvent& e) { events.push_back(e); };
    }

    // Rules are keyed by bundle identifier, and emplace keeps the first of two with the same one.
    // Once monitoring runs, replacing the table is noticed by the manager and leads to a reload
    // after a short delay.
    void setRules(std::vector<AppConfig> rules)
    {
        std::map<QString, AppConfig> map;
        for (auto& r : rules)
            map.emplace(r.bundleIdentifier, r);
        settings->appConfigs = map;
    }

    // Lists requests in the order they were made, not windows that are gone: a request stays
    // recorded even when the window refuses to close.
    std::vector<std::uint32_t> closed() const
    {
        std::vector<std::uint32_t> out;
        for (const auto& [id, _] : server.closeRequests)
            out.push_back(id);
        return out;
    }

    // Changes what the server reports and tells nobody. A test that wants the change noticed
    // between timer passes also calls activateApp on the workspace.
    void focus(std::uint32_t window) { server.active = window; }
};

} // namespace

TEST_F(WindowRulesFixture, IdleWindowsCloseAfterTheTimeoutWhileAnotherApplicationHasTheFocus)
{
    setRules({rule(kEditor, Strategy::closeIdle, 15)});
    server.list = {FakeWindowServer::window(1, 100, QStringLiteral("a")), FakeWindowServer::window(2, 100, QStringLiteral("b")),
                   FakeWindowServer::window(3, 200, QStringLiteral("shell"))};
    focus(3);
    automation->setSettings(settings);
    automation->startMonitoring();
    // The two editor windows are tracked; the terminal has no rule, so its window is not.
    EXPECT_EQ(automation->windowLastActiveMap().size(), 2u);
    EXPECT_TRUE(automation->hasArmedTimer());
    // The interval is a third of the timeout: 15 / 3 = 5.
    EXPECT_EQ(automation->armedTimerInterval(), 5.0);

    // Exactly the timeout is not enough; the next timer pass after it closes both.
    scheduler.advance(15);
    EXPECT_TRUE(server.closeRequests.empty());
    // Passes run at 5, 10, 15 and 20 seconds. At 15 the idle time equals the timeout and the test
    // is strictly greater, so the close comes at 20.
    scheduler.advance(5);
    // Requests come in the reverse of the server's list order, so window 2 is asked before window
    // 1.
    EXPECT_EQ(closed(), (std::vector<std::uint32_t>{2, 1}));
    // A request carries the process the window is believed to belong to, which lets the server
    // refuse if the window has changed hands.
    EXPECT_EQ(server.closeRequests[0].second, 100);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].action, ActivityHistoryEvent::Action::windowRuleApplied);
    EXPECT_EQ(events[0].reasonCode, ActivityHistoryEvent::ReasonCode::windowRuleTimeout);
    EXPECT_EQ(events[0].source, ActivityHistoryEvent::Source::windowRule);
    EXPECT_EQ(events[0].message, QStringLiteral("Window rule applied — Editor"));
    // The application without a rule keeps its window.
    EXPECT_EQ(server.list.size(), 1u);
}

// Closing a terminal's window ends what runs in it: an idle window of a terminal that runs a job
// stays, its timer started again, and closes a timeout after the job ended.
TEST_F(WindowRulesFixture, AnIdleWindowOfATerminalThatRunsAJobStaysUntilTheJobEnds)
{
    // The table must outlive the passes below. The job 302 sits under 301, which belongs to the
    // terminal process 300, and erasing 302 is how the job ends.
    FakeProcessTable table;
    workspace.addApp({.pid = 300, .bundleIdentifier = QStringLiteral("org.example.Xterm"), .name = QStringLiteral("xterm"),
                      .executableURL = QStringLiteral("/usr/bin/xterm")});
    table.addTerminal(300, 301);
    table.addJob(302, 301, QStringLiteral("make"));
    setRules({rule(QStringLiteral("org.example.Xterm"), Strategy::closeIdle, 15)});
    server.list = {FakeWindowServer::window(7, 300, QStringLiteral("make")), FakeWindowServer::window(3, 200, QStringLiteral("shell"))};
    focus(3);
    automation->setSettings(settings);
    automation->startMonitoring();

    // Four times the timeout passes without a request, because the job is found each time the
    // window is due.
    scheduler.advance(60);
    EXPECT_TRUE(server.closeRequests.empty());
    table.processes.erase(302);
    scheduler.advance(10);
    EXPECT_TRUE(server.closeRequests.empty()) << "a timeout from when the job was last seen";
    // The job was last seen at 60 seconds. At 70 the window is 10 seconds old and at 75 exactly
    // 15, which is not enough; the pass at 80 closes it.
    scheduler.advance(15);
    EXPECT_EQ(closed(), std::vector<std::uint32_t>{7});
}

TEST_F(WindowRulesFixture, TheFrontWindowsTimerResetsAndAFailedCloseIsRecorded)
{
    // A third of 12 is 4, which is raised to the smallest interval of 5, so passes fall on
    // multiples of 5 seconds.
    setRules({rule(kEditor, Strategy::closeIdle, 12)});
    server.list = {FakeWindowServer::window(2, 100, QStringLiteral("back")), FakeWindowServer::window(1, 100, QStringLiteral("front")),
                   FakeWindowServer::window(3, 200, QStringLiteral("shell"))};
    focus(1);
    automation->setSettings(settings);
    automation->startMonitoring();
    // Entries are keyed by identifier and window id. The front window has none while it is in
    // front, so it has no age to exceed.
    EXPECT_EQ(automation->windowLastActiveMap().count(kEditor + QStringLiteral(":1")), 0u);
    scheduler.advance(10);
    // The user moves to the terminal: the front window starts ageing only now.
    focus(3);
    // The activation lets window 1 start ageing at 10 seconds. It is 10 old at 20 and 15 old at
    // 25, past the timeout of 12, while window 2, ageing since the start, is asked at 15.
    workspace.activateApp(200);
    // The fake still records the request but leaves the window in the list. Window 2 must not be
    // asked again on the following passes at 20 and 25; it has to wait out a new timeout first.
    server.closeRemoves = false; // the editor asks to save and keeps the window
    scheduler.advance(5);
    EXPECT_EQ(closed(), (std::vector<std::uint32_t>{2}));
    scheduler.advance(5);
    EXPECT_EQ(closed(), (std::vector<std::uint32_t>{2}));
    scheduler.advance(5);
    EXPECT_EQ(closed(), (std::vector<std::uint32_t>{2, 1}));

    // A window whose id passes to another process just before its close is not closed on the
    // old owner's behalf, and the attempt is recorded as failed.
    server.list = {FakeWindowServer::window(2, 100, QStringLiteral("back"))};
    // Only the records are emptied; the manager's idle times go on. Window 2 is still too young at
    // 30 seconds and is due at 35.
    server.closeRequests.clear();
    events.clear();
    scheduler.advance(5);
    EXPECT_TRUE(server.closeRequests.empty());
    // The hook runs after the pass has read the list, so the decision rests on process 100 while
    // the window already belongs to 200. The request still names 100, and that mismatch is what
    // makes it fail.
    server.afterNextRead = [&] { server.list[0].pid = 200; };
    scheduler.advance(5);
    ASSERT_EQ(server.closeRequests.size(), 1u);
    EXPECT_EQ(server.closeRequests[0].second, 100);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].action, ActivityHistoryEvent::Action::windowRuleFailed);
    EXPECT_EQ(events[0].reasonCode, ActivityHistoryEvent::ReasonCode::windowRuleExecutionFailed);
}

// A rule for an application that no desktop entry names is kept under its process's key, and
// holds like any other: its window in front stays, the others close.
TEST_F(WindowRulesFixture, ARuleForAnApplicationWithoutADesktopEntryClosesItsIdleWindows)
{
    workspace.addApp({.pid = 300, .name = QStringLiteral("viewer")});
    // The application has no identifier, so the rule has to use the same key that AppInfo builds
    // from the process id; any other spelling would not match.
    setRules({rule(AppInfo::unknownApplicationKey(300), Strategy::closeIdle, 12)});
    server.list = {FakeWindowServer::window(5, 300, QStringLiteral("back")), FakeWindowServer::window(4, 300, QStringLiteral("front")),
                   FakeWindowServer::window(3, 200, QStringLiteral("shell"))};
    focus(4);
    automation->setSettings(settings);
    automation->startMonitoring();
    scheduler.advance(20);
    EXPECT_EQ(closed(), (std::vector<std::uint32_t>{5}));
    // Window 4 was spared only because it was in front. Once the terminal has the focus it ages
    // like the other and is past 12 seconds within the next 20.
    focus(3);
    workspace.activateApp(200);
    scheduler.advance(20);
    EXPECT_EQ(closed(), (std::vector<std::uint32_t>{5, 4}));
}

TEST_F(WindowRulesFixture, RulesFollowTheTableAndTheRunningApplications)
{
    auto off = rule(kTerminal, Strategy::closeIdle, 60);
    off.enableWindowRules = false;
    // Neither rule is in force: one is switched off though its application runs, the other is on
    // but its application does not run. With nothing to apply, no timer is armed and the window
    // list is not even read.
    setRules({off, rule(QStringLiteral("org.example.Absent"), Strategy::closeIdle, 60)});
    automation->setSettings(settings);
    automation->startMonitoring();
    EXPECT_FALSE(automation->hasArmedTimer());
    EXPECT_EQ(server.windowReads, 0);

    // Launching the application with a rule starts a pass and the timer.
    server.list = {FakeWindowServer::window(7, 300, QStringLiteral("x"))};
    // The launch runs a pass before it returns, so the window had to be listed first. The interval
    // of 20 that follows is a third of 60.
    workspace.launch({.pid = 300, .bundleIdentifier = QStringLiteral("org.example.Absent"), .name = QStringLiteral("Absent")});
    EXPECT_EQ(server.windowReads, 1);
    EXPECT_EQ(automation->windowLastActiveMap().size(), 1u);
    EXPECT_EQ(automation->armedTimerInterval(), 20.0);
    // Quitting it drops its timers and the timer, without a pass.
    workspace.endApp(300);
    EXPECT_EQ(server.windowReads, 1);
    EXPECT_TRUE(automation->windowLastActiveMap().empty());
    EXPECT_FALSE(automation->hasArmedTimer());

    // Edits in quick succession make one reload.
    setRules({rule(kEditor, Strategy::closeIdle, 60)});
    setRules({rule(kEditor, Strategy::closeIdle, 45)});
    // The reload reads the windows when it runs, not when the rules were edited, so setting the
    // list after the edits is early enough.
    server.list = {FakeWindowServer::window(1, 100, QStringLiteral("a"))};
    scheduler.advance(0.2);
    EXPECT_EQ(server.windowReads, 2);
    // An interval of 15 comes from the second edit, 45 / 3, so the last one wins. One read for
    // each edit would have brought the count to 3.
    EXPECT_EQ(automation->armedTimerInterval(), 15.0);

    automation->startMonitoring(); // a second start installs nothing twice
    automation->stopMonitoring();
    EXPECT_TRUE(automation->windowLastActiveMap().empty());
    // After stopping, neither an activation nor 100 seconds of timer time may lead to another
    // read.
    workspace.activateApp(100);
    scheduler.advance(100);
    EXPECT_EQ(server.windowReads, 2);
}

TEST_F(WindowRulesFixture, TimerIntervalsAndPassCoalescing)
{
    // No rules and a rule without a timeout both give 30. Otherwise the interval is a third of the
    // timeout, 60 giving 20, with 5 as the lower bound, since 12 would give 4.
    EXPECT_EQ(WindowAutomationManager::timerInterval({}), 30);
    EXPECT_EQ(WindowAutomationManager::timerInterval({rule(kEditor, Strategy::closeIdle, std::nullopt)}), 30);
    EXPECT_EQ(WindowAutomationManager::timerInterval({rule(kEditor, Strategy::closeIdle, 60)}), 20);
    EXPECT_EQ(WindowAutomationManager::timerInterval({rule(kEditor, Strategy::closeIdle, 12)}), 5);
    // A strategy the application does not support does not count.
    EXPECT_EQ(WindowAutomationManager::timerInterval({rule(kFirefox, Strategy::closeIdle, 12), rule(kEditor, Strategy::closeIdle, 45)}), 15);

    // A pass that waits on the file manager keeps running while three more are asked for: they
    // make one more pass.
    workspace.addApp({.pid = 400, .bundleIdentifier = kFiles, .name = QStringLiteral("Files")});
    setRules({rule(kFiles, Strategy::closeNonWhitelisted, 60)});
    PendingValue<std::optional<FileManagerWindowListing>> answer;
    fileManager.hold = &answer;
    automation->setSettings(settings);
    automation->startMonitoring();
    // The first flag says that a pass is running, the second that another was asked for meanwhile.
    // A flag rather than a count is why three requests make one more pass.
    EXPECT_EQ(automation->refreshState(), (WindowAutomationManager::RefreshState{true, false}));
    for (int i = 0; i < 3; ++i)
        automation->reloadRules(true);
    EXPECT_EQ(automation->refreshState(), (WindowAutomationManager::RefreshState{true, true}));
    // The window list is read before the file manager is asked, so the waiting pass has made its
    // one read and the requests have added none.
    EXPECT_EQ(server.windowReads, 1);
    // This has to come before the resolve: resolving resumes the first pass and runs the second
    // within the same call, and the second would otherwise wait on the same held value.
    fileManager.hold = nullptr;
    answer.resolve(std::nullopt);
    EXPECT_EQ(server.windowReads, 2);
    EXPECT_EQ(automation->refreshState(), WindowAutomationManager::RefreshState{});
    const auto pending = scheduler.pending();
    ASSERT_EQ(pending.size(), 1u);
    // The clock has not moved, so the due time is the interval itself, 60 / 3 = 20, and the
    // tolerance is a fifth of it, 4. A single pending entry shows that the reloads did not leave
    // extra timers behind.
    EXPECT_DOUBLE_EQ(pending[0].due, 20.0);
    EXPECT_DOUBLE_EQ(pending[0].tolerance, 4.0);
}

TEST_F(WindowRulesFixture, NoWindowManagerPausesTheRulesAndSaysSoOnce)
{
    LogCapture logs;
    setRules({rule(kEditor, Strategy::closeIdle, 12)});
    server.list = {FakeWindowServer::window(1, 100, QStringLiteral("a"))};
    server.windowManager = false;
    automation->setSettings(settings);
    automation->startMonitoring();
    // The timer keeps running while the rules are paused, every 5 seconds here, which is how the
    // return of the window manager is noticed. The message must still appear once, not once for
    // each pass.
    scheduler.advance(60);
    EXPECT_TRUE(automation->isPausedForWindowManager());
    EXPECT_TRUE(server.closeRequests.empty());
    EXPECT_EQ(logs.messages().filter(QStringLiteral("paused")).size(), 1);
    server.windowManager = true;
    scheduler.advance(5);
    EXPECT_FALSE(automation->isPausedForWindowManager());
    // The window is tracked again after the pause but has not been asked to close, despite having
    // been listed all along.
    EXPECT_EQ(automation->windowLastActiveMap().size(), 1u);
}

TEST_F(WindowRulesFixture, PrivateBrowserWindowsByTitleMark)
{
    struct Case {
        const char* bundle;
        const char* title;
        bool isPrivate;
    };
    // The mark counts only where the browser itself puts it, not anywhere in the title, so a page
    // about private browsing is not taken for a private window. Blanks after the mark and line
    // breaks in the page title do no harm, and the same mark in a program that is not a browser
    // means nothing.
    const std::vector<Case> cases{
        {"org.mozilla.firefox", "Bank — Mozilla Firefox Private Browsing", true},
        {"firefox", "News — Private Browsing ", true},
        {"firefox", "How to use Private Browsing in Firefox — Mozilla Firefox", false},
        {"chromium", "New Tab - Chromium (Incognito)", true},
        {"google-chrome", "incognito mode explained - Google Chrome", false},
        {"brave-browser", "Search - Brave (Private)", true},
        {"microsoft-edge", "Mail - [InPrivate] - Microsoft Edge", true},
        {"microsoft-edge", "Mail - Microsoft Edge", false},
        {"vivaldi-stable", "Start Page - Vivaldi (Private)", true},
        {"org.example.Editor", "notes (Incognito)", false},
        {"chromium", "line\nbreak - Chromium (Incognito)", true},
        {"chromium", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windowrules::isPrivateBrowserWindow(QString::fromUtf8(c.bundle), QString::fromUtf8(c.title)), c.isPrivate)
            << c.bundle << " / " << c.title;

    workspace.addApp({.pid = 300, .bundleIdentifier = kFirefox, .name = QStringLiteral("Firefox")});
    setRules({rule(kFirefox, Strategy::closeIncognito, 30)});
    server.list = {FakeWindowServer::window(1, 300, QStringLiteral("Docs — Mozilla Firefox")),
                   FakeWindowServer::window(2, 300, QStringLiteral("Bank — Mozilla Firefox Private Browsing")),
                   FakeWindowServer::window(3, 200, QStringLiteral("shell"))};
    focus(3);
    automation->setSettings(settings);
    automation->startMonitoring();
    // A timeout of 30 gives passes every 10 seconds. At 30 the age is not yet greater than the
    // timeout, so the close falls on 40.
    scheduler.advance(40);
    EXPECT_EQ(closed(), (std::vector<std::uint32_t>{2}));
}

TEST_F(WindowRulesFixture, FileManagerWindowsOutsideKeptFoldersClose)
{
    workspace.addApp({.pid = 400, .bundleIdentifier = kFiles, .name = QStringLiteral("Files")});
    // The two targets show both ways to name a kept folder: a full path, where a trailing slash
    // makes no difference, and a bare name, which matches a folder of that name wherever it lies.
    setRules({rule(kFiles, Strategy::closeNonWhitelisted, 30, {QStringLiteral("/home/u/Work/"), QStringLiteral("Downloads")})});
    auto byPath = FakeWindowServer::window(5, 400, QStringLiteral("Object path"));
    byPath.gtkObjectPath = QStringLiteral("/org/gnome/Nautilus/window/1");
    server.list = {
        FakeWindowServer::window(1, 400, QStringLiteral("Projects")),     // FileManager1: /home/u/Projects
        FakeWindowServer::window(2, 400, QStringLiteral("Work")),         // FileManager1: /home/u/Work
        FakeWindowServer::window(3, 400, QStringLiteral("Trash")),        // FileManager1: trash:/// (not a folder on disk)
        FakeWindowServer::window(4, 400, QStringLiteral("/tmp/build - Files")), // not told: the title is the path
        byPath,                                                            // by object path, served by this process
        FakeWindowServer::window(6, 400, QStringLiteral("Home")),         // not told, no path: never closed
        FakeWindowServer::window(7, 400, QStringLiteral("/home/u/Downloads/")),
        FakeWindowServer::window(8, 200, QStringLiteral("shell")),
    };
    // The listing comes from process 400 and names windows in several ways: a decimal id, a
    // hexadecimal id, one with an "x11:" prefix, and an object path. All must lead to the same
    // kind of match.
    fileManager.listing = FileManagerWindowListing{
        400,
        {{QStringLiteral("1"), {QStringLiteral("file:///home/u/Projects")}},
         {QStringLiteral("0x2"), {QStringLiteral("file:///home/u/Work/")}},
         {QStringLiteral("x11:0x3"), {QStringLiteral("trash:///")}},
         {QStringLiteral("/org/gnome/Nautilus/window/1"), {QStringLiteral("file:///srv/data")}}},
    };
    focus(8);
    automation->setSettings(settings);
    automation->startMonitoring();
    scheduler.advance(40);
    auto ids = closed();
    std::sort(ids.begin(), ids.end());
    // Window 1 lies outside the kept folders, 4 has its path in the title and 5 is matched by
    // object path. Windows 2 and 7 show kept folders, 3 is not on disk, and 6 has no known folder,
    // which must count as a reason to keep it.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 4, 5}));

    // The same object path from a file manager in another process names none of these windows.
    server.closeRequests.clear();
    server.list = {byPath, FakeWindowServer::window(8, 200, QStringLiteral("shell"))};
    // An object path is unique only within the process that serves it, so the listing's owner has
    // to match the window's process before the path may be used.
    fileManager.listing->owner = 999;
    scheduler.advance(40);
    EXPECT_TRUE(server.closeRequests.empty());

    EXPECT_EQ(windowrules::folderFromTitle(QStringLiteral("/a/b — Files"), QStringLiteral("Files")), QStringLiteral("/a/b"));
    EXPECT_FALSE(windowrules::folderFromTitle(QStringLiteral("Documents"), QStringLiteral("Files")));
    // With no targets given, Downloads is still kept, so the list has a built-in entry. Keeping
    // covers the folder itself but not what lies below it, as the next check shows.
    EXPECT_TRUE(windowrules::isKeptFolder(QStringLiteral("/x/Downloads/"), windowrules::keptFolders({})));
    EXPECT_FALSE(windowrules::isKeptFolder(QStringLiteral("/x/Downloads/sub"), windowrules::keptFolders({})));
}

TEST(WindowListParser, BothShapes)
{
    using L = std::vector<ListedWindow>;
    // Both the nested and the flat text must give these same pairs, each an id with its number.
    const auto two = L{{QStringLiteral("1234"), 1}, {QStringLiteral("5678"), 2}};
    EXPECT_EQ(WindowAutomationManager::parseWindowList(QStringLiteral("{{1234, 1}, {5678, 2}}")), two);
    EXPECT_EQ(WindowAutomationManager::parseWindowList(QStringLiteral("1234, 1, 5678, 2")), two);
    // Values are taken two by two, so an id left without its number at the end is dropped while
    // the complete pairs before it stand.
    EXPECT_EQ(WindowAutomationManager::parseWindowList(QStringLiteral("1234, 1, 5678")), (L{{QStringLiteral("1234"), 1}}));
    EXPECT_TRUE(WindowAutomationManager::parseWindowList(QStringLiteral("7")).empty());
    EXPECT_TRUE(WindowAutomationManager::parseWindowList(QString()).empty());
    // Leading zeros are removed from the id, so "0042" and "42" name the same window.
    EXPECT_EQ(WindowAutomationManager::parseWindowList(QStringLiteral("0042, 1")), (L{{QStringLiteral("42"), 1}}));
    // Whatever shape windowListText writes, the parser must read it back to the same list.
    EXPECT_EQ(WindowAutomationManager::parseWindowList(WindowAutomationManager::windowListText(two)), two);
}
