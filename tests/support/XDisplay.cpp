/*
 * Runs private X servers for tests, with an optional window manager and panel, and starts a helper
 * window program. startXDisplay() starts Xvfb, learns the display number through a pipe, brings up
 * the window manager and, last, may point DISPLAY at the result. Children go through spawn(),
 * which logs into the display's folder, and their readiness is polled over separate xcb
 * connections rather than assumed after a delay. Failures come back as an object carrying an error
 * text, not as a null pointer. stop(), which the destructor calls, restores DISPLAY, ends the
 * clients before the server and removes the folder.
 */
#include "support/XDisplay.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace orvo::test {

namespace {

// External programs get this many short waits to start or stop; never a timer of the code under test.
constexpr int kStartWaits = 200; // x 50 ms
// That is 2 s after SIGTERM before stopProcess() turns to SIGKILL.
constexpr int kStopWaits = 200;  // x 10 ms

// Copies this process's environment with the overrides in place of the inherited values. The
// comparison includes the equals sign, so overriding DISPLAY drops DISPLAY=:0 but keeps a variable
// such as DISPLAY_MODE=x. Dropping the old entry matters because a program given two entries of
// one name may read either.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, _] : overrides)
            if (entry.compare(0, name.size() + 1, name + "=") == 0)
                replaced = true;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [name, value] : overrides)
        env.push_back(name + "=" + value);
    return env;
}

