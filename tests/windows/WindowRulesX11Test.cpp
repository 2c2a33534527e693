/*
 * Runs the window rules and the window manager against a private X display, with real client
 * processes in place of fakes. Two kinds of time are at work: the manual scheduler drives timeouts
 * and polling, while runEventsUntil waits for the X server and the child processes, so several
 * waits have to move both. The test goes in order through recognising the applications, fixing the
 * focus, letting the rules close windows, listing what is left and switching desktops, and each
 * stage relies on the state left by the one before.
 */
#include "windows/WindowAutomationManager.h"
#include "windows/WindowManager.h"

#include "platform/DesktopEntryIndex.h"
#include "platform/proc/LinuxProcessTable.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/X11Workspace.h"
#include "settings/UserSettings.h"
#include "support/ManualScheduler.h"
#include "support/XDisplay.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {

// StartupWMClass is the link between a window and its entry: a window of class OrvoNotes leads to
// org.orvo.Notes. A failed ASSERT returns from this helper only, so the calling test goes on.
void writeDesktopEntry(const QString& directory, const QString& id, const QString& name, const QString& wmClass)
{
    QFile file(directory + QLatin1Char('/') + id + QStringLiteral(".desktop"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nStartupWMClass=%3\n")
                   .arg(name, id.toLower(), wmClass)
                   .toUtf8());
}

// Asks the server afresh on each call, so a wait can repeat it until the windows of a process have
// appeared.
std::vector<WorkspaceWindow> windowsOf(WindowServer& server, pid_t pid)
{
    std::vector<WorkspaceWindow> out;
    for (const WorkspaceWindow& w : server.windows())
        if (w.pid == pid)
            out.push_back(w);
    return out;
}

AppConfig idleRule(const QString& id, double timeout)
{
    AppConfig c(id, id);
    c.enableWindowRules = true;
    c.windowRuleStrategy = AppConfig::WindowRuleStrategy::closeIdle;
    c.windowRuleTimeout = timeout;
    return c;
}

} // namespace

