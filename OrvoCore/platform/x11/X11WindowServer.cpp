#include "platform/x11/X11WindowServer.h"

#include "platform/Logging.h"
#include "platform/proc/LinuxProcessTable.h"
#include "platform/x11/EwmhReader.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <set>
#include <unordered_map>

namespace orvo {

struct X11WindowServer::Impl {
    std::shared_ptr<X11Connection> conn;
    std::unique_ptr<EwmhReader> ewmh;

    // The windows as last read. A window is read again only when an event said that something
    // read of it changed (a property, its place or size), or before the events can be relied on.
    struct Known {
        WorkspaceWindow window;
        std::optional<pid_t> connectionPid; // never changes while the window lives
        bool stale = false;
    };
    std::unordered_map<xcb_window_t, Known> known;
    Subscription events;

    bool usable() const { return conn && !conn->hasError(); }
    // Starts following the windows' changes; true once their events are delivered.
    bool follow();
    void onEvent(const xcb_generic_event_t& event);
    WorkspaceWindow serverWindow(EwmhReader::Window& read, const std::optional<pid_t>& connectionPid) const;
};

bool X11WindowServer::Impl::follow()
{
    if (!events)
        events = conn->subscribe([this](const xcb_generic_event_t& event) { onEvent(event); });
    // Every event sent before the last reply is read by now; handed over here, it marks what
    // changed. Where it cannot be (off the main thread, or within a delivery), nothing known is
    // trusted.
    if (!conn->deliversAtOnce())
        return false;
    conn->processPendingEvents();
    return true;
}

void X11WindowServer::Impl::onEvent(const xcb_generic_event_t& event)
{
    const auto mark = [this](xcb_window_t window) {
        if (const auto it = known.find(window); it != known.end())
            it->second.stale = true;
    };
    switch (event.response_type & 0x7f) {
    case XCB_DESTROY_NOTIFY:
        // Forgotten at once: its id may pass to a window of another client.
        known.erase(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
        break;
    case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (ewmh->isReadProperty(e.atom))
            mark(e.window);
        break;
    }
    // Its frame moved (the window manager tells the window so), or it was resized, reparented,
    // shown or hidden.
    case XCB_CONFIGURE_NOTIFY: mark(reinterpret_cast<const xcb_configure_notify_event_t&>(event).window); break;
    case XCB_REPARENT_NOTIFY: mark(reinterpret_cast<const xcb_reparent_notify_event_t&>(event).window); break;
    case XCB_MAP_NOTIFY: mark(reinterpret_cast<const xcb_map_notify_event_t&>(event).window); break;
    case XCB_UNMAP_NOTIFY: mark(reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window); break;
    default: break;
    }
}

X11WindowServer::X11WindowServer() : d(std::make_unique<Impl>()) {}
X11WindowServer::~X11WindowServer() = default;

std::unique_ptr<X11WindowServer> X11WindowServer::open(std::shared_ptr<X11Connection> connection, QString* failure)
{
    if (!connection)
        connection = X11Connection::forDisplay({}, failure);
    if (!connection)
        return nullptr;
    std::unique_ptr<X11WindowServer> server(new X11WindowServer);
    server->d->conn = connection;
    server->d->ewmh = std::make_unique<EwmhReader>(std::move(connection));
    return server;
}

bool X11WindowServer::hasWindowManager()
{
    return d->usable() && d->ewmh->windowManagerCheck().has_value();
}

WorkspaceWindow X11WindowServer::Impl::serverWindow(EwmhReader::Window& read, const std::optional<pid_t>& connectionPid) const
{
    WorkspaceWindow w = read.described();
    w.pid = (ewmh->hasClientPids() ? connectionPid : read.claimedPid).value_or(0);
    return w;
}

std::vector<WorkspaceWindow> X11WindowServer::windows()
{
    if (!d->usable()) {
        d->known.clear();
        return {};
    }
    EwmhReader& ewmh = *d->ewmh;
    // The list's reply comes after every event sent before it, so following catches up to it.
    const std::vector<xcb_window_t> ids = ewmh.clientList();
    if (!d->follow())
        for (auto& [id, known] : d->known)
            known.stale = true;
    // What is new or changed is read in one batch (one wait for the server), watched first so
    // that no later change goes unseen; a window's owner is asked once in its life.
    std::vector<xcb_window_t> unread;
    for (const xcb_window_t id : ids)
        if (const auto it = d->known.find(id); it == d->known.end() || it->second.stale)
            unread.push_back(id);
    if (!unread.empty()) {
        const auto ownerKnown = [this](xcb_window_t id) { return d->known.count(id) > 0; };
        for (EwmhReader::Window& read : ewmh.readWindows(unread, true, ownerKnown)) {
            // A window destroyed while we read has no geometry: it is no longer listed.
            if (!read.geometry) {
                d->known.erase(read.id);
                continue;
            }
            const auto it = d->known.find(read.id);
            const std::optional<pid_t> owner = it != d->known.end() ? it->second.connectionPid : read.connectionPid;
            d->known[read.id] = Impl::Known{d->serverWindow(read, owner), owner, false};
        }
    }
    std::vector<WorkspaceWindow> out;
    out.reserve(ids.size());
    for (const xcb_window_t id : ids)
        if (const auto it = d->known.find(id); it != d->known.end())
            out.push_back(it->second.window);
    // What left the list is no longer followed.
    if (d->known.size() > out.size()) {
        const std::set<xcb_window_t> listed(ids.begin(), ids.end());
        std::erase_if(d->known, [&](const auto& entry) { return !listed.count(entry.first); });
    }
    return out;
}

std::uint32_t X11WindowServer::activeWindow()
{
    if (!d->usable())
        return 0;
    return d->ewmh->rootWord(EwmhReader::NET_ACTIVE_WINDOW).value_or(0);
}

std::uint64_t X11WindowServer::spaceCount()
{
    if (!d->usable())
        return 0;
    return d->ewmh->rootWord(EwmhReader::NET_NUMBER_OF_DESKTOPS).value_or(0);
}

std::uint64_t X11WindowServer::currentSpace()
{
    if (!d->usable())
        return 0;
    const auto index = d->ewmh->rootWord(EwmhReader::NET_CURRENT_DESKTOP);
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
    if (d->ewmh->hasClientPids())
        return d->ewmh->connectionPidOf(window).value_or(0);
    return d->ewmh->claimedPidOf(window).value_or(0);
}

bool X11WindowServer::activateWindow(std::uint32_t window)
{
    if (window == XCB_NONE || !hasWindowManager())
        return false;
    return d->ewmh->sendToRoot(window, EwmhReader::NET_ACTIVE_WINDOW, EwmhReader::kSourcePager, XCB_CURRENT_TIME, 0, true);
}

bool X11WindowServer::closeWindow(std::uint32_t window, pid_t expectedOwner)
{
    if (window == XCB_NONE || !d->usable())
        return false;
    const pid_t owner = ownerOf(window);
    if (expectedOwner > 0 && owner != expectedOwner) {
        qCInfo(log::workspace(), "not closing window 0x%x: it no longer belongs to pid %d", unsigned(window),
               int(expectedOwner));
        return false;
    }
    // Only a window of a process of this user is ours to close; one whose owner is not known is not.
    if (!isOwnProcess(owner)) {
        qCInfo(log::workspace(), "not closing window 0x%x: its process (pid %d) does not run as this user",
               unsigned(window), int(owner));
        return false;
    }
    EwmhReader& ewmh = *d->ewmh;
    if (hasWindowManager() && ewmh.supports(EwmhReader::NET_CLOSE_WINDOW))
        return ewmh.sendToRoot(window, EwmhReader::NET_CLOSE_WINDOW, XCB_CURRENT_TIME, EwmhReader::kSourcePager, 0, true);
    // Without the window manager's help: the ICCCM request, when the window takes it.
    const auto read = ewmh.readWindows({window}, false);
    if (!read.empty() && read.front().closeProtocol)
        return ewmh.sendDeleteWindow(window, true);
    return false;
}

bool X11WindowServer::minimizeWindow(std::uint32_t window)
{
    if (window == XCB_NONE || !hasWindowManager())
        return false;
    return d->ewmh->sendToRoot(window, EwmhReader::WM_CHANGE_STATE, EwmhReader::kIconicState, 0, 0, true);
}

bool X11WindowServer::switchToSpace(std::uint64_t space)
{
    if (space == 0 || space > std::uint64_t(UINT32_MAX) || !hasWindowManager())
        return false;
    const std::uint64_t count = spaceCount();
    if (count > 0 && space > count)
        return false;
    return d->ewmh->sendToRoot(d->conn->root(), EwmhReader::NET_CURRENT_DESKTOP, std::uint32_t(space - 1), XCB_CURRENT_TIME,
                               0, true);
}

} // namespace orvo
