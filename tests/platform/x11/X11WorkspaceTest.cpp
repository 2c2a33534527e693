/*
 * Runs X11Workspace against a private X display and real window processes, and checks which
 * running applications it lists, how it names them and what it announces about them. Most tests
 * use a fixture that writes a desktop entry, builds the index from it, opens the workspace and
 * records announced pids in vectors. A test then starts a window process, lets the event loop run
 * until a condition holds, and compares the workspace's objects with the process it started. The
 * later tests stand alone because they need a different process table, server or workspace. Index,
 * table and display are handed to the workspace by pointer or name, so they have to outlive it.
 */
#include "platform/x11/X11Workspace.h"

#include "platform/proc/LinuxProcessTable.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <thread>

using namespace orvo;
using namespace orvo::test;
using Policy = RunningApplication::ActivationPolicy;

namespace {

// Members are declared in dependency order: display, table and index come before the workspace
// that uses them, and the subscriptions come last. Destruction runs the other way round, which
// matches the explicit order in TearDown.
class X11WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        display_ = startPrivateXDisplay();
        // A display that cannot be had on this machine skips the test, while one that should have
        // started fails it. Both macros return from SetUp, and the test body is then not run.
        // TearDown still is, so it must cope with a workspace and subscriptions that were never
        // set.
        if (!display_->isReady()) {
            if (display_->isUnavailable())
                GTEST_SKIP() << display_->error().toStdString();
            FAIL() << display_->error().toStdString();
        }
        applications_ = dataHome() + QStringLiteral("/applications");
        QDir().mkpath(applications_);
        // The entry must exist before the index is built from the directory. Its StartupWMClass is
        // what ties a window of class OrvoTestApp to org.orvo.TestApp, as the program actually
        // started has another name than the one in Exec.
        writeEntry(QStringLiteral("org.orvo.TestApp"), "[Desktop Entry]\nType=Application\nName=Orvo Test\n"
                                                       "Name[de]=Orvo-Test\nExec=orvo-test-app %U\n"
                                                       "StartupWMClass=OrvoTestApp\n");
        // Only the test's own directory is indexed, so entries installed on the machine cannot
        // change which identity a window gets.
        index_ = std::make_unique<DesktopEntryIndex>(QStringList{applications_});
        QString failure;
        // Test runs have no login session to tell: every process counts as one of ours.
        workspace_ = X11Workspace::open({display_->name(), index_.get(), &table_,
                                         [](pid_t) { return std::optional<QString>(QStringLiteral("test")); }},
                                        &failure);
        ASSERT_TRUE(workspace_) << failure.toStdString();
        launched_ = workspace_->didLaunchApplication.subscribe([this](RunningApplicationRef app) { launchedPids_.push_back(app->processIdentifier()); });
        terminated_ = workspace_->didTerminateApplication.subscribe([this](RunningApplicationRef app) { terminatedPids_.push_back(app->processIdentifier()); });
        activated_ = workspace_->didActivateApplication.subscribe([this](RunningApplicationRef app) { activatedPids_.push_back(app->processIdentifier()); });
        // Deactivations and activations go into one vector so that their relative order can be
        // checked. With first as pid 100 and second as pid 200, moving from second to first gives
        // -200, 100.
        deactivated_ = workspace_->didDeactivateApplication.subscribe([this](RunningApplicationRef app) {
            focusChanges_.push_back(-app->processIdentifier());
        });
        // This is a second subscription to the same signal: activatedPids_ alone could not show
        // whether an activation came before or after a deactivation.
        focusActivated_ = workspace_->didActivateApplication.subscribe([this](RunningApplicationRef app) { focusChanges_.push_back(app->processIdentifier()); });
    }

    void TearDown() override
    {
        // The callbacks append to vectors of this fixture, so they are dropped before the
        // applications end and the workspace goes. Nothing is recorded during the rest of the
        // teardown.
        launched_.reset();
        terminated_.reset();
        activated_.reset();
        deactivated_.reset();
        focusActivated_.reset();
        apps_.clear();
        workspace_.reset();
    }

    // The id becomes the file name, so org.orvo.Tool is written to org.orvo.Tool.desktop. The file
    // is closed when the function returns. An index that already exists does not know the entry
    // until rescan() is called, which tests adding entries must do before they start a process.
    QString writeEntry(const QString& id, const QByteArray& text)
    {
        const QString path = applications_ + QLatin1Char('/') + id + QStringLiteral(".desktop");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    // A copy of the window app under another program name; empty when it cannot be made.
    static QString windowAppCalled(const QString& name)
    {
        // QFile::copy does not overwrite, so a second call with the same name under the same data
        // home returns an empty string. Callers check for that before they start the program.
        const QString program = dataHome() + QStringLiteral("/bin/") + name;
        if (!QDir().mkpath(dataHome() + QStringLiteral("/bin")) || !QFile::copy(QStringLiteral(ORVO_TEST_WINDOW_APP), program))
            return {};
        return program;
    }

    // The returned pointer is borrowed from apps_ and stays valid while further applications are
    // added, since only the owning pointers move when the vector grows. A failed start is recorded
    // but does not stop the test, because a function returning a value cannot use the ASSERT
    // macros.
    TestWindowApp* start(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        apps_.push_back(startTestWindowApp(args, env));
        EXPECT_TRUE(apps_.back()->isReady()) << apps_.back()->error().toStdString();
        return apps_.back().get();
    }

    // Started and listed (after its launch was announced).
    RunningApplicationRef startListed(const QStringList& args)
    {
        // Waits for the pid in launchedPids_, not merely for the process to be ready, so the
        // workspace has already read the window when this returns. If the announcement does not
        // come, the failure is recorded and the result may be null, which is why callers assert on
        // it.
        TestWindowApp* app = start(args);
        const pid_t pid = app->pid();
        EXPECT_TRUE(runEventsUntil([&] { return std::count(launchedPids_.begin(), launchedPids_.end(), pid) > 0; }))
            << "no launch announced for pid " << pid;
        return workspace_->runningApplication(pid);
    }

    static bool contains(const std::vector<pid_t>& pids, pid_t pid) { return std::count(pids.begin(), pids.end(), pid) > 0; }

    std::unique_ptr<PrivateXDisplay> display_;
    QString applications_;
    LinuxProcessTable table_;
    std::unique_ptr<DesktopEntryIndex> index_;
    std::unique_ptr<X11Workspace> workspace_;
    std::vector<std::unique_ptr<TestWindowApp>> apps_;
    std::vector<pid_t> launchedPids_, terminatedPids_, activatedPids_;
    // Deactivations as negative pids, activations as positive ones, in the order announced.
    std::vector<pid_t> focusChanges_;
    Subscription launched_, terminated_, activated_, deactivated_, focusActivated_;
};

