#include "platform/x11/X11WindowServer.h"

#include "platform/Logging.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

namespace orvo {

namespace {

constexpr std::uint32_t kWindowServerMaxList = 65536;
constexpr std::uint32_t kWindowServerMaxText = 4096;
constexpr std::uint32_t kWindowServerAllDesktops = 0xFFFFFFFF;
// EWMH source indication of a pager or taskbar: acted on without focus-stealing checks.
constexpr std::uint32_t kWindowServerSourcePager = 2;
constexpr std::uint32_t kWindowServerIconicState = 3;

enum WindowServerAtom {
    WSA_CLIENT_LIST,
    WSA_CLIENT_LIST_STACKING,
    WSA_ACTIVE_WINDOW,
    WSA_WM_PID,
    WSA_WM_NAME,
    WSA_UTF8_STRING,
    WSA_WM_WINDOW_TYPE,
    WSA_TYPE_NORMAL,
    WSA_TYPE_DIALOG,
    WSA_TYPE_DOCK,
    WSA_TYPE_DESKTOP,
    WSA_TYPE_UTILITY,
    WSA_TYPE_TOOLBAR,
    WSA_TYPE_MENU,
    WSA_TYPE_SPLASH,
    WSA_TYPE_NOTIFICATION,
    WSA_WM_STATE,
    WSA_STATE_HIDDEN,
    WSA_STATE_SKIP_TASKBAR,
    WSA_STATE_FULLSCREEN,
    WSA_STATE_STICKY,
    WSA_WM_DESKTOP,
    WSA_CURRENT_DESKTOP,
    WSA_NUMBER_OF_DESKTOPS,
    WSA_SUPPORTING_WM_CHECK,
    WSA_SUPPORTED,
    WSA_CLOSE_WINDOW,
    WSA_WM_PROTOCOLS,
    WSA_WM_DELETE_WINDOW,
    WSA_WM_CHANGE_STATE,
    WSA_GTK_WINDOW_OBJECT_PATH,
    WSA_COUNT
};

constexpr const char* kWindowServerAtomNames[WSA_COUNT] = {
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_STICKY",
    "_NET_WM_DESKTOP",
    "_NET_CURRENT_DESKTOP",
    "_NET_NUMBER_OF_DESKTOPS",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_SUPPORTED",
    "_NET_CLOSE_WINDOW",
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_CHANGE_STATE",
    "_GTK_WINDOW_OBJECT_PATH",
};

std::optional<pid_t> windowServerClientPid(xcb_connection_t* c, xcb_res_query_client_ids_cookie_t cookie)
{
    std::optional<pid_t> pid;
    xcb_generic_error_t* error = nullptr;
    if (auto* reply = xcb_res_query_client_ids_reply(c, cookie, &error)) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)
                && xcb_res_client_id_value_value_length(it.data) >= 1) {
                const std::uint32_t value = *xcb_res_client_id_value_value(it.data);
                if (value > 0 && value <= std::uint32_t(INT_MAX))
                    pid = pid_t(value);
            }
        }
        std::free(reply);
    }
    std::free(error);
    return pid;
}

} // namespace

struct X11WindowServer::Impl {
    std::shared_ptr<X11Connection> conn;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t atoms[WSA_COUNT] = {};
    bool hasXRes = false;

    bool usable() const { return conn && !conn->hasError(); }
    X11Property read(xcb_window_t w, WindowServerAtom a, std::uint32_t words)
    {
        return conn->property(w, atoms[a], words);
    }
    bool supports(WindowServerAtom a)
    {
        for (std::uint32_t s : read(root, WSA_SUPPORTED, kWindowServerMaxList).words())
            if (s == atoms[a])
                return true;
        return false;
    }
    bool sendMessage(xcb_window_t target, xcb_window_t window, WindowServerAtom type, std::uint32_t d0,
                     std::uint32_t d1 = 0, std::uint32_t d2 = 0, bool toRoot = true)
    {
        if (!usable() || atoms[type] == XCB_NONE)
            return false;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atoms[type];
        event.data.data32[0] = d0;
        event.data.data32[1] = d1;
        event.data.data32[2] = d2;
        const std::uint32_t mask
            = toRoot ? XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : XCB_EVENT_MASK_NO_EVENT;
        auto cookie = xcb_send_event_checked(c, 0, target, mask, reinterpret_cast<const char*>(&event));
        xcb_generic_error_t* error = xcb_request_check(c, cookie);
        const bool ok = error == nullptr;
        std::free(error);
        return ok;
    }
};

