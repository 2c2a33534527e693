// ProcessMonitor::refreshApps() and the timer's full refresh against a real X11 desktop with 200 windows: 20 applications with
// 10 windows each, every application with a desktop entry of its own, next to `wmctrl -lp` listing
// the same windows. Starts a private Xvfb with openbox for itself (skipped when they are not
// installed); the window owners are child processes of this program that speak X directly. The
// machine gets ORVO_BENCH_CHILDREN (default 1000) more idle processes for the run, so a listing
// whose cost follows the machine's process count shows it.

#include "BenchMain.h"

#include "platform/DesktopEntryIndex.h"
#include "platform/proc/LinuxProcessTable.h"
#include "platform/Workspace.h"
#include "platform/x11/X11Workspace.h"
#include "processes/ProcessMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

using namespace orvo;

namespace {

constexpr int kApplications = 20;
constexpr int kWindowsPerApplication = 10;
constexpr int kDefaultIdleProcesses = 1000;

pid_t spawnWith(const std::vector<std::string>& arguments, int displayFd)
{
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv;
    for (auto& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (displayFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, displayFd, 9);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
}

// One connection to the display for the whole set-up, which waits on property changes of the root
// window instead of polling with fresh connections: each of those is a client coming and going,
// and a server that resets when its last client leaves loses the window manager's properties.
class RootWatcher {
public:
    explicit RootWatcher(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(c_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        supportingWmCheck_ = atom(c_, "_NET_SUPPORTING_WM_CHECK");
        clientList_ = atom(c_, "_NET_CLIENT_LIST");
    }
    ~RootWatcher() { xcb_disconnect(c_); }

    bool ok() const { return !xcb_connection_has_error(c_); }
    bool waitForWindowManager(int timeoutMs)
    {
        return waitUntil(timeoutMs, [&] { return propertyLength(supportingWmCheck_, XCB_ATOM_WINDOW) > 0; });
    }
    bool waitForManagedWindows(std::size_t count, int timeoutMs)
    {
        return waitUntil(timeoutMs, [&] { return managedWindows() >= count; });
    }
    std::size_t managedWindows() { return propertyLength(clientList_, XCB_ATOM_WINDOW); }

private:
    std::size_t propertyLength(xcb_atom_t name, xcb_atom_t type)
    {
        auto* reply = xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, name, type, 0, 4096), nullptr);
        const std::size_t length = reply ? std::size_t(xcb_get_property_value_length(reply)) / 4 : 0;
        std::free(reply);
        return length;
    }
    // Checks now and after each batch of events, until done or the time is up.
    template <typename Done>
    bool waitUntil(int timeoutMs, Done done)
    {
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            if (!ok())
                return false;
            if (done())
                return true;
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_))
                std::free(event);
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (elapsed >= timeoutMs)
                return done();
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, int(timeoutMs - elapsed));
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t supportingWmCheck_ = XCB_NONE;
    xcb_atom_t clientList_ = XCB_NONE;
};

// A child process that owns `count` mapped top-level windows of one application until it is killed.
pid_t forkWindowOwner(const std::string& display, int application, int count)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c))
        ::_exit(1);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t netWmPid = atom(c, "_NET_WM_PID");
    const xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const std::uint32_t self = std::uint32_t(::getpid());
    const std::string instance = "bench-app-" + std::to_string(application);
    const std::string wmClass = instance + '\0' + "BenchApp" + std::to_string(application) + '\0';
    for (int i = 0; i < count; ++i) {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, std::int16_t(10 * i), std::int16_t(10 * application), 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const std::string title = instance + " window " + std::to_string(i);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, std::uint32_t(wmClass.size()), wmClass.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmName, utf8, 8, std::uint32_t(title.size()), title.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmPid, XCB_ATOM_CARDINAL, 32, 1, &self);
        xcb_map_window(c, w);
    }
    xcb_flush(c);
    for (;;)
        ::pause();
}

// Xvfb + openbox + the window owners, torn down at exit.
struct Desktop {
    std::string display;
    std::vector<pid_t> children;
    QTemporaryDir home;
    std::string failure;
    std::size_t managed = 0;