TEST_F(X11WorkspaceTest, ListsAWindowApplicationWithItsProcessAndDesktopIdentity)
{
    // The two words after --wm-class are the instance and the class. Only the class, OrvoTestApp,
    // equals the entry's StartupWMClass.
    auto app = startListed({QStringLiteral("--wm-class"), QStringLiteral("orvo-test"), QStringLiteral("OrvoTestApp")});
    ASSERT_TRUE(app);
    const pid_t pid = apps_.back()->pid();
    // The start time is read from the same table the workspace was given, so the two values can be
    // compared for equality without any conversion.
    const auto stat = table_.stat(pid);
    ASSERT_TRUE(stat);

    EXPECT_EQ(app->processIdentifier(), pid);
    EXPECT_EQ(app->processStartTime(), stat->startTime);
    EXPECT_EQ(app->bundleIdentifier(), QStringLiteral("org.orvo.TestApp"));
    EXPECT_EQ(app->localizedName(), QStringLiteral("Orvo Test"));
    EXPECT_EQ(app->bundleURL(), applications_ + QStringLiteral("/org.orvo.TestApp.desktop"));
    EXPECT_EQ(app->executableURL(), QFileInfo(QStringLiteral(ORVO_TEST_WINDOW_APP)).canonicalFilePath());
    EXPECT_EQ(app->activationPolicy(), Policy::regular);
    EXPECT_TRUE(app->launchDate().has_value());
    EXPECT_FALSE(app->isTerminated());

    const auto all = workspace_->runningApplications();
    // The list must hold the very object that the lookup by pid returned, and hold it once.
    ASSERT_EQ(std::count(all.begin(), all.end(), app), 1);
    EXPECT_EQ(workspace_->runningApplications(QStringLiteral("org.orvo.TestApp")), std::vector<RunningApplicationRef>{app});
    EXPECT_TRUE(workspace_->runningApplications(QStringLiteral("org.other")).empty());
    EXPECT_TRUE(workspace_->hasWindowManagerAndKeySimulation());
}

TEST_F(X11WorkspaceTest, WindowsOfOneProcessMakeOneApplication)
{
    auto app = startListed({QStringLiteral("--windows"), QStringLiteral("3")});
    ASSERT_TRUE(app);
    const auto all = workspace_->runningApplications();
    // Counting by pid rather than by object also catches a second application object made for the
    // same process, which a search for app itself would miss.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const auto& a) { return a->processIdentifier() == app->processIdentifier(); }), 1);
    // No desktop entry: named after the window class, still an ordinary application.
    EXPECT_FALSE(app->bundleIdentifier().has_value());
    EXPECT_EQ(app->localizedName(), QStringLiteral("OrvoTestWindow"));
    EXPECT_EQ(app->activationPolicy(), Policy::regular);
}

