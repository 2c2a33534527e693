// A plain X11 client for workspace tests: maps windows with the identity properties a test asks
// for and prints "ready" once they are mapped.
//
//   --title TEXT            window title (_NET_WM_NAME and WM_NAME)
//   --wm-class INSTANCE CLASS
//   --fake-pid N            _NET_WM_PID lies and says N
//   --no-pid                no _NET_WM_PID at all
//   --gtk-app-id ID         _GTK_APPLICATION_ID
//   --type NAME             _NET_WM_WINDOW_TYPE_<NAME> (normal, dialog, utility, dock, splash, ...)
//   --skip-taskbar          _NET_WM_STATE_SKIP_TASKBAR
//   --fullscreen            _NET_WM_STATE_FULLSCREEN: mapped full screen
//   --windows N             how many top-level windows
//   --icon SIZE             _NET_WM_ICON: a SIZE x SIZE picture in kIconColour
//   --then-window INSTANCE CLASS
//                           once a line arrives on standard input, one more (normal) window of
//                           this WM_CLASS is mapped and "mapped" is printed
//   --withdraw-on-line      once a line arrives on standard input, the windows are withdrawn
//                           (unmapped) and "withdrawn" is printed; the process goes on
//   --no-delete-protocol    WM_PROTOCOLS does not list WM_DELETE_WINDOW
//   --refuse-quit           ignore close requests (printing "refused to close") and SIGTERM, as an
//                           editor with unsaved text that asks first
//   --close-one             a close request closes only its window (printing "closed"); the
//                           process ends with its last window
//   --print-buttons         "button <n>" for each mouse button pressed in a window
//   --no-window             open no window; sleep until a signal ends the process
//   --client-machine NAME   WM_CLIENT_MACHINE says NAME (default: this host), as for a client
//                           relayed from another machine (ssh -X)
//   --pty-shell             a terminal's stand-in: once the windows are mapped, bash (its line
//                           editor on, no start-up files) runs on a terminal of its own (a pty whose session it leads), started before
//                           "ready" is printed; each line on standard input is typed into it, and
//                           closing the windows hangs it up
//   --helper-process        with --pty-shell: a process of its own beside the shell, in a session of
//                           its own without a terminal, as some terminals keep one to start
//                           programs from; it lives as long as this process
//   --exec PROGRAM ARGS...  (last) once the windows are mapped, this process becomes PROGRAM while
//                           a child keeps the windows; closing them ends PROGRAM. So the windows'
//                           process is the one that, say, plays sound.

#include <xcb/xcb.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The colour of the --icon picture (opaque, ARGB).
constexpr uint32_t kIconColour = 0xff2080c0;

struct Options {
    std::string title = "Orvo Test Window";
    std::string wmInstance = "orvo-test-window";
    std::string wmClass = "OrvoTestWindow";
    long fakePid = -1;
    bool noPid = false;
    std::string gtkAppId;
    std::string type = "normal";
    bool skipTaskbar = false;
    bool fullScreen = false;
    int windows = 1;
    int iconSize = 0; // 0: no _NET_WM_ICON
    std::string laterInstance, laterClass; // --then-window; empty: none
    bool deleteProtocol = true;
    bool refuseQuit = false;
    bool closeOne = false;
    bool printKeys = false; // --print-keys: "key <keycode> state <modifier mask>" for each key press
    bool printButtons = false;
    bool noWindow = false;
    bool ptyShell = false;
    bool helperProcess = false;
    bool withdrawOnLine = false;
    std::string clientMachine; // empty: this host
    std::vector<char*> exec;   // PROGRAM ARGS..., empty: none
};