// Starts program with its output appended to logPath; extraFd (if >= 0) is handed to the child as
// fd 9. The child is killed when this process dies, so a crashed test leaves no server behind.
pid_t spawn(const QString& program, const QStringList& arguments, const std::vector<std::string>& env,
            const QString& logPath, int extraFd)
{
    // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
    std::vector<std::string> argStorage{QFile::encodeName(program).toStdString()};
    for (const QString& a : arguments)
        argStorage.push_back(a.toStdString());
    // The pointers are taken in a second loop, once argStorage has stopped growing: a reallocation
    // would move the strings and leave earlier pointers dangling. envp below follows the same
    // rule.
    std::vector<char*> argv;
    for (auto& a : argStorage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStorage = env;
    std::vector<char*> envp;
    for (auto& e : envStorage)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = QFile::encodeName(logPath).toStdString();
    // Read before the fork so that the child can tell whether its parent is still the one that
    // made it.
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come. The child has then
    // been given another parent, and leaves by itself.
    if (::getppid() != parent)
        ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    // Appending keeps the output of an earlier run when a window manager or panel is started again
    // on the same display.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
        ::_exit(127);
    // dup2 gives the copy no close-on-exec flag, which is what lets fd 9 survive execve. When the
    // descriptor already is 9, dup2 would do nothing and leave the flag set, so it is cleared by
    // hand.
    if (extraFd >= 0) {
        if (extraFd == 9) {
            const int flags = ::fcntl(9, F_GETFD);
            if (flags < 0 || ::fcntl(9, F_SETFD, flags & ~FD_CLOEXEC) < 0)
                ::_exit(127);
        } else if (::dup2(extraFd, 9) < 0) {
            ::_exit(127);
        }
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

// Asks with SIGTERM, polls for up to 2 s, then kills. The child is reaped and pid becomes -1, so a
// second call does nothing and a reused process number is not signalled.
void stopProcess(pid_t& pid)
{
    // Must come before kill(), which takes 0 as the caller's process group and -1 as every process
    // it may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < kStopWaits; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        ::usleep(10 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// A true result also reaps the child, so it comes once: asked again about the same pid, waitpid
// fails and this returns false. The pid must therefore be dropped or replaced after a true result.
bool exited(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// The window manager is up once the root's _NET_SUPPORTING_WM_CHECK names a window that names itself.
bool windowManagerIsUp(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check)
{
    // Reads one window id from the property, 4 bytes long. A missing property, or a window that no
    // longer exists, gives XCB_NONE.
    auto read = [&](xcb_window_t w) -> xcb_window_t {
        auto cookie = xcb_get_property(c, 0, w, check, XCB_ATOM_WINDOW, 0, 1);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
        xcb_window_t value = XCB_NONE;
        if (reply && xcb_get_property_value_length(reply) == 4)
            value = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return value;
    };
    const xcb_window_t w = read(root);
    // The second read rejects a property left on the root by a manager that has gone: its check
    // window no longer exists and so cannot name itself.
    return w != XCB_NONE && read(w) == w;
}

// The 0 asks the server to create the atom if it is unknown, so this also works before a window
// manager has used the name. Returns XCB_NONE when the request fails.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    auto cookie = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

bool clientListContains(xcb_connection_t* c, xcb_window_t root, xcb_atom_t clientList, xcb_window_t window, bool* exists)
{
    // The length counts 32-bit units, so up to 4096 windows are read.
    auto cookie = xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 4096);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    bool found = false;
    *exists = reply && reply->type != XCB_NONE;
    if (reply) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        // The value length is in bytes and an id takes four: 12 bytes hold three windows.
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            found = found || ids[i] == window;
    }
    std::free(reply);
    return found;
}

// Maps a window until the window manager lists it as a client, then destroys it and waits until
// the manager has forgotten it, within `waits` rounds of 50 ms.
bool probeWindowManager(xcb_connection_t* c, xcb_window_t root, xcb_atom_t clientList, int waits)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    bool exists = false;
    bool managed = false;
    // The map request is repeated in rounds 0, 10, 20 and so on, about every half second. With
    // waits at 0 the loop is skipped and the probe fails.
    for (int i = 0; i < waits && !managed; ++i) {
        // Asking again is harmless once it is mapped, and repairs a request lost during start-up.
        if (i % 10 == 0)
            xcb_map_window(c, probe);
        xcb_flush(c);
        managed = clientListContains(c, root, clientList, probe, &exists);
        if (!managed)
            ::usleep(50 * 1000);
    }
    // Destroyed whether or not it was managed, so the probe does not stay on the display the test
    // will use.
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    if (!managed)
        return false;
    // xfwm4 deletes a list that has become empty rather than leave it empty.
    for (int i = 0; i < waits; ++i) {
        if (!clientListContains(c, root, clientList, probe, &exists))
            return true;
        ::usleep(50 * 1000);
    }
    return false;
}

} // namespace

// Common path of the three public start functions. The result is never null: on failure it carries
// error_, and whatever was started so far is cleaned up when the object goes. unavailable_ marks
// missing programs, apart from a start that went wrong.
std::unique_ptr<PrivateXDisplay> startXDisplay(const QStringList& extraServerArguments, bool exportDisplay,
                                               bool withWindowManager)
{
    std::unique_ptr<PrivateXDisplay> display(new PrivateXDisplay);
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (xvfb.isEmpty() || openbox.isEmpty()) {
        display->unavailable_ = true;
        display->error_ = QStringLiteral("Xvfb and openbox are needed for this test (scripts/setup installs them)");
        return display;
    }

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/orvo-xdisplay-XXXXXX"));
    // The folder must outlive this local object, because the running programs keep their logs and
    // settings there; stop() removes it instead.
    dir.setAutoRemove(false);
    if (!dir.isValid()) {
        display->error_ = QStringLiteral("cannot create a folder for the private display");
        return display;
    }
    // Set only for a folder that exists; stop() takes an empty path to mean there is nothing to
    // delete.
    display->directory_ = dir.path();

    // Xvfb picks a free display number and writes it, with a newline, to the descriptor given by
    // -displayfd. The write end reaches it as fd 9. Both ends are close-on-exec, so no other copy
    // leaks into the child, and the parent closes its own write end after the spawn: otherwise a
    // read would not see end of file when the server dies.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        display->error_ = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return display;
    }
    // Without GLX: nothing on a test display draws with OpenGL (Qt's X11 platform loads no GL here),
    // and the extension's software driver cost each server start about half a CPU-second to load.
    display->server_ = spawn(xvfb,
                             QStringList{QStringLiteral("-displayfd"), QStringLiteral("9"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                         QStringLiteral("tcp"), QStringLiteral("-extension"), QStringLiteral("GLX")}
                                 + extraServerArguments,
                             environmentWith({}), dir.filePath(QStringLiteral("xvfb.log")), fds[1]);
    ::close(fds[1]);
    if (display->server_ < 0) {
        ::close(fds[0]);
        display->error_ = QStringLiteral("cannot start Xvfb");
        return display;
    }

    QByteArray number;
    // Waits until the newline, as the number may arrive in pieces. Each poll lasts at most 50 ms,
    // so this gives up after about 10 s.
    for (int i = 0; i < kStartWaits && !number.contains('\n'); ++i) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[32];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            // End of file or a read error: no number will follow.
            if (n <= 0)
                break;
            number.append(buffer, n);
        }
        // exited() has reaped the server, so its pid is dropped lest stop() signal it.
        if (exited(display->server_)) {
            display->server_ = -1;
            break;
        }
    }
    ::close(fds[0]);
    if (!number.contains('\n')) {
        display->error_ = QStringLiteral("Xvfb did not report a display number (see %1)").arg(dir.filePath(QStringLiteral("xvfb.log")));
        return display;
    }
    // The server's "7\n" becomes ":7".
    display->name_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    // Started before DISPLAY is exported, which works because the manager gets the display name in
    // its own environment. If it fails, this process's DISPLAY has not been touched.
    if (withWindowManager && !display->startWindowManager())
        return display;

    if (exportDisplay) {
        display->exported_ = true;
        // Kept apart from the value because qgetenv returns an empty array both for an unset and
        // for an empty variable; stop() has to unset the first and restore the second.
        display->hadDisplay_ = qEnvironmentVariableIsSet("DISPLAY");
        display->previousDisplay_ = qgetenv("DISPLAY");
        qputenv("DISPLAY", display->name_.toLocal8Bit());
    }
    return display;
}