// A dialog of another class that maps first (Tk's "Toplevel") does not fix the application's
// identity: when its own window maps, it is known by its own desktop entry from then on.
TEST_F(X11WorkspaceTest, AWindowThatNamesTheApplicationBetterTakesItsIdentityOver)
{
    // The two entries match in different ways. Interpreter can be found only through the program
    // name tkinterp, Tool only through the window class ToolMain, so each expected name below
    // shows which rule was applied.
    writeEntry(QStringLiteral("org.orvo.Interpreter"), "[Desktop Entry]\nType=Application\nName=Interpreter\nExec=tkinterp\n");
    const QString tool = writeEntry(QStringLiteral("org.orvo.Tool"), "[Desktop Entry]\nType=Application\nName=Tool\n"
                                                                      "Exec=tool\nStartupWMClass=ToolMain\n");
    index_->rescan();
    const QString program = windowAppCalled(QStringLiteral("tkinterp"));
    ASSERT_FALSE(program.isEmpty());
    std::vector<RunningApplicationRef> renamed;
    // Declared after the vector it fills, so the subscription ends before the vector does.
    const Subscription identified = workspace_->didChangeApplicationIdentity.subscribe([&](RunningApplicationRef app) { renamed.push_back(app); });

    // The process first maps a dialog of class Toplevel, which no entry claims, and holds back a
    // window of class ToolMain until it is told to map it. It is started directly because start()
    // has no parameter for another program.
    apps_.push_back(startTestWindowApp({QStringLiteral("--type"), QStringLiteral("dialog"), QStringLiteral("--wm-class"), QStringLiteral("toplevel"),
                                        QStringLiteral("Toplevel"), QStringLiteral("--then-window"), QStringLiteral("tool"), QStringLiteral("ToolMain")},
                                       QProcessEnvironment::systemEnvironment(), {}, program));
    ASSERT_TRUE(apps_.back()->isReady()) << apps_.back()->error().toStdString();
    const pid_t pid = apps_.back()->pid();
    ASSERT_TRUE(runEventsUntil([&] { return workspace_->runningApplication(pid) != nullptr; }));
    const auto app = workspace_->runningApplication(pid);
    EXPECT_EQ(app->bundleIdentifier(), QStringLiteral("org.orvo.Interpreter")) << "only its program names it yet";
    EXPECT_EQ(app->localizedName(), QStringLiteral("Interpreter"));

    // The line on the process's standard input makes it map the second window. The wait then
    // watches the object obtained earlier, so it succeeds only if that object is updated in place
    // and not replaced.
    apps_.back()->process().write("map\n");
    ASSERT_TRUE(runEventsUntil([&] { return app->bundleIdentifier() == QStringLiteral("org.orvo.Tool"); }));
    EXPECT_EQ(app->localizedName(), QStringLiteral("Tool"));
    EXPECT_EQ(app->bundleURL(), tool);
    EXPECT_EQ(app->activationPolicy(), Policy::regular);
    // One identity change is expected, carrying the same object. The checks after it make sure the
    // change is not also reported as an end and a new launch, and that the old identifier no
    // longer finds the application.
    EXPECT_EQ(renamed, std::vector<RunningApplicationRef>{app});
    EXPECT_EQ(workspace_->runningApplication(pid), app) << "the same application, renamed";
    EXPECT_EQ(std::count(launchedPids_.begin(), launchedPids_.end(), pid), 1);
    EXPECT_FALSE(contains(terminatedPids_, pid));
    EXPECT_TRUE(workspace_->runningApplications(QStringLiteral("org.orvo.Interpreter")).empty());
}

// A script's window with a class of its own is named by it, not by the interpreter's entry that
// menus never show and that only shares the program.
TEST_F(X11WorkspaceTest, AHiddenEntryOfTheProgramDoesNotNameAWindowOfItsOwnClass)
{
    writeEntry(QStringLiteral("orvointerp"), "[Desktop Entry]\nType=Application\nName=Interpreter (v1)\nExec=orvointerp\nNoDisplay=true\n");
    index_->rescan();
    const QString program = windowAppCalled(QStringLiteral("orvointerp"));
    ASSERT_FALSE(program.isEmpty());
    // Class and program point to different names here: the window says MyTool, the program matches
    // the hidden entry orvointerp. The class has to win, and the application then has neither a
    // bundle identifier nor a URL.
    apps_.push_back(startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("mytool"), QStringLiteral("MyTool"),
                                        QStringLiteral("--title"), QStringLiteral("My Tool"), QStringLiteral("--icon"), QStringLiteral("16")},
                                       QProcessEnvironment::systemEnvironment(), {}, program));
    ASSERT_TRUE(apps_.back()->isReady()) << apps_.back()->error().toStdString();
    const pid_t pid = apps_.back()->pid();
    ASSERT_TRUE(runEventsUntil([&] { return workspace_->runningApplication(pid) != nullptr; }));
    const auto app = workspace_->runningApplication(pid);
    // The streamed text is evaluated only when the expectation fails, which is when the optional
    // holds a value. Dereferencing it there is therefore valid.
    EXPECT_FALSE(app->bundleIdentifier().has_value()) << app->bundleIdentifier()->toStdString();
    EXPECT_EQ(app->localizedName(), QStringLiteral("MyTool"));
    EXPECT_FALSE(app->bundleURL().has_value());
    // With no entry to supply an icon, the picture has to come from the window.
    const auto icon = workspace_->windowIcon(pid, 64);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->pixel(32, 32), 0xff2080c0u);
}

