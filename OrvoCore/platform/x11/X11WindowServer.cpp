#include "platform/x11/X11WindowServer.h"

#include "platform/Logging.h"
#include "platform/x11/EwmhReader.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

namespace orvo {

struct X11WindowServer::Impl {
    std::shared_ptr<X11Connection> conn;
    std::unique_ptr<EwmhReader> ewmh;

    bool usable() const { return conn && !conn->hasError(); }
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
    server->d->conn = connection;
    server->d->ewmh = std::make_unique<EwmhReader>(std::move(connection));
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
    return d->usable() && d->ewmh->windowManagerCheck().has_value();
}

std::vector<ServerWindow> X11WindowServer::windows()
{
    if (!d->usable())
        return {};
    EwmhReader& ewmh = *d->ewmh;
    std::vector<ServerWindow> out;
    for (EwmhReader::Window& read : ewmh.readWindows(ewmh.clientList(), false)) {
        // A window destroyed while we read has no geometry: it is no longer listed.
        if (!read.geometry)
            continue;
        ServerWindow w;
        w.id = read.id;
        w.geometry = *read.geometry;
        w.pid = (ewmh.hasClientPids() ? read.connectionPid : read.claimedPid).value_or(0);
        w.title = oneLineTitle(read.title);
        w.gtkObjectPath = read.gtkObjectPath;
        w.space = read.space;
        w.onAllSpaces = read.onAllDesktops || read.sticky;
        w.hidden = read.hidden;
        w.skipTaskbar = read.skipTaskbar;
        w.fullScreen = read.fullScreen;
        using Type = EwmhReader::Window::Type;
        switch (read.type) {
        case Type::untyped:
        case Type::normal: w.kind = ServerWindow::Kind::normal; break;
        case Type::dialog: w.kind = ServerWindow::Kind::dialog; break;
        case Type::dock:
        case Type::desktop: w.desktopComponent = true; [[fallthrough]];
        case Type::other: w.kind = ServerWindow::Kind::other; break;
        }
        out.push_back(std::move(w));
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
    if (expectedOwner > 0 && ownerOf(window) != expectedOwner) {
        qCInfo(log::workspace(), "not closing window 0x%x: it no longer belongs to pid %d", unsigned(window),
               int(expectedOwner));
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
