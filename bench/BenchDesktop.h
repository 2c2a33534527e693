#pragma once

// A private X11 desktop for the benchmarks: Xvfb with openbox, applications with desktop entries of
// their own whose windows are owned by child processes that speak X directly, and optionally a
// crowd of idle processes. Skipped (with the reason in `failure`) when Xvfb or openbox is missing.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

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

namespace orvo::bench {

inline pid_t spawnWith(const std::vector<std::string>& arguments, int displayFd)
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

inline xcb_atom_t atom(xcb_connection_t* c, const char* name)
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

// A window owner (bench-window-owner) with `count` mapped top-level windows of one application,
// until it is killed; with `desktops`, window i asks to be on desktop i % desktops.
inline pid_t spawnWindowOwner(const std::string& display, int application, int count, int desktops = 0)
{
    return spawnWith({ORVO_BENCH_WINDOW_OWNER, display, std::to_string(application), std::to_string(count), std::to_string(desktops)}, -1);
}

// Xvfb + openbox + the window owners, torn down at exit.
struct Desktop {
    int applicationCount = 20;
    int windowsPerApplication = 10;
    int desktops = 0; // >0: the windows are spread over this many desktops
    int defaultIdleProcesses = 1000;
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
        std::vector<std::string> serverArguments{"Xvfb", "-displayfd", "9", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"};
        // Only Qt's windows could draw with GL here (openbox and the window owners never do). Where
        // Qt's X11 platform is kept off GL (the test command's checks), the server's GLX, whose
        // software driver costs each start about half a CPU-second, would serve nobody.
        if (qEnvironmentVariable("QT_XCB_GL_INTEGRATION") == QLatin1String("none"))
            serverArguments.insert(serverArguments.end(), {"-extension", "GLX"});
        const pid_t server = spawnWith(serverArguments, fds[1]);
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
        const int idle = wanted ? std::atoi(wanted) : defaultIdleProcesses;
        for (int i = 0; i < idle; ++i) {
            const pid_t sleeper = spawnWith({"sleep", "3600"}, -1);
            if (sleeper < 0)
                return fail("cannot start the idle processes");
            children.push_back(sleeper);
        }

        const QString applications = home.path() + QStringLiteral("/applications");
        QDir().mkpath(applications);
        for (int a = 0; a < applicationCount; ++a) {
            QFile entry(applications + QStringLiteral("/org.orvo.bench.App%1.desktop").arg(a));
            if (!entry.open(QIODevice::WriteOnly))
                return fail("cannot write a desktop entry");
            entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Bench App %1\nExec=bench-app-%1\nStartupWMClass=BenchApp%1\n")
                            .arg(a).toUtf8());
        }
        for (int a = 0; a < applicationCount; ++a) {
            const pid_t owner = spawnWindowOwner(display, a, windowsPerApplication, desktops);
            if (owner < 0)
                return fail("cannot start the window owners");
            children.push_back(owner);
        }
        RootWatcher watcher(display);
        // The window manager takes its time with hundreds of windows; wait until it manages them all.
        const bool allManaged = watcher.waitForManagedWindows(std::size_t(applicationCount * windowsPerApplication), 120000);
        managed = watcher.managedWindows();
        if (!allManaged)
            return fail("openbox managed " + std::to_string(managed) + " of the windows");
        // Managed is not done: openbox goes on decorating and stacking for a while. Nothing is
        // timed until its CPU time has stood still for half a second.
        waitUntilIdle(wm, 60000);
        return true;
    }

    // CPU ticks (user + system) of process `pid`, or -1.
    static long long cpuTicks(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
    }
    static void waitUntilIdle(pid_t pid, int limitMs)
    {
        long long last = cpuTicks(pid);
        int still = 0;
        for (int waited = 0; waited < limitMs && still < 5 && last >= 0; waited += 100) {
            ::usleep(100000);
            const long long now = cpuTicks(pid);
            still = now == last ? still + 1 : 0;
            last = now;
        }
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

// The anchor of the window benchmarks: wmctrl with `option` (-lp, -lG) listing the desktop's
// windows, as a new process each time, its start-up included (the label says so); `windows` is
// the count it lists. With -m it lists nothing: its start-up and connection alone.
template <typename State>
void runWmctrl(State& state, const Desktop* desktop, const char* option, double windows)
{
    if (!desktop || !desktop->failure.empty()) {
        state.SkipWithError(desktop ? desktop->failure.c_str() : "no desktop");
        return;
    }
    const std::string failed = std::string("wmctrl ") + option + " failed (is wmctrl installed?)";
    for (auto _ : state) {
        const pid_t pid = spawnWith({"wmctrl", option}, -1);
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(failed.c_str());
            return;
        }
    }
    state.counters["windows"] = windows;
    state.SetLabel("a new wmctrl process each time, start-up included");
}

} // namespace orvo::bench