// Scripts without a desktop entry, run by one interpreter: their windows' class is the toolkit's
// ("Tk"), the same for every script. Each is named after its script, and keeps no identity a name
// could stand in for.
TEST_F(X11WorkspaceTest, AnInterpretersScriptsAreNamedAfterTheirFiles)
{
    // The program's name is what marks the process as an interpreter here; it is still a copy of
    // the window app and runs no script.
    const QString program = windowAppCalled(QStringLiteral("python3"));
    ASSERT_FALSE(program.isEmpty());
    std::vector<pid_t> pids;
    for (const QString& script : {dataHome() + QStringLiteral("/todo.py"), QStringLiteral("Recipe Box.pyw")}) {
        apps_.push_back(startTestWindowApp({script, QStringLiteral("--wm-class"), QStringLiteral("tk"), QStringLiteral("Tk"),
                                            QStringLiteral("--title"), QStringLiteral("Untitled")},
                                           QProcessEnvironment::systemEnvironment(), {}, program));
        ASSERT_TRUE(apps_.back()->isReady()) << apps_.back()->error().toStdString();
        pids.push_back(apps_.back()->pid());
    }
    // Both processes run at once under the same program and class, so a workspace that told them
    // apart by either would mix them up.
    ASSERT_TRUE(runEventsUntil([&] { return workspace_->runningApplication(pids[0]) && workspace_->runningApplication(pids[1]); }));
    const auto todo = workspace_->runningApplication(pids[0]);
    const auto recipes = workspace_->runningApplication(pids[1]);
    EXPECT_EQ(todo->localizedName(), QStringLiteral("todo"));
    EXPECT_EQ(recipes->localizedName(), QStringLiteral("Recipe Box"));
    EXPECT_FALSE(todo->bundleIdentifier().has_value());
    EXPECT_FALSE(recipes->bundleIdentifier().has_value());
    EXPECT_EQ(todo->activationPolicy(), Policy::regular);
}

// What no icon theme shows: the picture the window carries, at the size asked for.
TEST_F(X11WorkspaceTest, TheWindowsOwnPictureStandsInForAnIcon)
{
    auto app = startListed({QStringLiteral("--icon"), QStringLiteral("16")});
    ASSERT_TRUE(app);
    // The window carries its picture at 16 and 64 is asked for, so the result must have been
    // scaled up. The pixel in the middle has to keep its colour through that.
    const auto icon = workspace_->windowIcon(app->processIdentifier(), 64);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), QSize(64, 64));
    EXPECT_EQ(icon->pixel(32, 32), 0xff2080c0u);
    EXPECT_FALSE(workspace_->windowIcon(999999, 64)) << "no application of ours";
}

TEST_F(X11WorkspaceTest, ForgedWindowPidIsReplacedByTheConnectionsPid)
{
    // The window claims to belong to the test process itself.
    auto app = startListed({QStringLiteral("--fake-pid"), QString::number(::getpid())});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->processIdentifier(), apps_.back()->pid());
    EXPECT_FALSE(workspace_->runningApplication(::getpid()));
}

TEST_F(X11WorkspaceTest, AWindowOfAnotherMachineIsNotPinnedOnTheLocalProcessThatRelaysIt)
{
    // Relayed by a local process (ssh -X): the connection's pid is the relay, not the window's owner.
    TestWindowApp* relayed = start({QStringLiteral("--client-machine"), QStringLiteral("elsewhere.invalid"),
                                    QStringLiteral("--wm-class"), QStringLiteral("x"), QStringLiteral("OrvoTestApp")});
    // A local window announced after it: by then the relayed one has been read too.
    auto local = startListed({QStringLiteral("--title"), QStringLiteral("local")});
    ASSERT_TRUE(local);
    EXPECT_FALSE(contains(launchedPids_, relayed->pid()));
    EXPECT_FALSE(workspace_->runningApplication(relayed->pid()));
    // The lookup by identifier complements the one by pid: it would also find the relayed window
    // if it had been attached to some other process. The local window has a different class and so
    // does not count here.
    const auto all = workspace_->runningApplications(QStringLiteral("org.orvo.TestApp"));
    EXPECT_TRUE(all.empty());
}