const char* PrivateXDisplay::programOf(WindowManager manager)
{
    switch (manager) {
    case WindowManager::openbox:
        return "openbox";
    case WindowManager::xfwm4:
        return "xfwm4";
    case WindowManager::fluxbox:
        return "fluxbox";
    }
    // Reached only by a value outside the enumeration.
    return "openbox";
}

bool PrivateXDisplay::isInstalled(WindowManager manager)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(programOf(manager))).isEmpty();
}

bool PrivateXDisplay::startWindowManager(WindowManager manager, bool asInstalled)
{
    // A manager that still runs is kept, whichever one is asked for, so changing to another needs
    // stopWindowManager() first. One that has exited is reaped here and replaced.
    if (windowManager_ > 0 && !exited(windowManager_))
        return true;
    const QString name = QString::fromLatin1(programOf(manager));
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        error_ = QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(name);
        return false;
    }
    const QDir dir(directory_);
    // Each writes its settings into the display's folder, never the user's.
    const auto write = [this](const QString& path, const QByteArray& content) {
        // The folders are made first, since QFile does not create them; fluxbox's files lie two
        // levels down, in home/.fluxbox.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size())
            return true;
        error_ = QStringLiteral("cannot write the window manager's configuration");
        return false;
    };
    QStringList arguments;
    switch (manager) {
    case WindowManager::openbox: {
        arguments = {QStringLiteral("--sm-disable")};
        // Without --config-file openbox finds its configuration by itself. HOME and
        // XDG_CONFIG_HOME point into the display's folder, so the user's own is not picked up.
        if (asInstalled)
            break;
        const QString rc = dir.filePath(QStringLiteral("rc.xml"));
        if (!write(rc, "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                       "  <focus><focusNew>yes</focusNew></focus>\n</openbox_config>\n"))
            return false;
        arguments << QStringLiteral("--config-file") << rc;
        break;
    }
    case WindowManager::xfwm4:
        arguments = {QStringLiteral("--compositor=off"), QStringLiteral("--sm-client-disable")};
        break;
    case WindowManager::fluxbox: {
        // Its toolbar at the bottom, as installed, without the wallpaper its style would have
        // another program set (which, missing here, says so in a window of its own).
        const QString init = dir.filePath(QStringLiteral("home/.fluxbox/init"));
        const QString overlay = dir.filePath(QStringLiteral("home/.fluxbox/overlay"));
        if (!write(overlay, "background: none\n")
            || !write(init, "session.screen0.rootCommand:\nsession.styleOverlay: " + QFile::encodeName(overlay)
                                + "\nsession.screen0.toolbar.visible: true\n"
                                  "session.screen0.toolbar.placement: BottomCenter\nsession.screen0.toolbar.widthPercent: 100\n"
                                  "session.screen0.toolbar.tools: workspacename, iconbar, systemtray, clock\nsession.configVersion: 13\n"))
            return false;
        arguments = {QStringLiteral("-rc"), init};
        break;
    }
    }
    const std::string displayName = name_.toStdString();
    // The overrides give the manager the private display and keep its home, configuration and
    // cache inside the display's folder, which stop() deletes.
    windowManager_ = spawn(program, arguments,
                           environmentWith({{"DISPLAY", displayName},
                                            {"HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))).toStdString()},
                                            {"XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))).toStdString()},
                                            {"XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))).toStdString()}}),
                           dir.filePath(name + QStringLiteral(".log")), -1);
    if (windowManager_ < 0) {
        error_ = QStringLiteral("cannot start %1").arg(name);
        return false;
    }

    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    bool up = false;
    // xcb_connect returns a connection object even when it fails, so the error is asked for
    // separately and the disconnect below runs in both cases.
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
        const xcb_atom_t clientList = internAtom(c, "_NET_CLIENT_LIST");
        // Counts the rounds spent on the announcement, so that the probe gets what is left of
        // kStartWaits: a manager that is up in the 30th round leaves 170.
        int waits = 0;
        for (; waits < kStartWaits && !up; ++waits) {
            up = windowManagerIsUp(c, root, check);
            if (!up) {
                if (exited(windowManager_)) {
                    windowManager_ = -1;
                    break;
                }
                ::usleep(50 * 1000);
            }
        }
        // A window manager may announce itself before it manages windows; a map request it gets
        // meanwhile is lost. So map a probe window until it manages it, then let it go again.
        up = up && probeWindowManager(c, root, clientList, kStartWaits - waits);
    }
    xcb_disconnect(c);
    // A manager that still runs but did not come up keeps its pid, so that stop() can end it.
    if (!up) {
        error_ = QStringLiteral("%1 did not come up on %2 within 10 s (see %3)").arg(name, name_, dir.filePath(name + QStringLiteral(".log")));
        return false;
    }
    return true;
}

// Derives the strip below the work area, which is where a bottom panel sits. On a 1280x800 screen
// with a work area of 0, 0, 1280, 770 the bottom is 770 and the result is a strip 30 high at y
// 770. A panel at the top gives a bottom of 800 and so an empty rectangle, as do a failed
// connection and a missing property.
QRect PrivateXDisplay::panelArea() const
{
    xcb_connection_t* c = xcb_connect(name_.toLocal8Bit().constData(), nullptr);
    QRect area;
    if (!xcb_connection_has_error(c)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, internAtom(c, "_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4),
                                             nullptr);
        // Needs four 32-bit numbers, 16 bytes: x, y, width and height of the first desktop's work
        // area.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 16) {
            const auto* work = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            const int bottom = int(work[1] + work[3]);
            if (bottom < screen->height_in_pixels)
                area = QRect(0, bottom, screen->width_in_pixels, screen->height_in_pixels - bottom);
        }
        std::free(reply);
    }
    xcb_disconnect(c);
    return area;
}

// Counts the panel as up once panelArea() is not empty. This depends on a window manager that
// takes the panel's reserved space out of _NET_WORKAREA.
bool PrivateXDisplay::startPanel()
{
    if (panel_ > 0 && !exited(panel_))
        return true;
    const QString tint2 = QStandardPaths::findExecutable(QStringLiteral("tint2"));
    if (tint2.isEmpty()) {
        error_ = QStringLiteral("tint2 is not installed (scripts/setup installs it)");
        return false;
    }
    const QDir dir(directory_);
    panel_ = spawn(tint2, {},
                   environmentWith({{"DISPLAY", name_.toStdString()},
                                    {"HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))).toStdString()},
                                    {"XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))).toStdString()},
                                    {"XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))).toStdString()}}),
                   dir.filePath(QStringLiteral("tint2.log")), -1);
    // The pid test ends the loop at once when the fork failed or the panel exited, rather than
    // waiting out the 10 s.
    for (int i = 0; i < kStartWaits && panel_ > 0; ++i) {
        if (!panelArea().isEmpty())
            return true;
        if (exited(panel_))
            panel_ = -1;
        else
            ::usleep(50 * 1000);
    }
    error_ = QStringLiteral("tint2 did not come up on %1 within 10 s (see %2)").arg(name_, dir.filePath(QStringLiteral("tint2.log")));
    return false;
}

std::unique_ptr<PrivateXDisplay> startPrivateXDisplay(const QStringList& extraServerArguments)
{
    return startXDisplay(extraServerArguments, true, true);
}

// Exports DISPLAY like the usual start; a test can bring up a manager of its choice later with
// startWindowManager().
std::unique_ptr<PrivateXDisplay> startPrivateXDisplayWithoutWindowManager(const QStringList& extraServerArguments)
{
    return startXDisplay(extraServerArguments, true, false);
}

// Leaves DISPLAY alone, so a display exported earlier stays this process's default and the new one
// has to be addressed by its name.
std::unique_ptr<PrivateXDisplay> startAnotherPrivateXDisplay(const QStringList& extraServerArguments)
{
    return startXDisplay(extraServerArguments, false, true);
}

// Handles events until a turn finds nothing to do, at most `turns` times. It does not wait for new
// events, so a timer not yet due does not keep it busy. False means that work was still arriving
// after the last turn, or that the thread has no event dispatcher.
bool runEventsUntilIdle(int turns)
{
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return false;
    for (int turn = 0; turn < turns; ++turn) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher->processEvents(QEventLoop::AllEvents))
            return true;
    }
    return false;
}

PrivateXDisplay::~PrivateXDisplay()
{
    stop();
}

void PrivateXDisplay::stopWindowManager() { stopProcess(windowManager_); }

void PrivateXDisplay::stopPanel() { stopProcess(panel_); }

// Ends the server without warning, unlike stopProcess(). SIGKILL cannot be caught, so the wait
// needs no limit, and the cleared pid makes stop() skip the server.
void PrivateXDisplay::killServer()
{
    if (server_ <= 0)
        return;
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
    server_ = -1;
}

void PrivateXDisplay::stop()
{
    if (exported_) {
        if (hadDisplay_)
            qputenv("DISPLAY", previousDisplay_);
        else
            qunsetenv("DISPLAY");
    }
    // Clients go before the server, so they can act on SIGTERM while their display still exists.
    // The folder goes last because their logs and settings are in it.
    stopProcess(panel_);
    stopProcess(windowManager_);
    stopProcess(server_);
    if (!directory_.isEmpty())
        QDir(directory_).removeRecursively();
}

TestWindowApp::~TestWindowApp()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

// QProcess updates its state while it handles events; waitForFinished(0) makes it look now,
// without blocking, so this also works when no event loop runs.
bool TestWindowApp::hasExited()
{
    return process_->state() == QProcess::NotRunning || process_->waitForFinished(0);
}

// Starts the program and waits until it prints a line ending in "ready". With a launcher of nice,
// -n, 5 the command is nice -n 5, then the program's path and its arguments. Failures return an
// object with error_ set, not null.
std::unique_ptr<TestWindowApp> startTestWindowApp(const QStringList& arguments, const QProcessEnvironment& environment,
                                                  const QStringList& launcher, const QString& program)
{
    std::unique_ptr<TestWindowApp> app(new TestWindowApp);
    app->process_ = std::make_unique<QProcess>();
    // Errors go straight to the test's own error output, which leaves standard output to carry the
    // ready line.
    app->process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app->process_->setProcessEnvironment(environment);
    const QString path = program.isEmpty() ? QStringLiteral(ORVO_TEST_WINDOW_APP) : program;
    if (launcher.isEmpty())
        app->process_->start(path, arguments);
    else
        app->process_->start(launcher.first(), launcher.mid(1) + QStringList{path} + arguments);
    if (!app->process_->waitForStarted(10000)) {
        app->error_ = QStringLiteral("the test window app did not start: %1").arg(app->process_->errorString());
        return app;
    }
    // With a launcher this is the launcher's process, which is the program itself only if the
    // launcher replaces itself by exec.
    app->pid_ = pid_t(app->process_->processId());
    QByteArray output;
    // Up to 100 waits of 100 ms, about 10 s. Output is collected because the word may arrive split
    // over two reads. A wait that fails while the process still runs is just a timeout, and the
    // loop goes on.
    for (int i = 0; i < 100 && !output.contains("ready\n"); ++i) {
        if (app->process_->waitForReadyRead(100))
            output += app->process_->readAllStandardOutput();
        else if (app->process_->state() == QProcess::NotRunning)
            break;
    }
    app->ready_ = output.contains("ready\n");
    if (!app->ready_) {
        QString state;
        if (app->process_->state() == QProcess::NotRunning) {
            state = QStringLiteral("exited with %1 (%2)").arg(app->process_->exitCode()).arg(app->process_->exitStatus());
        } else {
            // On Linux this names the kernel function the process sleeps in, which helps to tell
            // where a stuck start hangs.
            QFile wchan(QStringLiteral("/proc/%1/wchan").arg(app->pid_));
            wchan.open(QIODevice::ReadOnly);
            state = QStringLiteral("still running, waiting in %1").arg(QString::fromLatin1(wchan.readAll()));
        }
        app->error_ = QStringLiteral("the test window app did not get ready (output: %1; %2)")
                          .arg(QString::fromLocal8Bit(output), state);
    }
    return app;
}

} // namespace orvo::test