X11WindowServer::X11WindowServer() : d(std::make_unique<Impl>()) {}
X11WindowServer::~X11WindowServer() = default;

std::unique_ptr<X11WindowServer> X11WindowServer::open(std::shared_ptr<X11Connection> connection, QString* failure)
{
    if (!connection)
        connection = X11Connection::forDisplay({}, failure);
    if (!connection)
        return nullptr;
    std::unique_ptr<X11WindowServer> server(new X11WindowServer);
    Impl& d = *server->d;
    d.conn = std::move(connection);
    d.c = d.conn->xcb();
    d.root = d.conn->root();
    d.conn->internAtoms(std::vector<const char*>(std::begin(kWindowServerAtomNames), std::end(kWindowServerAtomNames)));
    for (int i = 0; i < WSA_COUNT; ++i)
        d.atoms[i] = d.conn->atom(kWindowServerAtomNames[i]);
    d.hasXRes = d.conn->hasExtension(&xcb_res_id);
    return server;
}

QString X11WindowServer::oneLineTitle(QString title)
{
    for (QChar& ch : title)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator)
            ch = QLatin1Char(' ');
    return title;
}

bool X11WindowServer::hasWindowManager()
{
    if (!d->usable())
        return false;
    const auto check = d->read(d->root, WSA_SUPPORTING_WM_CHECK, 1).word();
    if (!check || *check == XCB_NONE)
        return false;
    // The check window names itself; a stale one left by a window manager that has gone does not
    // exist any more.
    const auto self = d->read(*check, WSA_SUPPORTING_WM_CHECK, 1).word();
    return self && *self == *check;
}