TEST_F(X11WorkspaceTest, AProcessWithAHostNameOfItsOwnStillOwnsItsWindows)
{
    // A container's process: its own UTS namespace and host name, yet it runs here.
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    // A trial run of the same options with the command true tells whether the kernel permits them.
    // A missing tool, a failed start or a refusal all lead to a skip, because none of them says
    // anything about the workspace.
    if (unshare.isEmpty() || QProcess::execute(unshare, {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                                         QStringLiteral("--uts"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "no unprivileged UTS namespaces here";
    // The shell takes the first word after its script as $0 and the rest as $@, so the script can
    // run the program that follows it. Mapping to root is what permits setting the host name in
    // the new namespace. With exec the program replaces the shell and keeps its pid, so the pid
    // seen here is the one that owns the window.
    apps_.push_back(startTestWindowApp(
        {}, QProcessEnvironment::systemEnvironment(),
        {unshare, QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--uts"), QStringLiteral("sh"),
         QStringLiteral("-c"), QStringLiteral("hostname container.invalid && exec \"$0\" \"$@\"")}));
    ASSERT_TRUE(apps_.back()->isReady()) << apps_.back()->error().toStdString();
    const pid_t pid = apps_.back()->pid();
    ASSERT_TRUE(runEventsUntil([&] { return contains(launchedPids_, pid); }));
    ASSERT_TRUE(workspace_->runningApplication(pid));
}

TEST_F(X11WorkspaceTest, ActivationPolicyFollowsTheWindowsAndTheDesktopEntry)
{
    struct Case {
        QStringList args;
        Policy expected;
    };
    // The second and third cases differ only in the window class: without a desktop entry a window
    // kept off the taskbar gives prohibited, with one it gives accessory. The last case reaches
    // the same entry through the GTK application id instead of the class.
    const std::vector<Case> cases = {
        {{QStringLiteral("--type"), QStringLiteral("utility")}, Policy::prohibited},
        {{QStringLiteral("--skip-taskbar")}, Policy::prohibited},
        {{QStringLiteral("--skip-taskbar"), QStringLiteral("--wm-class"), QStringLiteral("x"), QStringLiteral("OrvoTestApp")}, Policy::accessory},
        {{QStringLiteral("--type"), QStringLiteral("dialog"), QStringLiteral("--gtk-app-id"), QStringLiteral("org.orvo.TestApp")}, Policy::accessory},
    };
    for (const Case& c : cases) {
        // Applications of earlier cases keep running, as apps_ holds them until TearDown. Each
        // case is judged by its own pid, so they do not disturb one another.
        auto app = startListed(c.args);
        ASSERT_TRUE(app) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(app->activationPolicy(), c.expected) << c.args.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(X11WorkspaceTest, AnnouncesActivationAndFollowsTheActiveApplication)
{
    auto first = startListed({QStringLiteral("--title"), QStringLiteral("first")});
    auto second = startListed({QStringLiteral("--title"), QStringLiteral("second")});
    ASSERT_TRUE(first && second);
    // The window manager focuses new windows.
    ASSERT_TRUE(runEventsUntil([&] { return second->isActive(); }));
    EXPECT_FALSE(first->isActive());

    // Cleared only after second has become active. Otherwise a late announcement from the two
    // launches could land among the ones checked below.
    activatedPids_.clear();
    focusChanges_.clear();
    ASSERT_TRUE(first->activate());
    ASSERT_TRUE(runEventsUntil([&] { return first->isActive(); }));
    EXPECT_FALSE(second->isActive());
    EXPECT_EQ(activatedPids_, std::vector<pid_t>{first->processIdentifier()});
    EXPECT_EQ(focusChanges_, (std::vector<pid_t>{-second->processIdentifier(), first->processIdentifier()}));
    // Ordered by stacking, the raised one last.
    const auto all = workspace_->runningApplications();
    const auto firstAt = std::find(all.begin(), all.end(), first);
    const auto secondAt = std::find(all.begin(), all.end(), second);
    // Both must be found before their positions are compared, or an end iterator would make the
    // comparison meaningless.
    ASSERT_TRUE(firstAt != all.end() && secondAt != all.end());
    EXPECT_LT(secondAt, firstAt);
}

TEST_F(X11WorkspaceTest, HideIconifiesAndActivateRestores)
{
    auto app = startListed({QStringLiteral("--windows"), QStringLiteral("2")});
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->isHidden());
    // The return value says only that the request was made. The hidden state changes once the
    // window manager has acted and its events have been read, so it has to be waited for. With two
    // windows, hiding must cover both.
    ASSERT_TRUE(app->hide());
    ASSERT_TRUE(runEventsUntil([&] { return app->isHidden(); }));
    ASSERT_TRUE(app->activate());
    // Being visible again is not enough: the application must also have the focus, and the two
    // changes may arrive in separate events.
    ASSERT_TRUE(runEventsUntil([&] { return !app->isHidden() && app->isActive(); }));
}

TEST_F(X11WorkspaceTest, TerminateClosesTheWindowsOfACooperatingApplication)
{
    auto app = startListed({QStringLiteral("--windows"), QStringLiteral("2")});
    ASSERT_TRUE(app);
    const pid_t pid = app->processIdentifier();
    // The call asks and returns; the end is learned from the later announcement. Both windows
    // belong to one process, so a single announcement for its pid is what to wait for.
    ASSERT_TRUE(app->terminate());
    ASSERT_TRUE(runEventsUntil([&] { return contains(terminatedPids_, pid); }));
    EXPECT_TRUE(app->isTerminated());
    EXPECT_TRUE(apps_.back()->hasExited());
    EXPECT_FALSE(workspace_->runningApplication(pid));
    const auto all = workspace_->runningApplications();
    // The test still holds the object after the workspace has dropped it from its list, so it
    // stays usable and reports itself as terminated.
    EXPECT_EQ(std::count(all.begin(), all.end(), app), 0);
    // A gone application cannot be asked again.
    EXPECT_FALSE(app->terminate());
}

TEST_F(X11WorkspaceTest, AWindowIdThatANewClientReusesIsTheNewClientsWindow)
{
    auto first = startListed({QStringLiteral("--title"), QStringLiteral("first")});
    ASSERT_TRUE(first);
    // The server hands the ended client's slot, and so its window id, to the next client. Both
    // happen before the workspace looks again.
    apps_.back()->process().kill();
    // This blocks until the process has ended without running the main event loop, which is what
    // keeps the workspace from noticing the end before the second client connects.
    ASSERT_TRUE(apps_.back()->process().waitForFinished(5000));
    TestWindowApp* second = start({QStringLiteral("--title"), QStringLiteral("second")});
    ASSERT_TRUE(runEventsUntil([&] { return contains(launchedPids_, second->pid()); }));
    auto app = workspace_->runningApplication(second->pid());
    ASSERT_TRUE(app);
    EXPECT_TRUE(first->isTerminated());
    // Hiding goes through the window, so it shows that the reused id now belongs to the new
    // application and was not left with the ended one.
    ASSERT_TRUE(app->hide());
    EXPECT_TRUE(runEventsUntil([&] { return app->isHidden(); }));
}

TEST_F(X11WorkspaceTest, ARefusingApplicationStaysUntilForceTerminated)
{
    auto app = startListed({QStringLiteral("--refuse-quit")});
    ASSERT_TRUE(app);
    const pid_t pid = app->processIdentifier();
    ASSERT_TRUE(app->terminate());
    // The close request arrives and is ignored.
    QProcess& process = apps_.back()->process();
    // Output is collected across turns of the loop because one read may return only part of the
    // message, for example "refused" first and " to close" later.
    QByteArray said;
    ASSERT_TRUE(runEventsUntil([&] {
        said += process.readAllStandardOutput();
        return said.contains("refused to close");
    }));
    // Checked only after the process has said that it refused, so the request is known to have
    // arrived. Before that, a running process would prove nothing.
    EXPECT_FALSE(contains(terminatedPids_, pid));
    EXPECT_FALSE(app->isTerminated());

    ASSERT_TRUE(app->forceTerminate());
    ASSERT_TRUE(runEventsUntil([&] { return contains(terminatedPids_, pid); }));
    EXPECT_TRUE(app->isTerminated());
}

TEST_F(X11WorkspaceTest, AnApplicationWithoutWindowsIsListedFromItsLaunchAndGetsSIGTERM)
{
    const QString entry = writeEntry(QStringLiteral("org.orvo.Background"),
                                     "[Desktop Entry]\nType=Application\nName=Orvo Background\nExec=orvo-background\n");
    index_->rescan();
    auto env = QProcessEnvironment::systemEnvironment();
    // The variable holds the entry's full path and is the only link between this process and the
    // entry: it has no window, and its program does not match Exec.
    env.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), entry);
    TestWindowApp* process = start({QStringLiteral("--no-window")}, env);
    const pid_t pid = process->pid();

    // Found by the next scan of the process table and announced as launched.
    workspace_->scanForWindowlessApplications();
    const auto all = workspace_->runningApplications();
    EXPECT_TRUE(contains(launchedPids_, pid));
    auto app = workspace_->runningApplication(pid);
    ASSERT_TRUE(app);
    EXPECT_EQ(std::count(all.begin(), all.end(), app), 1);
    EXPECT_EQ(app->bundleIdentifier(), QStringLiteral("org.orvo.Background"));
    EXPECT_EQ(app->localizedName(), QStringLiteral("Orvo Background"));
    EXPECT_EQ(app->activationPolicy(), Policy::accessory);
    EXPECT_FALSE(app->isHidden());
    // Hiding and activating act on windows, and there are none, so both report failure.
    // Terminating still works because the process itself can be signalled.
    EXPECT_FALSE(app->hide());
    EXPECT_FALSE(app->activate());

    ASSERT_TRUE(app->terminate());
    ASSERT_TRUE(runEventsUntil([&] { return contains(terminatedPids_, pid); }));
    EXPECT_TRUE(app->isTerminated());
    EXPECT_EQ(process->process().exitStatus(), QProcess::CrashExit); // ended by the signal
}

TEST_F(X11WorkspaceTest, ProcessesWithoutLaunchIdentityOrWindowsAreNotApplications)
{
    // Started without the launch variable and without a window, so nothing identifies it as an
    // application. It is looked up before and after the scan, since the scan is the step that
    // could wrongly add it.
    TestWindowApp* process = start({QStringLiteral("--no-window")});
    EXPECT_FALSE(workspace_->runningApplication(process->pid()));
    workspace_->scanForWindowlessApplications();
    const auto all = workspace_->runningApplications();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [&](const auto& a) { return a->processIdentifier() == process->pid(); }));
}

TEST_F(X11WorkspaceTest, OpenedOffTheMainThreadItStillFollowsTheDesktopFromTheMainThread)
{
    launched_.reset();
    workspace_.reset();
    // The thread is joined before workspace_ is read, so the pointer is not touched by two threads
    // at once. The opening thread no longer exists by the time events arrive, and the launch below
    // can be announced only if the main thread's loop handles them.
    std::thread opener([&] { workspace_ = X11Workspace::open({display_->name(), index_.get(), &table_}); });
    opener.join();
    ASSERT_TRUE(workspace_);
    // The main thread takes over on its next turn; what runs before that is not news.
    QCoreApplication::processEvents();
    launched_ = workspace_->didLaunchApplication.subscribe([this](RunningApplicationRef app) { launchedPids_.push_back(app->processIdentifier()); });
    auto app = startListed({});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->processIdentifier(), apps_.back()->pid());
}

