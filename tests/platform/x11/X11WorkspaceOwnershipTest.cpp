// Which processes without a window on our display are ours to list and quit, and what a window's
// _NET_WM_PID may make us believe when the server cannot tell a window's owner.

#include "platform/x11/X11Workspace.h"

#include "platform/proc/LinuxProcessTable.h"
#include "platform/x11/X11WindowServer.h"
#include "support/FakeProcessTable.h"
#include "support/LogCapture.h"
#include "support/ProcFixture.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

using namespace orvo;
using namespace orvo::test;

namespace {

TEST(X11WorkspaceDisplayNames, OneDisplayOfThisHostWhateverTheSpelling)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {":1", ":1", true},
        {":1.0", ":1", true},
        {":1", ":1.0", true},
        {":1.2", ":1.0", false}, // another screen: another root, other windows
        {":1.1", "unix:1", false},
        {"localhost:1.1", ":1.1", true},
        {"unix:1", ":1", true},
        {"unix/:1", ":1.0", true},
        {"localhost:1", ":1", true},
        {"127.0.0.1:1.0", "unix:1", true},
        {"[::1]:1", ":1", true},
        {"LOCALHOST:1", ":1", true},
        {":2", ":1", false},
        {":10", ":1", false},
        {"elsewhere.invalid:1", ":1", false},
        {"elsewhere.invalid:1.0", "ELSEWHERE.invalid:1", true},
        {"elsewhere.invalid::1", ":1", false}, // DECnet
        {"ftp/:1", ":1", false},
        {"", ":1", false},
        {"", "", false},
        {"1", ":1", false},
        {":", ":1", false},
        {":1x", ":1", false},
        {":1.", ":1", false},
        {":99999999999", ":99999999999", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(X11Workspace::isSameDisplay(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.same)
            << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(X11Workspace::isSameDisplay(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), c.same)
            << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

bool lists(const std::vector<RunningApplicationRef>& apps, pid_t pid)
{
    return std::any_of(apps.begin(), apps.end(), [&](const auto& a) { return a->processIdentifier() == pid; });
}

// A private display, a desktop entry a process can be launched as, and the test window apps.
class X11WorkspaceOwnershipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        display_ = startPrivateXDisplay(serverArguments());
        if (!display_->isReady()) {
            if (display_->isUnavailable())
                GTEST_SKIP() << display_->error().toStdString();
            FAIL() << display_->error().toStdString();
        }
        const QString applications = dataHome() + QStringLiteral("/applications");
        QDir().mkpath(applications);
        entry_ = applications + QStringLiteral("/org.orvo.Editor.desktop");
        QFile file(entry_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Orvo Editor\nExec=orvo-editor\nStartupWMClass=OrvoEditor\n");
        file.close();
        index_ = std::make_unique<DesktopEntryIndex>(QStringList{applications});
    }

    virtual QStringList serverArguments() const { return {}; }

    // The environment of a process the desktop launched as the entry, with DISPLAY as given
    // (nullopt: none).
    QProcessEnvironment launchedEnvironment(const std::optional<QString>& display) const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), entry_);
        env.remove(QStringLiteral("DISPLAY"));
        if (display)
            env.insert(QStringLiteral("DISPLAY"), *display);
        return env;
    }

    TestWindowApp* start(const QStringList& args, const QProcessEnvironment& env)
    {
        apps_.push_back(startTestWindowApp(args, env));
        EXPECT_TRUE(apps_.back()->isReady()) << apps_.back()->error().toStdString();
        return apps_.back().get();
    }

    std::unique_ptr<PrivateXDisplay> display_;
    QString entry_;
    std::unique_ptr<DesktopEntryIndex> index_;
    std::vector<std::unique_ptr<TestWindowApp>> apps_;
};

// Test runs have no login session to tell: every process counts as one of ours.
std::optional<QString> oneSession(pid_t)
{
    return QStringLiteral("test");
}