    bool start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return fail("pipe");
        const pid_t server = spawnWith({"Xvfb", "-displayfd", "9", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"}, fds[1]);
        ::close(fds[1]);
        if (server < 0) {
            ::close(fds[0]);
            return fail("Xvfb is not installed");
        }
        children.push_back(server);
        std::string number;
        char ch;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n')
            number += ch;
        ::close(fds[0]);
        if (number.empty())
            return fail("Xvfb did not start");
        display = ":" + number;
        ::setenv("DISPLAY", display.c_str(), 1);
        // Map requests that reach openbox during its start-up are dropped, and those windows stay
        // unmapped for ever: the owners start only once it runs its start-up command.
        const std::string ready = home.path().toStdString() + "/openbox-ready";
        const pid_t wm = spawnWith({"openbox", "--startup", "touch " + ready}, -1);
        if (wm < 0)
            return fail("openbox is not installed");
        children.push_back(wm);
        {
            RootWatcher watcher(display);
            if (!watcher.ok())
                return fail("cannot connect to Xvfb");
            if (!watcher.waitForWindowManager(20000))
                return fail("openbox did not come up");
        }
        for (int i = 0; i < 400 && ::access(ready.c_str(), F_OK) != 0; ++i)
            ::usleep(50000);
        if (::access(ready.c_str(), F_OK) != 0)
            return fail("openbox did not finish starting");

        const char* wanted = std::getenv("ORVO_BENCH_CHILDREN");
        const int idle = wanted ? std::atoi(wanted) : kDefaultIdleProcesses;
        for (int i = 0; i < idle; ++i) {
            const pid_t sleeper = spawnWith({"sleep", "3600"}, -1);
            if (sleeper < 0)
                return fail("cannot start the idle processes");
            children.push_back(sleeper);
        }

        const QString applications = home.path() + QStringLiteral("/applications");
        QDir().mkpath(applications);
        for (int a = 0; a < kApplications; ++a) {
            QFile entry(applications + QStringLiteral("/org.orvo.bench.App%1.desktop").arg(a));
            if (!entry.open(QIODevice::WriteOnly))
                return fail("cannot write a desktop entry");
            entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Bench App %1\nExec=bench-app-%1\nStartupWMClass=BenchApp%1\n")
                            .arg(a).toUtf8());
        }
        // The owners are forked before the connection that watches them is made: a child holds no
        // copy of it.
        for (int a = 0; a < kApplications; ++a)
            children.push_back(forkWindowOwner(display, a, kWindowsPerApplication));
        RootWatcher watcher(display);
        // The window manager takes its time with 200 windows; wait until it manages them all.
        const bool allManaged = watcher.waitForManagedWindows(std::size_t(kApplications * kWindowsPerApplication), 60000);
        managed = watcher.managedWindows();
        if (!allManaged)
            return fail("openbox managed " + std::to_string(managed) + " of the windows");
        return true;
    }

    bool fail(std::string why)
    {
        failure = std::move(why);
        return false;
    }

    ~Desktop()
    {
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            ::kill(*it, SIGKILL);
            ::waitpid(*it, nullptr, 0);
        }
    }
};

Desktop* desktop = nullptr;

// The desktop's workspace and one monitor over it, made once for every run of the benchmark.
struct Session {
    LinuxProcessTable table;
    std::unique_ptr<DesktopEntryIndex> index;
    std::unique_ptr<X11Workspace> workspace;
    std::unique_ptr<ProcessMonitor> monitor;
    std::string failure;

    Session()
    {
        if (!desktop || !desktop->failure.empty()) {
            failure = desktop ? desktop->failure : "no desktop";
            return;
        }
        index = std::make_unique<DesktopEntryIndex>(QStringList{desktop->home.path() + QStringLiteral("/applications")});
        QString why;
        workspace = X11Workspace::open({QString::fromStdString(desktop->display), index.get(), &table}, &why);
        if (!workspace) {
            failure = why.toStdString();
            return;
        }
        Workspace::setShared(workspace.get());
        monitor = std::make_unique<ProcessMonitor>();
        // Wait until every application's windows are managed and listed.
        for (int i = 0; i < 800 && monitor->runningApps->size() < std::size_t(kApplications); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
            monitor->refreshApps();
        }
        if (monitor->runningApps->size() < std::size_t(kApplications))
            failure = "only " + std::to_string(monitor->runningApps->size()) + " applications were listed (workspace: "
                + std::to_string(workspace->runningApplications().size()) + ", managed windows: " + std::to_string(desktop->managed) + ")";
    }
};

Session& sharedSession()
{
    static Session session;
    return session;
}

void BM_RefreshApps(benchmark::State& state)
{
    Session& session = sharedSession();
    if (!session.failure.empty()) {
        state.SkipWithError(session.failure.c_str());
        return;
    }
    for (auto _ : state) {
        session.monitor->refreshApps();
        benchmark::DoNotOptimize(session.monitor->runningApps.get().data());
    }
    state.counters["applications"] = double(session.monitor->runningApps->size());
    state.counters["windows"] = double(kApplications * kWindowsPerApplication);
}
BENCHMARK(BM_RefreshApps)->Unit(benchmark::kMicrosecond);

// The refresh the 30 s timer runs while the interface is closed: the listing above plus the scan for
// launches without a window and the pruning of gone processes, whose cost follows the machine's
// process count. This, not the event-driven refresh above, is what an idle orvo pays.
void BM_RefreshAppsFull(benchmark::State& state)
{
    Session& session = sharedSession();
    if (!session.failure.empty()) {
        state.SkipWithError(session.failure.c_str());
        return;
    }
    for (auto _ : state) {
        session.monitor->refreshAppsFully();
        benchmark::DoNotOptimize(session.monitor->runningApps.get().data());
    }
    state.counters["applications"] = double(session.monitor->runningApps->size());
    state.counters["processes"] = double(session.table.allProcessIdentifiers().size());
}
BENCHMARK(BM_RefreshAppsFull)->Unit(benchmark::kMicrosecond);

// The anchor: wmctrl listing the same 200 windows with their pids, as a new process each time.
void BM_WmctrlList(benchmark::State& state)
{
    if (!desktop || !desktop->failure.empty()) {
        state.SkipWithError(desktop ? desktop->failure.c_str() : "no desktop");
        return;
    }
    for (auto _ : state) {
        const pid_t pid = spawnWith({"wmctrl", "-lp"}, -1);
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("wmctrl -lp failed (is wmctrl installed?)");
            return;
        }
    }
    state.counters["windows"] = double(kApplications * kWindowsPerApplication);
}
BENCHMARK(BM_WmctrlList)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Desktop started;
    // The window owners are forked before any Qt object exists.
    started.start();
    desktop = &started;

    return orvo::bench::runBenchmarks(argc, argv);
}
