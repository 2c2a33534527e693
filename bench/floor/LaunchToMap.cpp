// Starts a program and writes to a file the milliseconds from its launch to the first top-level
// window mapped on the display in DISPLAY after it (a window manager's frame counts: it is mapped
// for the program's window). The same yardstick for orvo's popover and for another program.
//
//   orvo_launch_to_map <output file> <seconds to wait> <kill: 0, 1 or 2> [--class CLASS] -- <program> [arguments...]
// With --class only a window of that WM_CLASS counts (or a frame that holds one), so that windows
// other programs map meanwhile do not.
// With kill 1 the program is ended once its window is mapped (a launcher that waits for input);
// with 0 it runs to its end; with 2 it is a request handed to a program already running (such as
// `orvo orvo://ui/toggle`): it may end before the window maps, and the wait goes on until then.
// The exit status is the program's, or 1 when no window was mapped.
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether the window, or a window inside it (a window manager's frame holds the program's window a
// level or two down), has this WM_CLASS class.
bool hasClass(xcb_connection_t* c, xcb_window_t window, const char* wanted, int depth)
{
    bool found = false;
    if (auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr)) {
        const char* value = static_cast<const char*>(xcb_get_property_value(reply));
        const int length = xcb_get_property_value_length(reply);
        const char* instanceEnd = static_cast<const char*>(std::memchr(value, 0, std::size_t(length)));
        if (instanceEnd) {
            // "instance\0class\0": the class up to its NUL, if it has one.
            const std::string cls(instanceEnd + 1, value + length);
            found = std::strcmp(cls.c_str(), wanted) == 0;
        }
        std::free(reply);
    }
    if (found || depth == 0)
        return found;
    if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; !found && i < xcb_query_tree_children_length(tree); ++i)
            found = hasClass(c, children[i], wanted, depth - 1);
        std::free(tree);
    }
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    int program = 5;
    const char* wantedClass = nullptr;
    if (argc > 6 && std::strcmp(argv[4], "--class") == 0) {
        wantedClass = argv[5];
        program = 7;
    }
    if (argc <= program || std::strcmp(argv[program - 1], "--") != 0) {
        std::fprintf(stderr, "usage: %s <output file> <seconds> <kill 0|1|2> [--class CLASS] -- <program> [arguments...]\n", argv[0]);
        return 2;
    }
    const char* output = argv[1];
    const double limit = std::atof(argv[2]);
    const int mode = std::atoi(argv[3]);
    const bool killAfter = mode == 1;
    const bool handedOver = mode == 2;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    // The subscription is in place before the program starts.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[program], argv + program);
        _exit(127);
    }
    double mapped = -1;
    bool ended = false;
    int status = 0;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (mapped < 0) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (elapsed > limit)
            break;
        if (!ended && waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            if (!handedOver)
                break;
        }
        poll(&fd, 1, 20);
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped < 0) {
                const double at = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
                const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                if (!wantedClass || hasClass(c, map->window, wantedClass, 2))
                    mapped = at;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            break;
    }
    if (FILE* out = std::fopen(output, "w")) {
        std::fprintf(out, "%.1f\n", mapped);
        std::fclose(out);
    }
    if (!ended && (killAfter || mapped < 0))
        kill(child, SIGTERM);
    if (!ended)
        waitpid(child, &status, 0);
    xcb_disconnect(c);
    if (mapped < 0)
        return 1;
    if (killAfter)
        return 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