TEST_F(X11WorkspaceOwnershipTest, AnApplicationWithItsWindowOnAnotherDisplayIsNotOurs)
{
    auto other = startAnotherPrivateXDisplay();
    ASSERT_TRUE(other->isReady()) << other->error().toStdString();
    LinuxProcessTable table;
    auto workspace = X11Workspace::open({display_->name(), index_.get(), &table, oneSession});
    ASSERT_TRUE(workspace);

    // The same user's editor with unsaved text on the other display: no window here.
    const pid_t elsewhere = start({QStringLiteral("--wm-class"), QStringLiteral("x"), QStringLiteral("OrvoEditor")},
                                  launchedEnvironment(other->name()))
                                ->pid();
    const QString number = display_->name().mid(1);
    const pid_t here = start({QStringLiteral("--no-window")}, launchedEnvironment(QStringLiteral("unix:") + number + QStringLiteral(".0")))->pid();
    const pid_t noDisplay = start({QStringLiteral("--no-window")}, launchedEnvironment(std::nullopt))->pid();
    // Another screen of our display has a root and windows of its own: it is not ours either.
    const pid_t otherScreen = start({QStringLiteral("--no-window")}, launchedEnvironment(display_->name() + QStringLiteral(".1")))->pid();

    workspace->scanForWindowlessApplications();
    const auto all = workspace->runningApplications();
    EXPECT_FALSE(lists(all, elsewhere));
    EXPECT_FALSE(workspace->runningApplication(elsewhere));
    EXPECT_FALSE(lists(all, otherScreen));
    EXPECT_FALSE(workspace->runningApplication(otherScreen));
    EXPECT_EQ(workspace->runningApplications(QStringLiteral("org.orvo.Editor")).size(), 2u);
    EXPECT_TRUE(lists(all, here));
    EXPECT_TRUE(lists(all, noDisplay));

    // A workspace of the other display sees it as the windowed application it is there.
    auto there = X11Workspace::open({other->name(), index_.get(), &table, oneSession});
    ASSERT_TRUE(there);
    ASSERT_TRUE(runEventsUntil([&] { return there->runningApplication(elsewhere) != nullptr; }));
    EXPECT_EQ(there->runningApplication(elsewhere)->activationPolicy(), RunningApplication::ActivationPolicy::regular);
    EXPECT_FALSE(lists(there->runningApplications(), here));
}

// Another user's client on our display, and a second copy of Orvo (its program is named orvo):
// neither is an application of ours, and no close request reaches the other user's window.
TEST_F(X11WorkspaceOwnershipTest, AnotherUsersClientAndAnotherOrvoAreNotListedAndNotClosed)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::getuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "a client of another user is started as nobody through setpriv, which needs root";
    LinuxProcessTable table;
    auto workspace = X11Workspace::open({display_->name(), index_.get(), &table, oneSession});
    ASSERT_TRUE(workspace);
    auto server = X11WindowServer::open(X11Connection::forDisplay(display_->name()));
    ASSERT_TRUE(server);

    const QStringList asNobody = {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
    auto stranger = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("x"), QStringLiteral("OrvoEditor")},
                                       QProcessEnvironment::systemEnvironment(), asNobody);
    ASSERT_TRUE(stranger->isReady()) << stranger->error().toStdString();
    const QString copy = dataHome() + QStringLiteral("/bin/orvo");
    ASSERT_TRUE(QDir().mkpath(dataHome() + QStringLiteral("/bin")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORVO_TEST_WINDOW_APP), copy));
    auto secondOrvo = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("orvo"), QStringLiteral("Orvo")},
                                         QProcessEnvironment::systemEnvironment(), {}, copy);
    ASSERT_TRUE(secondOrvo->isReady()) << secondOrvo->error().toStdString();
    auto own = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("x"), QStringLiteral("OrvoEditor")});
    ASSERT_TRUE(own->isReady()) << own->error().toStdString();

    const auto windowOf = [&](pid_t pid) -> std::uint32_t {
        for (const auto& window : workspace->windows())
            if (window.pid == pid)
                return window.id;
        return 0;
    };
    ASSERT_TRUE(runEventsUntil([&] { return windowOf(stranger->pid()) && windowOf(secondOrvo->pid()) && windowOf(own->pid()); }));
    ASSERT_TRUE(runEventsUntil([&] { return workspace->runningApplication(own->pid()) != nullptr; }));
    EXPECT_FALSE(workspace->runningApplication(stranger->pid()));
    EXPECT_FALSE(workspace->runningApplication(secondOrvo->pid()));
    EXPECT_FALSE(lists(workspace->runningApplications(), stranger->pid()));
    EXPECT_FALSE(lists(workspace->runningApplications(), secondOrvo->pid()));

    // A window rule or the switcher asking to close the other user's window: refused.
    EXPECT_FALSE(server->closeWindow(windowOf(stranger->pid()), stranger->pid()));
    EXPECT_FALSE(server->closeWindow(windowOf(stranger->pid()), 0));
    EXPECT_TRUE(server->closeWindow(windowOf(own->pid()), own->pid()));
    EXPECT_TRUE(runEventsUntil([&] { return own->hasExited(); }));
    EXPECT_FALSE(stranger->hasExited());
}