std::vector<ServerWindow> X11WindowServer::windows()
{
    if (!d->usable())
        return {};
    X11Property list = d->read(d->root, WSA_CLIENT_LIST_STACKING, kWindowServerMaxList);
    if (!list.exists())
        list = d->read(d->root, WSA_CLIENT_LIST, kWindowServerMaxList);
    std::vector<xcb_window_t> ids;
    ids.reserve(list.words().size());
    {
        std::set<xcb_window_t> seen;
        for (std::uint32_t w : list.words())
            if (w != XCB_NONE && seen.insert(w).second)
                ids.push_back(w);
    }

    struct Cookies {
        xcb_get_property_cookie_t pid, netName, type, state, desktop, gtkPath;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(ids.size());
    xcb_connection_t* c = d->c;
    auto ask = [&](xcb_window_t w, WindowServerAtom a, std::uint32_t words) { return d->conn->askProperty(w, d->atoms[a], words); };
    // The owner is asked once per client: every window of a client carries its resource-id base.
    const std::uint32_t clientMask = ~xcb_get_setup(c)->resource_id_mask;
    std::map<std::uint32_t, xcb_res_query_client_ids_cookie_t> ownerCookies;
    for (xcb_window_t id : ids) {
        Cookies k{};
        if (!d->hasXRes)
            k.pid = ask(id, WSA_WM_PID, 1);
        k.netName = ask(id, WSA_WM_NAME, kWindowServerMaxText);
        k.type = ask(id, WSA_WM_WINDOW_TYPE, 64);
        k.state = ask(id, WSA_WM_STATE, 64);
        k.desktop = ask(id, WSA_WM_DESKTOP, 1);
        k.gtkPath = ask(id, WSA_GTK_WINDOW_OBJECT_PATH, kWindowServerMaxText);
        k.geometry = xcb_get_geometry(c, id);
        k.origin = xcb_translate_coordinates(c, id, d->root, 0, 0);
        if (d->hasXRes && !ownerCookies.count(id & clientMask)) {
            xcb_res_client_id_spec_t spec{id, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            ownerCookies.emplace(id & clientMask, xcb_res_query_client_ids(c, 1, &spec));
        }
        cookies.push_back(k);
    }

    const xcb_atom_t utf8 = d->atoms[WSA_UTF8_STRING];
    std::map<std::uint32_t, pid_t> owners;
    for (const auto& [base, cookie] : ownerCookies)
        owners[base] = windowServerClientPid(c, cookie).value_or(0);
    std::vector<ServerWindow> out;
    out.reserve(ids.size());
    std::vector<std::size_t> untitled; // without _NET_WM_NAME: WM_NAME is asked for next
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Cookies& k = cookies[i];
        const X11Property pid = d->hasXRes ? X11Property{} : d->conn->takeProperty(k.pid);
        const X11Property netName = d->conn->takeProperty(k.netName);
        const X11Property type = d->conn->takeProperty(k.type);
        const X11Property state = d->conn->takeProperty(k.state);
        const X11Property desktop = d->conn->takeProperty(k.desktop);
        const X11Property gtkPath = d->conn->takeProperty(k.gtkPath);
        xcb_generic_error_t* error = nullptr;
        auto* size = xcb_get_geometry_reply(c, k.geometry, &error);
        std::free(error);
        error = nullptr;
        auto* origin = xcb_translate_coordinates_reply(c, k.origin, &error);
        std::free(error);
        // A window destroyed while we read has no geometry: it is no longer listed.
        if (!size || !origin) {
            std::free(size);
            std::free(origin);
            continue;
        }
        ServerWindow w;
        w.id = ids[i];
        w.geometry = QRect(origin->dst_x, origin->dst_y, size->width, size->height);
        std::free(size);
        std::free(origin);

        if (d->hasXRes) {
            w.pid = owners[ids[i] & clientMask];
        } else if (const auto claimed = pid.word(); claimed && *claimed > 0 && *claimed <= std::uint32_t(INT_MAX)) {
            w.pid = pid_t(*claimed);
        }
        if (netName.exists())
            w.title = oneLineTitle(netName.text(utf8));
        else
            untitled.push_back(out.size());
        w.gtkObjectPath = gtkPath.text(utf8);
        if (const auto index = desktop.word()) {
            if (*index == kWindowServerAllDesktops)
                w.onAllSpaces = true;
            else
                w.space = std::uint64_t(*index) + 1;
        }
        for (std::uint32_t t : type.words()) {
            if (t == d->atoms[WSA_TYPE_NORMAL]) {
                w.kind = ServerWindow::Kind::normal;
                break;
            }
            if (t == d->atoms[WSA_TYPE_DIALOG]) {
                w.kind = ServerWindow::Kind::dialog;
                break;
            }
            // The first type the window names that we know of decides.
            bool known = false;
            for (int a = WSA_TYPE_DOCK; a <= WSA_TYPE_NOTIFICATION; ++a)
                known = known || t == d->atoms[a];
            if (!known)
                continue;
            w.desktopComponent = t == d->atoms[WSA_TYPE_DOCK] || t == d->atoms[WSA_TYPE_DESKTOP];
            w.kind = ServerWindow::Kind::other;
            break;
        }
        for (std::uint32_t s : state.words()) {
            if (s == d->atoms[WSA_STATE_HIDDEN])
                w.hidden = true;
            else if (s == d->atoms[WSA_STATE_SKIP_TASKBAR])
                w.skipTaskbar = true;
            else if (s == d->atoms[WSA_STATE_FULLSCREEN])
                w.fullScreen = true;
            else if (s == d->atoms[WSA_STATE_STICKY])
                w.onAllSpaces = true;
        }
        out.push_back(std::move(w));
    }
    std::vector<xcb_get_property_cookie_t> names;
    for (std::size_t i : untitled)
        names.push_back(d->conn->askProperty(out[i].id, XCB_ATOM_WM_NAME, kWindowServerMaxText));
    for (std::size_t n = 0; n < untitled.size(); ++n)
        out[untitled[n]].title = oneLineTitle(d->conn->takeProperty(names[n]).text(utf8));
    return out;
}

std::uint32_t X11WindowServer::activeWindow()
{
    if (!d->usable())
        return 0;
    return d->read(d->root, WSA_ACTIVE_WINDOW, 1).word().value_or(0);
}

std::uint64_t X11WindowServer::spaceCount()
{
    if (!d->usable())
        return 0;
    return d->read(d->root, WSA_NUMBER_OF_DESKTOPS, 1).word().value_or(0);
}

std::uint64_t X11WindowServer::currentSpace()
{
    if (!d->usable())
        return 0;
    const auto index = d->read(d->root, WSA_CURRENT_DESKTOP, 1).word();
    return index ? std::uint64_t(*index) + 1 : 0;
}

std::vector<ServerDisplay> X11WindowServer::displays()
{
    std::vector<ServerDisplay> out;
    // Qt follows the RandR outputs of its own connection to the same display.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())
        && QGuiApplication::platformName() == QLatin1String("xcb")) {
        for (QScreen* screen : QGuiApplication::screens())
            out.push_back({screen->name(), screen->model().isEmpty() ? screen->name() : screen->model(), screen->geometry()});
    }
    if (out.empty() && d->usable()) {
        const xcb_screen_t& s = d->conn->screen();
        out.push_back({QStringLiteral("screen"), QStringLiteral("Screen"), QRect(0, 0, s.width_in_pixels, s.height_in_pixels)});
    }
    return out;
}