// The real table, except that one pid can be made to look like a process started at another time.
class ReusableProcessTable final : public ProcessTable {
public:
    std::vector<pid_t> allProcessIdentifiers() const override { return real.allProcessIdentifiers(); }
    // Both this and snapshot() pass through adjust(), so a process has the same start time
    // whichever way the workspace asks.
    std::optional<ProcessStat> stat(pid_t pid) const override { return adjust(real.stat(pid)); }
    std::vector<ProcessStat> snapshot() const override
    {
        auto all = real.snapshot();
        // Dereferencing is valid because adjust() returns an empty value only for an empty
        // argument, and here it is given an existing record.
        for (auto& s : all)
            s = *adjust(s);
        return all;
    }
    std::optional<QString> executablePath(pid_t pid) const override { return real.executablePath(pid); }
    std::optional<QStringList> arguments(pid_t pid) const override { return real.arguments(pid); }
    std::optional<QString> cgroup(pid_t pid) const override { return real.cgroup(pid); }
    std::optional<QString> environmentValue(pid_t pid, const QString& name) const override
    {
        return real.environmentValue(pid, name);
    }

    LinuxProcessTable real;
    // Zero leaves all processes as they are, as no process is listed under that pid. A test sets
    // it while the workspace is already using the table, and the next query sees the change.
    pid_t reusedPid = 0;

private:
    // Moves the start time by one for the chosen pid only. A process that began at 900 is then
    // reported as 901, which is enough to make pid and start time together name a different
    // process.
    std::optional<ProcessStat> adjust(std::optional<ProcessStat> s) const
    {
        if (s && s->pid == reusedPid)
            s->startTime += 1;
        return s;
    }
};