// A copy of Orvo under another name (a beta beside the installed one) is Orvo too: by its
// program's name, or by the class its windows carry whatever the program is called.
TEST_F(X11WorkspaceOwnershipTest, ARenamedOrvoIsNotListed)
{
    LinuxProcessTable table;
    auto workspace = X11Workspace::open({display_->name(), index_.get(), &table, oneSession});
    ASSERT_TRUE(workspace);
    ASSERT_TRUE(QDir().mkpath(dataHome() + QStringLiteral("/bin")));
    struct Case {
        const char* program;
        const char* wmInstance;
        const char* wmClass;
        bool orvo;
    };
    const Case cases[] = {
        {"orvo-beta", "orvo-beta", "Orvo", true},
        {"nightly", "nightly", "Orvo", true},
        {"orvo-beta-window", "orvo-beta-window", "Beta", true},
        {"orvoish", "orvoish", "Orvoish", false},
    };
    std::vector<std::pair<const Case*, pid_t>> started;
    for (const Case& c : cases) {
        const QString copy = dataHome() + QStringLiteral("/bin/") + QString::fromLatin1(c.program);
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORVO_TEST_WINDOW_APP), copy));
        apps_.push_back(startTestWindowApp({QStringLiteral("--wm-class"), QString::fromLatin1(c.wmInstance), QString::fromLatin1(c.wmClass)},
                                           QProcessEnvironment::systemEnvironment(), {}, copy));
        ASSERT_TRUE(apps_.back()->isReady()) << apps_.back()->error().toStdString();
        started.emplace_back(&c, apps_.back()->pid());
    }
    const auto hasWindow = [&](pid_t pid) {
        const auto windows = workspace->windows();
        return std::any_of(windows.begin(), windows.end(), [&](const auto& w) { return w.pid == pid; });
    };
    ASSERT_TRUE(runEventsUntil([&] {
        return std::all_of(started.begin(), started.end(), [&](const auto& s) { return hasWindow(s.second); });
    }));
    for (const auto& [c, pid] : started) {
        SCOPED_TRACE(c->program);
        EXPECT_EQ(workspace->runningApplication(pid) == nullptr, c->orvo);
        EXPECT_EQ(lists(workspace->runningApplications(), pid), !c->orvo);
    }
}

// The fixture's /proc tree, counting what is read of each process.
class CountingTable final : public ProcessTable {
public:
    explicit CountingTable(const QString& root) : real(root) {}