pid_t X11WindowServer::ownerOf(std::uint32_t window)
{
    if (!d->usable() || window == XCB_NONE)
        return 0;
    if (d->hasXRes) {
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        return windowServerClientPid(d->c, xcb_res_query_client_ids(d->c, 1, &spec)).value_or(0);
    }
    const auto claimed = d->read(window, WSA_WM_PID, 1).word();
    return claimed && *claimed > 0 && *claimed <= std::uint32_t(INT_MAX) ? pid_t(*claimed) : 0;
}

bool X11WindowServer::activateWindow(std::uint32_t window)
{
    if (window == XCB_NONE || !hasWindowManager())
        return false;
    return d->sendMessage(d->root, window, WSA_ACTIVE_WINDOW, kWindowServerSourcePager, XCB_CURRENT_TIME);
}

bool X11WindowServer::closeWindow(std::uint32_t window, pid_t expectedOwner)
{
    if (window == XCB_NONE || !d->usable())
        return false;
    if (expectedOwner > 0 && ownerOf(window) != expectedOwner) {
        qCInfo(log::workspace(), "not closing window 0x%x: it no longer belongs to pid %d", unsigned(window),
               int(expectedOwner));
        return false;
    }
    if (hasWindowManager() && d->supports(WSA_CLOSE_WINDOW))
        return d->sendMessage(d->root, window, WSA_CLOSE_WINDOW, XCB_CURRENT_TIME, kWindowServerSourcePager);
    // Without the window manager's help: the ICCCM request, when the window takes it.
    for (std::uint32_t p : d->read(window, WSA_WM_PROTOCOLS, 64).words()) {
        if (p == d->atoms[WSA_WM_DELETE_WINDOW]) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = d->atoms[WSA_WM_PROTOCOLS];
            event.data.data32[0] = d->atoms[WSA_WM_DELETE_WINDOW];
            event.data.data32[1] = XCB_CURRENT_TIME;
            auto cookie = xcb_send_event_checked(d->c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
            xcb_generic_error_t* error = xcb_request_check(d->c, cookie);
            const bool ok = error == nullptr;
            std::free(error);
            return ok;
        }
    }
    return false;
}

bool X11WindowServer::minimizeWindow(std::uint32_t window)
{
    if (window == XCB_NONE || !hasWindowManager())
        return false;
    return d->sendMessage(d->root, window, WSA_WM_CHANGE_STATE, kWindowServerIconicState);
}

bool X11WindowServer::switchToSpace(std::uint64_t space)
{
    if (space == 0 || space > std::uint64_t(UINT32_MAX) || !hasWindowManager())
        return false;
    const std::uint64_t count = spaceCount();
    if (count > 0 && space > count)
        return false;
    return d->sendMessage(d->root, d->root, WSA_CURRENT_DESKTOP, std::uint32_t(space - 1), XCB_CURRENT_TIME);
}

} // namespace orvo