TEST(X11WorkspacePidReuse, WindowsOfANewProcessUnderAKnownPidMakeANewApplication)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    DesktopEntryIndex index(QStringList{dataHome() + QStringLiteral("/applications")});
    ReusableProcessTable table;
    auto workspace = X11Workspace::open({display->name(), &index, &table});
    ASSERT_TRUE(workspace);
    std::vector<RunningApplicationRef> launched, terminated;
    // Declared after the workspace and the vectors, so the subscriptions end before either of
    // them.
    Subscription a = workspace->didLaunchApplication.subscribe([&](RunningApplicationRef app) { launched.push_back(app); });
    Subscription b = workspace->didTerminateApplication.subscribe([&](RunningApplicationRef app) { terminated.push_back(app); });

    // Windows of this test process: their connection's pid is ours.
    xcb_connection_t* c = xcb_connect(display->name().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto map = [&] {
        const xcb_window_t w = xcb_generate_id(c);
        // The window gets no properties at all, neither a class nor a pid, so the workspace can
        // learn its owner only from the connection. The flush afterwards is needed because xcb
        // keeps requests in a buffer until then.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_map_window(c, w);
        xcb_flush(c);
    };
    map();
    ASSERT_TRUE(runEventsUntil([&] { return launched.size() == 1; }));
    const RunningApplicationRef first = launched[0];
    EXPECT_EQ(first->processIdentifier(), ::getpid());

    // The pid now belongs to a process that started later, and that one maps a window.
    table.reusedPid = ::getpid();
    map();
    ASSERT_TRUE(runEventsUntil([&] { return launched.size() == 2; }));
    const RunningApplicationRef second = launched[1];
    // The first application counts as ended although this process is still running and its first
    // window still exists: the changed start time alone decides it.
    EXPECT_EQ(terminated, std::vector<RunningApplicationRef>{first});
    EXPECT_TRUE(first->isTerminated());
    EXPECT_EQ(second->processStartTime(), first->processStartTime() + 1);
    EXPECT_EQ(workspace->runningApplication(::getpid()), second);
    // The ended application's object no longer reaches any window.
    EXPECT_FALSE(first->hide());
    EXPECT_TRUE(second->hide());

    xcb_disconnect(c);
}

// The answer is kept from one refresh to the next; the window manager's check window changing,
// going, or the root naming another one is seen at once.
TEST_F(X11WorkspaceTest, TrustFollowsTheWindowManagersCheckWindow)
{
    // The fixture's display must be accepted to begin with, or the first change below would prove
    // nothing.
    ASSERT_TRUE(workspace_->hasWindowManagerAndKeySimulation());
    xcb_connection_t* c = xcb_connect(qPrintable(display_->name()), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    static constexpr char kCheck[] = "_NET_SUPPORTING_WM_CHECK";
    // The zero lets the server create the atom if it does not exist yet. The length leaves out the
    // terminating null, so 24 characters are sent of the array's 25.
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kCheck - 1, kCheck), nullptr);
    ASSERT_TRUE(reply);
    const xcb_atom_t check = reply->atom;
    // xcb allocates replies with malloc and leaves them to the caller, so this is freed with free
    // and not delete.
    std::free(reply);
    // Replaces the property with a single 32-bit window id. The flush sends it at once, which the
    // waits below depend on.
    const auto name = [&](xcb_window_t on, xcb_window_t value) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, on, check, XCB_ATOM_WINDOW, 32, 1, &value);
        xcb_flush(c);
    };
    const xcb_window_t own = xcb_generate_id(c);
    // An input-only window that is not mapped is enough, since it serves only to hold the
    // property. That class requires depth and border width of zero, and XCB_COPY_FROM_PARENT is
    // zero for the depth.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, own, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);

    // Goes through three states: the root names a window without the property, then that window
    // names itself, then it is destroyed while the root still names its id. Only the middle one
    // counts as a window manager, since a window naming itself shows that the id on the root is
    // not a leftover.
    name(root, own);
    EXPECT_TRUE(runEventsUntil([&] { return !workspace_->hasWindowManagerAndKeySimulation(); })) << "the root names a window that does not name itself";
    name(own, own);
    EXPECT_TRUE(runEventsUntil([&] { return workspace_->hasWindowManagerAndKeySimulation(); })) << "the check window names itself now";
    xcb_destroy_window(c, own);
    xcb_flush(c);
    EXPECT_TRUE(runEventsUntil([&] { return !workspace_->hasWindowManagerAndKeySimulation(); })) << "the check window is gone";
    xcb_disconnect(c);
}