    std::vector<pid_t> allProcessIdentifiers() const override { return real.allProcessIdentifiers(); }
    std::optional<ProcessStat> stat(pid_t pid) const override { return real.stat(pid); }
    std::vector<ProcessStat> snapshot() const override { return real.snapshot(); }
    std::optional<QString> executablePath(pid_t pid) const override { return real.executablePath(pid); }
    std::optional<QStringList> arguments(pid_t pid) const override { return real.arguments(pid); }
    std::optional<QString> cgroup(pid_t pid) const override
    {
        ++reads[pid];
        return real.cgroup(pid);
    }
    std::optional<QString> environmentValue(pid_t pid, const QString& name) const override
    {
        ++reads[pid];
        return real.environmentValue(pid, name);
    }
    std::optional<std::map<QString, QString>> environmentValues(pid_t pid, const QStringList& names) const override
    {
        ++reads[pid];
        return real.environmentValues(pid, names);
    }
    std::optional<std::uint32_t> auditSessionId(pid_t pid) const override
    {
        ++reads[pid];
        return real.auditSessionId(pid);
    }

    LinuxProcessTable real;
    mutable std::map<pid_t, int> reads;
};

constexpr std::uint32_t kUnsetSession = 4294967295u;
const QByteArray kSessionScope = "/user.slice/user-1000.slice/session-5.scope";
const QByteArray kUserManager = "/user.slice/user-1000.slice/user@1000.service/app.slice/orvo-test.service";

// Live processes shown through a fixture /proc tree, so their sessions and environments are the
// test's to set, read the way production reads them.
class X11WorkspaceSessionTest : public X11WorkspaceOwnershipTest {
protected:
    struct Spec {
        const char* what;
        QByteArray cgroup;
        std::optional<std::uint32_t> auditSession;
        std::optional<QByteArray> display;
        bool ours;
    };

    pid_t add(const Spec& spec)
    {
        const pid_t pid = start({QStringLiteral("--no-window")}, QProcessEnvironment::systemEnvironment())->pid();
        const auto real = LinuxProcessTable().stat(pid);
        EXPECT_TRUE(real);
        ProcFixture::Process process;
        process.pid = pid;
        process.comm = "orvo-editor";
        process.startTime = real ? real->startTime : 0;
        proc_.write(process);
        std::vector<std::pair<QByteArray, QByteArray>> env = {
            {"GIO_LAUNCHED_DESKTOP_FILE", QFile::encodeName(entry_)},
            {"GIO_LAUNCHED_DESKTOP_FILE_PID", QByteArray::number(pid)},
        };
        if (spec.display)
            env.emplace_back("DISPLAY", *spec.display);
        proc_.writeEnvironment(pid, env);
        proc_.writeCgroup(pid, spec.cgroup);
        if (spec.auditSession)
            proc_.writeSessionId(pid, *spec.auditSession);
        return pid;
    }

    ProcFixture proc_;
};

TEST_F(X11WorkspaceSessionTest, OnlyProcessesOfOurLoginSessionForOurDisplayAreOurs)
{
    proc_.writeCgroup(::getpid(), kSessionScope);
    const QByteArray number = display_->name().mid(1).toLatin1();
    const Spec specs[] = {
        {"in our session scope", kSessionScope, std::nullopt, std::nullopt, true},
        {"our display, spelt otherwise", kSessionScope, std::nullopt, "unix:" + number + ".0", true},
        {"our audit session, outside the scope", kUserManager, 5, std::nullopt, true},
        {"another session scope", "/user.slice/user-1000.slice/session-7.scope", 5, std::nullopt, false},
        {"another audit session", kUserManager, 7, std::nullopt, false},
        {"no session at all", kUserManager, kUnsetSession, std::nullopt, false},
        {"another display", kSessionScope, std::nullopt, ":" + QByteArray::number(number.toInt() + 1), false},
        {"another host's display", kSessionScope, std::nullopt, "elsewhere.invalid:" + number, false},
    };
    std::map<pid_t, const Spec*> byPid;
    for (const Spec& spec : specs)
        byPid[add(spec)] = &spec;

    CountingTable table(proc_.root());
    auto workspace = X11Workspace::open({display_->name(), index_.get(), &table});
    ASSERT_TRUE(workspace);
    workspace->runningApplications();
    QCoreApplication::processEvents();
    const auto all = workspace->runningApplications();
    for (const auto& [pid, spec] : byPid) {
        EXPECT_EQ(lists(all, pid), spec->ours) << spec->what;
        EXPECT_EQ(workspace->runningApplication(pid) != nullptr, spec->ours) << spec->what;
    }

    // What decides is read once per process, however often the desktop is listed.
    const auto readsAfterFirstLook = table.reads;
    workspace->runningApplications();
    workspace->runningApplications();
    for (const auto& [pid, spec] : byPid)
        EXPECT_EQ(table.reads[pid], readsAfterFirstLook.at(pid)) << spec->what;
}