[[noreturn]] void usage(const char* message)
{
    std::fprintf(stderr, "orvo_test_window_app: %s\n", message);
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value for " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--title")
            o.title = next();
        else if (arg == "--wm-class") {
            o.wmInstance = next();
            o.wmClass = next();
        } else if (arg == "--fake-pid")
            o.fakePid = std::strtol(next().c_str(), nullptr, 10);
        else if (arg == "--no-pid")
            o.noPid = true;
        else if (arg == "--gtk-app-id")
            o.gtkAppId = next();
        else if (arg == "--type")
            o.type = next();
        else if (arg == "--skip-taskbar")
            o.skipTaskbar = true;
        else if (arg == "--fullscreen")
            o.fullScreen = true;
        else if (arg == "--windows")
            o.windows = std::atoi(next().c_str());
        else if (arg == "--icon")
            o.iconSize = std::atoi(next().c_str());
        else if (arg == "--then-window") {
            o.laterInstance = next();
            o.laterClass = next();
        }
        else if (arg == "--no-delete-protocol")
            o.deleteProtocol = false;
        else if (arg == "--close-one")
            o.closeOne = true;
        else if (arg == "--refuse-quit")
            o.refuseQuit = true;
        else if (arg == "--print-keys")
            o.printKeys = true;
        else if (arg == "--print-buttons")
            o.printButtons = true;
        else if (arg == "--no-window")
            o.noWindow = true;
        else if (arg == "--pty-shell")
            o.ptyShell = true;
        else if (arg == "--helper-process")
            o.helperProcess = true;
        else if (arg == "--withdraw-on-line")
            o.withdrawOnLine = true;
        else if (arg == "--client-machine")
            o.clientMachine = next();
        else if (arg == "--exec") {
            if (i + 1 >= argc)
                usage("missing program for --exec");
            o.exec.assign(argv + i + 1, argv + argc);
            o.exec.push_back(nullptr);
            break;
        } else if (!arg.empty() && arg[0] != '-')
            continue; // a script, as an interpreter is given one: it names the program, nothing more
        else
            usage(("unknown argument " + arg).c_str());
    }
    if (o.windows < 1 || o.windows > 1000)
        usage("--windows takes 1 to 1000");
    if (o.iconSize < 0 || o.iconSize > 256)
        usage("--icon takes 1 to 256");
    return o;
}

xcb_atom_t atom(xcb_connection_t* c, const std::string& name)
{
    auto cookie = xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        usage("cannot intern atoms");
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}

void setString(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& value)
{
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, uint32_t(value.size()), value.data());
}

void setAtoms(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, const std::vector<xcb_atom_t>& values)
{
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, XCB_ATOM_ATOM, 32, uint32_t(values.size()), values.data());
}

std::string upper(std::string s)
{
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z')
            ch = char(ch - 'a' + 'A');
    return s;
}

// The caller execs the program (or exits when it cannot); the child that keeps the windows
// returns true. The windows' connection stays with the child alone.
bool becomeProgram(xcb_connection_t* c, const std::vector<char*>& program)
{
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        usage("cannot fork");
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self)
            std::_Exit(0);
        return true;
    }
    ::fcntl(xcb_get_file_descriptor(c), F_SETFD, FD_CLOEXEC);
    ::execv(program[0], program.data());
    std::fprintf(stderr, "orvo_test_window_app: cannot run %s\n", program[0]);
    std::_Exit(2);
}

// A helper that does nothing, in a session of its own, holding neither the windows nor a pty.
void startHelperProcess(xcb_connection_t* c)
{
    const pid_t self = ::getpid();
    const pid_t helper = ::fork();
    if (helper != 0)
        return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != self)
        std::_Exit(0);
    ::close(xcb_get_file_descriptor(c));
    ::setsid();
    for (;;)
        ::pause();
}