TEST(X11WorkspaceTrust, AServerWithoutKeySimulationIsNotTrusted)
{
    // These arguments start the server without the XTEST extension. The workspace must still open;
    // only the combined answer about window manager and key simulation turns negative.
    auto display = startPrivateXDisplay({QStringLiteral("-extension"), QStringLiteral("XTEST")});
    if (!display->isReady()) {
        if (display->isUnavailable())
            GTEST_SKIP() << display->error().toStdString();
        FAIL() << display->error().toStdString();
    }
    DesktopEntryIndex index(QStringList{dataHome() + QStringLiteral("/applications")});
    LinuxProcessTable table;
    auto workspace = X11Workspace::open({display->name(), &index, &table});
    ASSERT_TRUE(workspace);
    EXPECT_FALSE(workspace->hasWindowManagerAndKeySimulation());
}

TEST(X11WorkspaceConnection, TheServerGoingAwayIsAnnouncedOnce)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    DesktopEntryIndex index(QStringList{dataHome() + QStringLiteral("/applications")});
    LinuxProcessTable table;
    auto workspace = X11Workspace::open({display->name(), &index, &table});
    ASSERT_TRUE(workspace);
    int losses = 0;
    Subscription lost = workspace->connectionLost.subscribe([&] { ++losses; });
    // Gives the workspace a turn on a working connection first, so a loss announced merely by
    // opening or by ordinary events would be caught.
    QCoreApplication::processEvents();
    EXPECT_EQ(losses, 0);

    display->killServer();
    // Waits for at least one loss and not for exactly one. A duplicate then shows up as a wrong
    // count at the end instead of as a timeout here.
    ASSERT_TRUE(runEventsUntil([&] { return losses > 0; }));
    // Whatever is asked of it afterwards, the loss is news only once: not even once the loop has
    // done all that followed.
    ASSERT_TRUE(runEventsUntilIdle());
    // Each of these calls could run into the dead connection again. The loop is then run until
    // idle once more, so a second announcement that was only queued would still be counted.
    workspace->processPendingEvents();
    workspace->runningApplications();
    EXPECT_FALSE(workspace->hasWindowManagerAndKeySimulation());
    ASSERT_TRUE(runEventsUntilIdle());
    EXPECT_EQ(losses, 1);
}

TEST(NullWorkspace, ListsNothingAndIsNotTrustedButKnowsInstalledApplications)
{
    QDir().mkpath(dataHome() + QStringLiteral("/applications"));
    QFile file(dataHome() + QStringLiteral("/applications/org.orvo.Null.desktop"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nName=Null Named\nExec=null\n");
    // Closing writes out the buffered text, so the index built next reads the complete entry.
    file.close();
    DesktopEntryIndex index(QStringList{dataHome() + QStringLiteral("/applications")});
    LinuxProcessTable table;
    NullWorkspace workspace(QStringLiteral("no display in this test"), index, table);
    EXPECT_TRUE(workspace.runningApplications().empty());
    EXPECT_FALSE(workspace.runningApplication(::getpid()));
    EXPECT_FALSE(workspace.hasWindowManagerAndKeySimulation());
    // The current application is the test process itself, although the list and the lookup by pid
    // leave it out. Asking it to terminate must be refused, or the test run would end here.
    EXPECT_EQ(workspace.currentApplication()->processIdentifier(), ::getpid());
    EXPECT_FALSE(workspace.currentApplication()->terminate());
    // Installed applications come from the index and need no display: the identifier leads to the
    // entry's URL, and the URL to its name.
    const auto url = workspace.urlForApplication(QStringLiteral("org.orvo.Null"));
    ASSERT_TRUE(url);
    EXPECT_EQ(workspace.localizedName(*url), QStringLiteral("Null Named"));
    EXPECT_FALSE(workspace.urlForApplication(QStringLiteral("org.orvo.Missing")));
}

TEST(X11WorkspaceOpen, FailsCleanlyWithoutADisplay)
{
    QString failure;
    // Index and table may be null here because opening has to fail at the connection, before
    // either is used. The message must name the display that was asked for.
    auto workspace = X11Workspace::open({QStringLiteral(":4091"), nullptr, nullptr}, &failure);
    EXPECT_FALSE(workspace);
    EXPECT_TRUE(failure.contains(QStringLiteral(":4091"))) << failure.toStdString();
}

} // namespace