TEST_F(X11WorkspaceSessionTest, WithoutASessionOfOurOwnNoWindowlessProcessIsOurs)
{
    proc_.writeCgroup(::getpid(), kUserManager);
    proc_.writeSessionId(::getpid(), kUnsetSession);
    const pid_t pid = add({"in session 5", kSessionScope, 5, std::nullopt, false});

    LogCapture log;
    LinuxProcessTable table(proc_.root());
    auto workspace = X11Workspace::open({display_->name(), index_.get(), &table});
    ASSERT_TRUE(workspace);
    EXPECT_FALSE(lists(workspace->runningApplications(), pid));
    EXPECT_FALSE(workspace->runningApplication(pid));
    EXPECT_FALSE(lists(workspace->runningApplications(), pid));
    EXPECT_EQ(log.messages(QStringLiteral("Workspace")).filter(QStringLiteral("login session")).size(), 1)
        << log.messages().join(QLatin1Char('\n')).toStdString();
}

// Listing, as each refresh and each tick of the auto-quit engine asks for it, reads no process it
// does not list, however many the machine runs: windows and exits arrive as events. Only a scan
// walks the table, and it finds what the desktop launched without a window since the last one. The
// first walk waits for the turn after the first listing, which reads only the windows' processes.
TEST_F(X11WorkspaceOwnershipTest, ListingReadsOnlyTheListedProcessesAndOnlyAScanWalksTheTable)
{
    FakeProcessTable table;
    const uid_t uid = ::getuid();
    for (pid_t pid = 3'000'000; pid < 3'000'300; ++pid)
        table.processes[pid] = {.uid = uid, .startTime = 1};
    const auto env = QProcessEnvironment::systemEnvironment();
    auto launchedWithoutWindow = [&] {
        const pid_t pid = start({QStringLiteral("--no-window")}, env)->pid();
        table.processes[pid] = {.uid = uid,
                                .startTime = 2,
                                .environment = std::map<QString, QString>{
                                    {QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), entry_},
                                    {QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID"), QString::number(pid)}}};
        return pid;
    };
    const pid_t windowed = start({QStringLiteral("--wm-class"), QStringLiteral("x"), QStringLiteral("OrvoEditor")}, env)->pid();
    table.processes[windowed] = {.uid = uid, .startTime = 3};
    const pid_t first = launchedWithoutWindow();

    std::vector<pid_t> launched;
    int foundRunning = 0;
    auto workspace = X11Workspace::open({display_->name(), index_.get(), &table, oneSession});
    ASSERT_TRUE(workspace);
    auto subscription = workspace->didLaunchApplication.subscribe([&](RunningApplicationRef app) { launched.push_back(app->processIdentifier()); });
    auto found = workspace->didFindRunningApplications.subscribe([&] { ++foundRunning; });
    EXPECT_EQ(table.reads().walks, 0) << "no walk when it opens";
    const auto firstListing = workspace->runningApplications();
    EXPECT_TRUE(lists(firstListing, windowed));
    EXPECT_FALSE(lists(firstListing, first));
    EXPECT_EQ(table.reads().walks, 0) << "none for the first listing";
    for (pid_t pid : table.reads().pids())
        EXPECT_EQ(pid, windowed) << "the first listing read pid " << pid;
    ASSERT_TRUE(runEventsUntil([&] { return foundRunning == 1; }));
    EXPECT_EQ(table.reads().walks, 1) << "one walk on the next turn";
    ASSERT_TRUE(lists(workspace->runningApplications(), first));
    EXPECT_TRUE(launched.empty()) << "what ran before is no launch";

    table.forgetReads();
    const pid_t second = launchedWithoutWindow();
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_FALSE(lists(workspace->runningApplications(), second));
    EXPECT_EQ(workspace->runningApplications(QStringLiteral("org.orvo.Editor")).size(), 2u);
    EXPECT_TRUE(workspace->runningApplication(first));
    EXPECT_EQ(table.reads().walks, 0);
    for (pid_t pid : table.reads().pids())
        EXPECT_TRUE(pid == windowed || pid == first) << "read pid " << pid;

    // The scan reads what it has not seen before: the new process, and its parent to tell a
    // helper of an application from an application.
    table.forgetReads();
    workspace->scanForWindowlessApplications();
    EXPECT_EQ(table.reads().walks, 1);
    EXPECT_EQ(table.reads().pids(), (std::set<pid_t>{second, 1}));
    EXPECT_TRUE(lists(workspace->runningApplications(), second));
    EXPECT_EQ(launched, std::vector<pid_t>{second});

    // An orphan is judged again: a helper with its application's identity becomes an application
    // of its own once that has gone.
    const pid_t application = launchedWithoutWindow();
    const pid_t helper = launchedWithoutWindow();
    for (pid_t pid : {application, helper})
        table.processes[pid].environment->erase(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID"));
    table.processes[helper].ppid = application;
    workspace->scanForWindowlessApplications();
    EXPECT_TRUE(lists(workspace->runningApplications(), application));
    EXPECT_FALSE(lists(workspace->runningApplications(), helper));
    table.processes.erase(application);
    table.processes[helper].ppid = 1;
    workspace->scanForWindowlessApplications();
    EXPECT_TRUE(lists(workspace->runningApplications(), helper));
}

// An X server without the X-Resource extension: windows' owners are what the windows say.
class X11WorkspaceWithoutXResTest : public X11WorkspaceOwnershipTest {
protected:
    QStringList serverArguments() const override { return {QStringLiteral("-extension"), QStringLiteral("X-Resource")}; }

    void SetUp() override
    {
        X11WorkspaceOwnershipTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        workspace_ = X11Workspace::open({display_->name(), index_.get(), &table_, oneSession});
        ASSERT_TRUE(workspace_);
        launched_ = workspace_->didLaunchApplication.subscribe(
            [this](RunningApplicationRef app) { launchedPids_.push_back(app->processIdentifier()); });
    }

    void TearDown() override
    {
        launched_.reset();
        workspace_.reset();
        if (bystander_.state() != QProcess::NotRunning) {
            bystander_.kill();
            bystander_.waitForFinished(5000);
        }
    }

    // An unrelated process of ours that has nothing to do with any window.
    pid_t startBystander(const std::optional<QString>& display)
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        if (display)
            env.insert(QStringLiteral("DISPLAY"), *display);
        bystander_.setProcessEnvironment(env);
        bystander_.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        EXPECT_TRUE(bystander_.waitForStarted(10000));
        return pid_t(bystander_.processId());
    }

    // Whether no signal has reached the bystander by now. Signals go out at once, so one sent before
    // now has doomed it already, and then the kernel drops a stop sent after it: the bystander ends
    // instead. Stopped, it proves that nothing came; it goes on afterwards.
    bool bystanderSurvives()
    {
        const pid_t pid = pid_t(bystander_.processId());
        if (bystander_.state() != QProcess::Running || ::kill(pid, SIGSTOP) != 0)
            return false;
        const auto state = [&] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                return '?';
            const QByteArray text = stat.readAll();
            const qsizetype at = text.lastIndexOf(") ");
            return at < 0 || at + 2 >= text.size() ? '?' : text.at(at + 2);
        };
        char seen = '?';
        runEventsUntil([&] {
            seen = state();
            return seen == 'T' || seen == 'Z' || seen == '?' || bystander_.state() == QProcess::NotRunning;
        });
        ::kill(pid, SIGCONT);
        return seen == 'T' && bystander_.state() == QProcess::Running;
    }

    bool launched(pid_t pid) const { return std::count(launchedPids_.begin(), launchedPids_.end(), pid) > 0; }

    LinuxProcessTable table_;
    std::unique_ptr<X11Workspace> workspace_;
    QProcess bystander_;
    std::vector<pid_t> launchedPids_;
    Subscription launched_;
};

TEST_F(X11WorkspaceWithoutXResTest, AWindowClaimingAProcessNotStartedForThisDisplayIsNotItsWindow)
{
    const pid_t bystander = startBystander(std::nullopt);
    TestWindowApp* forger = start({QStringLiteral("--fake-pid"), QString::number(bystander)},
                                  QProcessEnvironment::systemEnvironment());
    // A window of a process of this display that names itself is believed; announced after the
    // forged one was read.
    const pid_t honest = start({QStringLiteral("--title"), QStringLiteral("honest")}, QProcessEnvironment::systemEnvironment())->pid();
    ASSERT_TRUE(runEventsUntil([&] { return launched(honest); }));
    EXPECT_FALSE(launched(bystander));
    const RunningApplicationRef tied = workspace_->runningApplication(bystander);
    EXPECT_FALSE(tied);

    // Once the window has gone, nothing the workspace holds may reach the bystander.
    forger->process().kill();
    ASSERT_TRUE(runEventsUntil([&] { return forger->hasExited(); }));
    // The window manager lists a window mapped after that one went only after forgetting it.
    const pid_t later = start({QStringLiteral("--title"), QStringLiteral("later")}, QProcessEnvironment::systemEnvironment())->pid();
    ASSERT_TRUE(runEventsUntil([&] { return launched(later); }));
    if (tied)
        tied->terminate();
    if (auto app = workspace_->runningApplication(bystander))
        app->terminate();
    EXPECT_TRUE(bystanderSurvives());
}

TEST_F(X11WorkspaceWithoutXResTest, AnApplicationKnownOnlyFromAWindowsClaimGetsNoSignalOnceItsWindowsAreGone)
{
    // This time the claimed process was started for this display, so the claim counts; the
    // window's class names the application.
    const pid_t bystander = startBystander(display_->name());
    start({QStringLiteral("--fake-pid"), QString::number(bystander), QStringLiteral("--wm-class"), QStringLiteral("x"),
           QStringLiteral("OrvoEditor")},
          QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(runEventsUntil([&] { return launched(bystander); }));
    const RunningApplicationRef app = workspace_->runningApplication(bystander);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleIdentifier(), QStringLiteral("org.orvo.Editor"));

    // Closing its window is what a user's quit does; the window's own process ends.
    ASSERT_TRUE(app->terminate());
    ASSERT_TRUE(runEventsUntil([&] { return apps_.back()->hasExited(); }));
    ASSERT_TRUE(runEventsUntil([&] {
        return app->activationPolicy() != RunningApplication::ActivationPolicy::regular;
    }));
    // Asked again, it has no window left and no evidence of its own: no signal.
    EXPECT_FALSE(app->terminate());
    EXPECT_TRUE(bystanderSurvives());
    EXPECT_FALSE(app->isTerminated());
}

} // namespace