// Under a real window manager: the idle windows of an application with a rule are asked to close
// while another application keeps the focus; an application that asks to save keeps its window
// and its process; an application without a rule keeps its windows.
TEST(WindowRulesX11, IdleWindowsCloseTheWayAUserClosesThem)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    QTemporaryDir applications;
    writeDesktopEntry(applications.path(), QStringLiteral("org.orvo.Notes"), QStringLiteral("Notes"), QStringLiteral("OrvoNotes"));
    writeDesktopEntry(applications.path(), QStringLiteral("org.orvo.Draft"), QStringLiteral("Draft"), QStringLiteral("OrvoDraft"));
    writeDesktopEntry(applications.path(), QStringLiteral("org.orvo.Shell"), QStringLiteral("Shell"), QStringLiteral("OrvoShell"));
    // Only the temporary directory is indexed, so applications installed on the machine cannot be
    // matched by accident.
    DesktopEntryIndex index(QStringList{applications.path()});
    LinuxProcessTable table;
    ManualScheduler scheduler;
    QString failure;
    auto workspace = X11Workspace::open({display->name(), &index, &table, [](pid_t) { return std::optional<QString>(QStringLiteral("test")); }},
                                        &failure);
    ASSERT_TRUE(workspace) << failure.toStdString();
    auto server = X11WindowServer::open(X11Connection::forDisplay(display->name()), &failure);
    ASSERT_TRUE(server) << failure.toStdString();
    // Activating windows and switching desktops go through the window manager, so later failures
    // would be misleading without one.
    ASSERT_TRUE(server->hasWindowManager());

    // The title contains a line break on purpose, for the check of one-line titles below.
    auto notes = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("notes"), QStringLiteral("OrvoNotes"),
                                     QStringLiteral("--windows"), QStringLiteral("2"), QStringLiteral("--close-one"),
                                     QStringLiteral("--title"), QStringLiteral("notes.txt\n(draft)")});
    auto draft = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("draft"), QStringLiteral("OrvoDraft"),
                                     QStringLiteral("--refuse-quit")});
    auto shell = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("shell"), QStringLiteral("OrvoShell"),
                                     QStringLiteral("--windows"), QStringLiteral("2")});
    ASSERT_TRUE(notes->isReady() && draft->isReady() && shell->isReady()) << notes->error().toStdString();
    // The processes map their windows in their own time, so identifiers and window counts are
    // polled. Pending tasks run on each turn to let work queued on the manual scheduler take part.
    ASSERT_TRUE(runEventsUntil([&] {
        scheduler.runPending();
        return workspace->bundleIdentifierOf(notes->pid()) == QStringLiteral("org.orvo.Notes")
            && workspace->bundleIdentifierOf(draft->pid()) == QStringLiteral("org.orvo.Draft")
            && workspace->bundleIdentifierOf(shell->pid()) == QStringLiteral("org.orvo.Shell")
            && windowsOf(*server, notes->pid()).size() == 2 && windowsOf(*server, shell->pid()).size() == 2;
    }));
    // A title with a line break is listed on one line.
    EXPECT_EQ(windowsOf(*server, notes->pid()).front().title, QStringLiteral("notes.txt (draft)"));
    EXPECT_EQ(server->spaceCount(), 4u);

    // The shell has the focus.
    const std::uint32_t shellWindow = windowsOf(*server, shell->pid()).back().id;
    ASSERT_TRUE(server->activateWindow(shellWindow));
    // Activation is only a request. Waiting for it makes sure that no application with a rule
    // holds the focus when monitoring starts.
    ASSERT_TRUE(runEventsUntil([&] { return server->activeWindow() == shellWindow; }));

    auto settings = std::make_shared<UserSettings>();
    // Notes and Draft get a rule with a timeout of 3 seconds; Shell has none and serves as the
    // control.
    settings->appConfigs = std::map<QString, AppConfig>{{QStringLiteral("org.orvo.Notes"), idleRule(QStringLiteral("org.orvo.Notes"), 3)},
                                                        {QStringLiteral("org.orvo.Draft"), idleRule(QStringLiteral("org.orvo.Draft"), 3)}};
    std::vector<ActivityHistoryEvent> events;
    // The service gets plain pointers. The server, the workspace and the scheduler are declared
    // earlier and therefore outlive it.
    WindowAutomationManager automation({.server = server.get(), .workspace = workspace.get(), .scheduler = &scheduler});
    automation.activityHistoryRecorder = [&](const ActivityHistoryEvent& e) { events.push_back(e); };
    automation.setSettings(settings);
    automation.startMonitoring();
    // Two Notes windows and one Draft window are followed. The two of Shell are not, since no rule
    // names it.
    EXPECT_EQ(automation.windowLastActiveMap().size(), 3u);

    // Within the timeout nothing is asked.
    scheduler.advance(2.9);
    EXPECT_TRUE(events.empty());
    // Brings the total to 2.9 + 5.1 = 8 seconds, well past the timeout of 3.
    scheduler.advance(5.1);
    ASSERT_TRUE(runEventsUntil([&] {
        scheduler.runPending();
        return notes->hasExited();
    })) << "the idle windows were not closed";
    EXPECT_EQ(notes->process().exitCode(), 0);
    // Draft's own message proves that the request reached it. Without this wait the checks below
    // could pass merely because the request had not arrived yet.
    ASSERT_TRUE(runEventsUntil([&] { return draft->process().readAllStandardOutput().contains("refused to close"); }));
    // One event for each window that was asked, two for Notes and one for Draft. The refusal does
    // not take Draft's event away, and the window is not asked again within these 8 seconds.
    EXPECT_EQ(events.size(), 3u);
    // Asked, not forced: the draft keeps its window and its process, and the shell its windows.
    EXPECT_FALSE(draft->hasExited());
    EXPECT_EQ(windowsOf(*server, draft->pid()).size(), 1u);
    EXPECT_FALSE(shell->hasExited());
    EXPECT_EQ(windowsOf(*server, shell->pid()).size(), 2u);

    // The window list shows what is left, by application.
    WindowManager manager({.server = server.get(), .workspace = workspace.get(), .scheduler = &scheduler});
    // Only queues the pass; the list is filled when the pending tasks run.
    manager.refresh();
    scheduler.runPending();
    // A set, because the order of the groups is not the point here. Notes is missing since its
    // process has ended.
    std::set<QString> names;
    for (const AppGroup& g : manager.appGroups.get())
        names.insert(g.name);
    EXPECT_EQ(names, (std::set<QString>{QStringLiteral("Draft"), QStringLiteral("Shell")}));

    // Desktops switch through the window manager.
    std::optional<SpaceSwitchOutcome> outcome;
    manager.switchToSpaceSafe(3, [&](SpaceSwitchOutcome o) { outcome = o; });
    ASSERT_TRUE(runEventsUntil([&] {
        // Time moves in steps of 0.05 seconds between rounds of real events. One large step could
        // pass the limit for a switch before the window manager has had a chance to answer.
        scheduler.advance(0.05);
        return outcome.has_value();
    }));
    EXPECT_TRUE(outcome->succeeded) << outcome->reason.toStdString();
    // The server is asked as well, so the reported success is checked against the desktop really
    // shown.
    EXPECT_EQ(server->currentSpace(), 3u);
}
