// Owns `count` mapped top-level windows of one benchmark application until it is killed; with
// `desktops`, window i asks to be on desktop i % desktops. A program of its own, not a fork of the
// benchmark: Orvo never lists a process that runs its own executable, so a forked owner would
// leave the benchmark measuring an empty desktop.
//
// usage: bench-window-owner DISPLAY APPLICATION COUNT [DESKTOPS]

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const int application = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    const int desktops = argc > 4 ? std::atoi(argv[4]) : 0;
    xcb_connection_t* c = xcb_connect(argv[1], nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t netWmPid = atom(c, "_NET_WM_PID");
    const xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const xcb_atom_t netWmDesktop = atom(c, "_NET_WM_DESKTOP");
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
        if (desktops > 0) {
            const std::uint32_t desktop = std::uint32_t(i % desktops);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmDesktop, XCB_ATOM_CARDINAL, 32, 1, &desktop);
        }
        xcb_map_window(c, w);
    }
    xcb_flush(c);
    for (;;)
        ::pause();
}