// The shell of a terminal: its own session on a new pty, which it leads. Answers the master side
// (nonblocking), or -1 when no pty could be had.
int startPtyShell(xcb_connection_t* c, pid_t& shell)
{
    // The shell must not hold the windows' connection open after this process has gone.
    ::fcntl(xcb_get_file_descriptor(c), F_SETFD, FD_CLOEXEC);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return -1;
    const char* slave = ::ptsname(master);
    if (!slave)
        return -1;
    const std::string slavePath = slave;
    shell = ::fork();
    if (shell < 0)
        return -1;
    if (shell == 0) {
        ::setsid();
        const int tty = ::open(slavePath.c_str(), O_RDWR);
        if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0)
            std::_Exit(2);
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(tty, 2);
        if (tty > 2)
            ::close(tty);
        ::execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
        std::_Exit(2);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return master;
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    // Never outlive the test that started us, even one that crashed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (o.refuseQuit)
        std::signal(SIGTERM, SIG_IGN);

    if (o.noWindow) {
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }

    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c))
        usage("cannot open the display");
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;

    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t netWmPid = atom(c, "_NET_WM_PID");
    const xcb_atom_t gtkAppId = atom(c, "_GTK_APPLICATION_ID");
    const xcb_atom_t windowType = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t windowTypeValue = atom(c, "_NET_WM_WINDOW_TYPE_" + upper(o.type));
    const xcb_atom_t wmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t fullScreen = atom(c, "_NET_WM_STATE_FULLSCREEN");
    const xcb_atom_t wmProtocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t wmDeleteWindow = atom(c, "WM_DELETE_WINDOW");

    char host[HOST_NAME_MAX + 1] = {};
    ::gethostname(host, sizeof host - 1);

    const xcb_atom_t netWmIcon = atom(c, "_NET_WM_ICON");
    std::vector<xcb_window_t> windows;
    const auto makeWindow = [&](int i, const std::string& wmInstance, const std::string& wmClassName, xcb_atom_t type) {
        const xcb_window_t w = xcb_generate_id(c);
        const uint32_t values[] = {screen->white_pixel,
                                   uint32_t(XCB_EVENT_MASK_STRUCTURE_NOTIFY | (o.printKeys ? XCB_EVENT_MASK_KEY_PRESS : 0)
                                            | (o.printButtons ? XCB_EVENT_MASK_BUTTON_PRESS : 0))};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, int16_t(20 + 10 * i), int16_t(20 + 10 * i), 200,
                          120, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        setString(c, w, netWmName, utf8, o.title);
        setString(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, o.title);
        const std::string wmClass = wmInstance + '\0' + wmClassName + '\0';
        setString(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
        setString(c, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, o.clientMachine.empty() ? std::string(host) : o.clientMachine);
        if (!o.noPid) {
            const uint32_t pid = o.fakePid >= 0 ? uint32_t(o.fakePid) : uint32_t(::getpid());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        }
        if (!o.gtkAppId.empty())
            setString(c, w, gtkAppId, utf8, o.gtkAppId);
        setAtoms(c, w, windowType, {type});
        if (o.iconSize > 0) {
            std::vector<uint32_t> icon{uint32_t(o.iconSize), uint32_t(o.iconSize)};
            icon.resize(2 + std::size_t(o.iconSize) * std::size_t(o.iconSize), kIconColour);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmIcon, XCB_ATOM_CARDINAL, 32, uint32_t(icon.size()), icon.data());
        }
        std::vector<xcb_atom_t> states;
        if (o.skipTaskbar)
            states.push_back(skipTaskbar);
        if (o.fullScreen)
            states.push_back(fullScreen);
        if (!states.empty())
            setAtoms(c, w, wmState, states);
        if (o.deleteProtocol)
            setAtoms(c, w, wmProtocols, {wmDeleteWindow});
        xcb_map_window(c, w);
        windows.push_back(w);
    };
    for (int i = 0; i < o.windows; ++i)
        makeWindow(i, o.wmInstance, o.wmClass, windowTypeValue);
    xcb_flush(c);
    bool laterPending = !o.laterClass.empty() || o.withdrawOnLine;
    int ptyMaster = -1;
    pid_t ptyShell = 0;
    bool typingOpen = true; // standard input, while it lasts
    const xcb_atom_t normalType = atom(c, "_NET_WM_WINDOW_TYPE_NORMAL");
    // The next event; meanwhile a line on standard input maps the --then-window window.
    const auto nextEvent = [&]() -> xcb_generic_event_t* {
        for (;;) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(c))
                return event;
            if (xcb_connection_has_error(c))
                return nullptr;
            const bool typing = ptyMaster >= 0;
            pollfd fds[3] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {typing && !typingOpen ? -1 : 0, POLLIN, 0}, {ptyMaster, POLLIN, 0}};
            if (::poll(fds, typing ? 3 : laterPending ? 2 : 1, -1) < 0)
                continue;
            if (typing) {
                char text[4096];
                // What the shell prints goes nowhere; read, so that it never blocks on a full pty.
                if (fds[2].revents) {
                    ssize_t n = 0;
                    while ((n = ::read(ptyMaster, text, sizeof text)) > 0) {
                    }
                    if (n < 0 && errno != EAGAIN && errno != EINTR) { // the shell has gone
                        ::close(ptyMaster);
                        ptyMaster = -1;
                    }
                }
                if (fds[1].revents) {
                    const ssize_t n = ::read(0, text, sizeof text);
                    if (n <= 0)
                        typingOpen = false;
                    else if (ptyMaster >= 0 && ::write(ptyMaster, text, std::size_t(n)) != n)
                        usage("cannot type into the terminal");
                }
                continue;
            }
            if (laterPending && fds[1].revents) {
                char line[256];
                if (::read(0, line, sizeof line) <= 0) {
                    laterPending = false;
                    continue;
                }
                laterPending = false;
                if (o.withdrawOnLine) {
                    for (const xcb_window_t w : windows)
                        xcb_unmap_window(c, w);
                    xcb_flush(c);
                    std::printf("withdrawn\n");
                    std::fflush(stdout);
                    continue;
                }
                makeWindow(int(windows.size()), o.laterInstance, o.laterClass, normalType);
                xcb_flush(c);
                std::printf("mapped\n");
                std::fflush(stdout);
            }
        }
    };

    int mapped = 0;
    bool announced = false;
    pid_t program = 0; // the process that became the --exec program, seen from the child
    while (xcb_generic_event_t* event = nextEvent()) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAP_NOTIFY && !announced && ++mapped >= o.windows) {
            announced = true;
            if (o.ptyShell && o.helperProcess)
                startHelperProcess(c);
            if (o.ptyShell && (ptyMaster = startPtyShell(c, ptyShell)) < 0)
                usage("cannot start a shell on a pty");
            std::printf("ready\n");
            std::fflush(stdout);
            if (!o.exec.empty() && becomeProgram(c, o.exec))
                program = ::getppid();
        } else if (type == XCB_KEY_PRESS && o.printKeys) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            std::printf("key %u state %u\n", unsigned(key->detail), unsigned(key->state));
            std::fflush(stdout);
        } else if (type == XCB_BUTTON_PRESS && o.printButtons) {
            std::printf("button %u\n", unsigned(reinterpret_cast<const xcb_button_press_event_t*>(event)->detail));
            std::fflush(stdout);
        } else if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->type == wmProtocols && message->data.data32[0] == wmDeleteWindow && o.refuseQuit) {
                std::printf("refused to close\n");
                std::fflush(stdout);
            } else if (message->type == wmProtocols && message->data.data32[0] == wmDeleteWindow && o.closeOne) {
                xcb_destroy_window(c, message->window);
                xcb_flush(c);
                std::erase(windows, message->window);
                std::printf("closed\n");
                std::fflush(stdout);
                if (windows.empty()) {
                    std::free(event);
                    xcb_disconnect(c);
                    return 0;
                }
            } else if (message->type == wmProtocols && message->data.data32[0] == wmDeleteWindow) {
                std::free(event);
                if (program > 0)
                    ::kill(program, SIGTERM);
                // As a terminal's window closes: its pty hangs up, and with it the shell.
                if (ptyMaster >= 0) {
                    ::close(ptyMaster);
                    ::kill(ptyShell, SIGHUP);
                }
                xcb_disconnect(c);
                return 0;
            }
        }
        std::free(event);
    }
    // The connection broke: the window manager or the server ended us.
    xcb_disconnect(c);
    return 1;
}
