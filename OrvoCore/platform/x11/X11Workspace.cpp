#include "platform/x11/X11Workspace.h"

#include "platform/Logging.h"
#include "platform/proc/WindowlessApplicationScan.h"
#include "platform/x11/EwmhReader.h"
#include "platform/x11/X11ApplicationActions.h"
#include "platform/x11/X11ApplicationExits.h"
#include "platform/x11/X11ApplicationRegistry.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include <unistd.h>

namespace orvo {

namespace {

// A window's area in root coordinates from its geometry and the root position of its origin.
QRect takeGeometry(xcb_connection_t* c, xcb_get_geometry_cookie_t geometry, xcb_translate_coordinates_cookie_t origin)
{
    xcb_generic_error_t* error = nullptr;
    auto* size = xcb_get_geometry_reply(c, geometry, &error);
    std::free(error);
    error = nullptr;
    auto* position = xcb_translate_coordinates_reply(c, origin, &error);
    std::free(error);
    QRect out;
    if (size && position)
        out = QRect(position->dst_x, position->dst_y, size->width, size->height);
    std::free(size);
    std::free(position);
    return out;
}

bool workspaceOnMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QString localHostName()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return QString::fromLocal8Bit(buffer);
}

// A DISPLAY value as xcb reads it: [protocol/][host]:number[.screen].
struct DisplayAddress {
    QString host; // empty: this host
    int number = 0;
    // Each screen has its own root and windows: a client of another screen is not on ours.
    int screen = 0;
    bool operator==(const DisplayAddress&) const = default;
};

std::optional<DisplayAddress> parseDisplay(const QString& name)
{
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    QString host = name.left(colon);
    // "host::0" is DECnet: no display of ours.
    if (host.endsWith(QLatin1Char(':')))
        return std::nullopt;
    if (const qsizetype slash = host.indexOf(QLatin1Char('/')); slash >= 0) {
        static const QStringList protocols = {QStringLiteral("unix"), QStringLiteral("tcp"), QStringLiteral("inet"),
                                              QStringLiteral("inet6")};
        if (!protocols.contains(host.left(slash), Qt::CaseInsensitive))
            return std::nullopt;
        host = host.mid(slash + 1);
    }
    host = host.toLower();
    if (host.size() > 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    static const QStringList thisHost = {QString(), QStringLiteral("unix"), QStringLiteral("localhost"),
                                         QStringLiteral("localhost.localdomain"), QStringLiteral("localhost6"),
                                         QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    if (thisHost.contains(host))
        host.clear();

    const QString rest = name.mid(colon + 1);
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    const QString number = dot < 0 ? rest : rest.left(dot);
    auto digits = [](const QString& text) {
        return !text.isEmpty()
            && std::all_of(text.begin(), text.end(), [](QChar ch) { return ch >= QLatin1Char('0') && ch <= QLatin1Char('9'); });
    };
    if (!digits(number) || (dot >= 0 && !digits(rest.mid(dot + 1))))
        return std::nullopt;
    bool ok = false;
    const int value = number.toInt(&ok);
    if (!ok)
        return std::nullopt;
    const int screen = dot < 0 ? 0 : rest.mid(dot + 1).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return DisplayAddress{host, value, screen};
}

} // namespace

struct X11Workspace::Impl {
    using Window = X11TrackedWindow;
    using Evidence = X11ApplicationRegistry::Evidence;
    using Event = X11ApplicationRegistry::Event;

    X11Workspace& q;
    std::shared_ptr<X11Connection> conn;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE;
    Subscription events;
    Subscription lossSubscription;
    std::unique_ptr<EwmhReader> ewmh;
    std::unique_ptr<WindowlessApplicationScan> windowless;
    bool hasXTest = false; // keys can be simulated
    QString hostName = localHostName();
    QString displayName; // ours, as DISPLAY names it
    bool started = false;
    // The walk for what ran without a window before we looked: not done yet, and whether it has
    // been queued behind the first listing.
    bool firstWalkPending = true;
    bool firstWalkQueued = false;
    // When it opened, in clock ticks after boot as process start times count: a process started
    // later is a launch, even when the first walk finds it.
    std::uint64_t openedAtTicks = 0;
    std::shared_ptr<bool> alive; // while this lives, a start queued from another thread may run
    std::shared_ptr<bool> walkAlive = std::make_shared<bool>(true); // the same for the queued first walk
    std::shared_ptr<X11ApplicationActions> actions;

    std::recursive_mutex m;
    X11TrackedWindows windows;
    std::vector<xcb_window_t> stacking; // bottom to top
    std::unique_ptr<X11ApplicationExits> exits;
    std::unique_ptr<X11ApplicationRegistry> registry;
    bool lostConnection = false;
    // What the events read since the desktop was last brought up to date changed.
    bool clientListChanged = false;
    bool activeChanged = false;
    std::set<xcb_window_t> changedWindows;
    std::set<xcb_window_t> movedWindows;
    bool spaceChanged = false;
    bool windowsChanged = false;
    std::optional<std::uint64_t> currentSpace;
    // The window manager's check, read once and kept until the root names another check window or
    // that window changes or goes.
    std::optional<bool> trusted;
    bool windowManagerChanged = false;
    xcb_window_t trustCheckWindow = XCB_NONE;
    // XFixes tells when the window manager's or the tray's selection changes hands; 0 without it.
    std::uint8_t selectionNotifyEvent = 0;
    // The desktop's own processes, kept while the events say no selection, check window or its
    // owner changed, and the windows they were read from.
    std::optional<std::vector<pid_t>> servicePids;
    std::vector<xcb_window_t> serviceWindows;

    explicit Impl(X11Workspace& owner) : q(owner) {}
    ~Impl();

    bool connect(std::shared_ptr<X11Connection> connection, const QString& displayName, QString* failure);
    int screenNumber() const;
    void followServiceSelections();
    // Reads the desktop as it is and starts following it; on the main thread, whose event loop
    // delivers X events and process exits.
    void start();

    // X requests
    xcb_atom_t atom(EwmhReader::Atom a) const { return ewmh->atom(a); }
    std::vector<Window> fetchWindows(const std::vector<xcb_window_t>& ids);
    // WM_CLIENT_MACHINE names this host.
    bool isLocalMachine(const QString& clientMachine) const;
    // The process has our host name (our UTS namespace); unknown counts as yes.
    bool sharesHostName(pid_t pid) const;
    void postDrain();

    // model
    void drain();
    void onEvent(const xcb_generic_event_t& event);
    // Brings the desktop up to date with the events read; true when that announced anything.
    bool onSettled();
    void onConnectionLost();
    // True when the windows or their order changed: some window managers write the same list again
    // at every click.
    bool reloadClientList();
    void forgetWindow(std::unordered_map<xcb_window_t, Window>::iterator it);
    void reloadActive();
    void reloadCurrentSpace();
    void refreshGeometry(const std::set<xcb_window_t>& ids);
    void refreshWindows(const std::set<xcb_window_t>& ids);
    // Without XRes: whether a window's _NET_WM_PID may be believed.
    bool claimNamesOurDisplay(pid_t pid);
    void onExit(pid_t pid, const std::weak_ptr<RunningApplication>& which);
    // announce: every application found is announced as launched; else only those started after
    // launchedAfter (clock ticks after boot; 0: none).
    void scanProcesses(bool announce, std::uint64_t launchedAfter = 0);
    // The first walk, now, if it has not run (nothing when it had, or before start()): whether it
    // listed anything that ran before we looked, which is not announced. What started later is.
    std::optional<bool> runFirstWalk();
    // After the listing that asked: on the next turn of the event loop, unless something needed it sooner.
    void queueFirstWalk();
    void flushEvents();
    // Before answering on the main thread: the events read so far handled, the first walk done
    // (what ran before we looked must not pass for a launch) and what they found announced.
    // Whether the first walk ran now.
    bool catchUp();
};

// ---------------------------------------------------------------------------------------------
// Connection

bool X11Workspace::Impl::connect(std::shared_ptr<X11Connection> connection, const QString& displayName, QString* failure)
{
    conn = connection ? std::move(connection) : X11Connection::forDisplay(displayName, failure);
    if (!conn)
        return false;
    this->displayName = conn->displayName();
    c = conn->xcb();
    root = conn->root();

    ewmh = std::make_unique<EwmhReader>(conn);
    if (!ewmh->hasClientPids())
        qCInfo(log::workspace(), "the X server has no XRes 1.2: window pids are trusted only from local clients' _NET_WM_PID");

    static constexpr char kXTest[] = "XTEST";
    if (auto* reply = xcb_query_extension_reply(c, xcb_query_extension(c, sizeof kXTest - 1, kXTest), nullptr)) {
        hasXTest = reply->present;
        std::free(reply);
    }
    if (!hasXTest)
        qCInfo(log::workspace(), "the X server has no XTEST extension: keys cannot be simulated, so access is not trusted");

    conn->selectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
    followServiceSelections();
    return true;
}

int X11Workspace::Impl::screenNumber() const
{
    int screen = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++screen)
        if (it.data->root == root)
            return screen;
    return 0;
}

void X11Workspace::Impl::followServiceSelections()
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!extension || !extension->present)
        return;
    // A client must state its version before XFixes answers it.
    auto* version = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 1, 0), nullptr);
    if (!version)
        return;
    std::free(version);
    const QByteArray number = QByteArray::number(screenNumber());
    for (const QByteArray& name : {"WM_S" + number, "_NET_SYSTEM_TRAY_S" + number}) {
        const xcb_atom_t selection = conn->atom(name.constData());
        if (selection == XCB_NONE)
            return;
        xcb_xfixes_select_selection_input(c, root, selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    selectionNotifyEvent = std::uint8_t(extension->first_event + XCB_XFIXES_SELECTION_NOTIFY);
}

void X11Workspace::Impl::start()
{
    std::lock_guard lock(m);
    timespec now{};
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (::clock_gettime(CLOCK_BOOTTIME, &now) == 0 && ticks > 0)
        openedAtTicks = std::uint64_t(now.tv_sec) * std::uint64_t(ticks) + std::uint64_t(now.tv_nsec) * std::uint64_t(ticks) / 1'000'000'000u;
    reloadClientList();
    reloadActive();
    reloadCurrentSpace();
    // What was there before we looked is not news.
    registry->dropEvents();
    started = true;
    lostConnection = conn->hasError();
    events = conn->subscribe([this](const xcb_generic_event_t& event) { onEvent(event); }, [this] { return onSettled(); });
    lossSubscription = conn->connectionLost.subscribe([this] { onConnectionLost(); });
    postDrain();
}

X11Workspace::Impl::~Impl()
{
    events.reset();
    lossSubscription.reset();
    alive.reset();
    walkAlive.reset();
    actions.reset();
    registry.reset();
    exits.reset();
}

std::vector<X11Workspace::Impl::Window> X11Workspace::Impl::fetchWindows(const std::vector<xcb_window_t>& ids)
{
    const bool hasXRes = ewmh->hasClientPids();
    std::vector<Window> out;
    out.reserve(ids.size());
    for (EwmhReader::Window& read : ewmh->readWindows(ids, true)) {
        // Gone before it was watched: a window manager slower than the server still lists it, and
        // kept, it would pass for the next client's window that gets its id. Read again while listed.
        if (!read.geometry)
            continue;
        Window w{read.described()};

        const std::optional<pid_t> ownerPid = read.connectionPid;
        const auto claimed = read.claimedPid;
        const QString& clientMachine = read.clientMachine;
        // A client of another machine relayed by a local process (ssh -X) reaches us through the
        // relay's connection: its pid would name the relay, so the window stays unowned. A process
        // with a host name of its own (a container) does run here.
        const bool remote = !clientMachine.isEmpty() && !isLocalMachine(clientMachine)
            && (!ownerPid || sharesHostName(*ownerPid));
        if (remote) {
            qCDebug(log::workspace(), "window 0x%x comes from another machine; not tied to a local process",
                    unsigned(w.id));
        } else if (ownerPid) {
            // The connection's pid comes from the kernel; _NET_WM_PID is whatever the client wrote.
            if (claimed && *claimed != *ownerPid)
                qCDebug(log::workspace(), "window 0x%x claims pid %d; its connection belongs to pid %d", unsigned(w.id),
                        int(*claimed), int(*ownerPid));
            w.pid = *ownerPid;
        } else if (!hasXRes && claimed && !clientMachine.isEmpty()) {
            // Without XRes only a client that says it runs here is taken at its word, and only
            // about a process started for this display: any client may write any pid.
            if (claimNamesOurDisplay(*claimed)) {
                w.pid = *claimed;
                w.pidClaimed = true;
            } else {
                qCDebug(log::workspace(), "window 0x%x claims pid %d, which was not started for this display",
                        unsigned(w.id), int(*claimed));
            }
        }
        // With XRes but no pid, the client is remote: its _NET_WM_PID names a process elsewhere.

        w.hints = std::move(read.hints);
        w.closeProtocol = read.closeProtocol;
        out.push_back(std::move(w));
    }
    return out;
}

bool X11Workspace::Impl::isLocalMachine(const QString& clientMachine) const
{
    auto same = [&](const QString& name) { return !name.isEmpty() && clientMachine.compare(name, Qt::CaseInsensitive) == 0; };
    // Clients started before a change of the host name still carry the old one.
    return same(hostName) || same(localHostName());
}

bool X11Workspace::Impl::sharesHostName(pid_t pid) const
{
    auto uts = [&](pid_t p) {
        const QByteArray link = QFile::encodeName(q.procRoot() + QStringLiteral("/%1/ns/uts").arg(p));
        char buffer[64];
        const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
        return n > 0 && std::size_t(n) < sizeof buffer ? QByteArray(buffer, n) : QByteArray();
    };
    const QByteArray theirs = uts(pid);
    // Unknown counts as shared: the window is then left unowned, never pinned on a wrong process.
    return theirs.isEmpty() || theirs == uts(::getpid());
}

void X11Workspace::Impl::postDrain()
{
    if (started)
        conn->postProcessEvents();
}

// ---------------------------------------------------------------------------------------------
// Model

void X11Workspace::Impl::drain()
{
    if (started)
        conn->processPendingEvents();
}

void X11Workspace::Impl::onEvent(const xcb_generic_event_t& event)
{
    std::lock_guard lock(m);
    const std::uint8_t type = event.response_type & 0x7f;
    if (selectionNotifyEvent && type == selectionNotifyEvent) {
        servicePids.reset();
    } else if (type == XCB_DESTROY_NOTIFY) {
        // Forgotten at once, so a window that takes over its id is read as new.
        const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        if (std::find(serviceWindows.begin(), serviceWindows.end(), e.window) != serviceWindows.end())
            servicePids.reset();
        if (e.window == trustCheckWindow) {
            trusted.reset();
            windowManagerChanged = true;
        }
        if (auto it = windows.find(e.window); it != windows.end()) {
            forgetWindow(it);
            changedWindows.erase(e.window);
            movedWindows.erase(e.window);
            clientListChanged = true;
            windowsChanged = true;
        }
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        // Real ones for the window itself, synthetic ones from the window manager when it moves the frame.
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (windows.count(e.window))
            movedWindows.insert(e.window);
    } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (e.window == root) {
            if (e.atom == atom(EwmhReader::NET_CLIENT_LIST) || e.atom == atom(EwmhReader::NET_CLIENT_LIST_STACKING))
                clientListChanged = true;
            else if (e.atom == atom(EwmhReader::NET_ACTIVE_WINDOW))
                activeChanged = true;
            else if (e.atom == atom(EwmhReader::NET_CURRENT_DESKTOP))
                spaceChanged = true;
            else if (e.atom == atom(EwmhReader::NET_SUPPORTING_WM_CHECK))
                windowManagerChanged = true;
        } else if (e.window == trustCheckWindow && e.atom == atom(EwmhReader::NET_SUPPORTING_WM_CHECK)) {
            windowManagerChanged = true;
        } else if (e.atom == atom(EwmhReader::NET_SUPPORTING_WM_CHECK)
                   && std::find(serviceWindows.begin(), serviceWindows.end(), e.window) != serviceWindows.end()) {
            servicePids.reset();
        } else if (windows.count(e.window)
                   && (e.atom == atom(EwmhReader::NET_WM_STATE) || e.atom == atom(EwmhReader::NET_WM_WINDOW_TYPE)
                       || e.atom == atom(EwmhReader::WM_PROTOCOLS) || e.atom == atom(EwmhReader::NET_WM_DESKTOP))) {
            changedWindows.insert(e.window);
        }
        if (windowManagerChanged) {
            trusted.reset();
            servicePids.reset();
        }
    }
    // Errors (response type 0) are windows that went away between two requests.
}

bool X11Workspace::Impl::onSettled()
{
    bool announced = false;
    bool windowsMoved = false;
    bool spaceMoved = false;
    bool managerChanged = false;
    {
        std::lock_guard lock(m);
        managerChanged = std::exchange(windowManagerChanged, false);
        if (!lostConnection) {
            const bool clientList = std::exchange(clientListChanged, false);
            const bool active = std::exchange(activeChanged, false);
            const auto changed = std::exchange(changedWindows, {});
            auto moved = std::exchange(movedWindows, {});
            spaceMoved = std::exchange(spaceChanged, false);
            const bool listChanged = clientList && reloadClientList();
            if (!changed.empty())
                refreshWindows(changed);
            for (xcb_window_t id : changed)
                moved.erase(id);
            if (!moved.empty())
                refreshGeometry(moved);
            if (listChanged || active)
                reloadActive();
            if (spaceMoved)
                reloadCurrentSpace();
            windowsMoved = std::exchange(windowsChanged, false) || listChanged || !changed.empty() || !moved.empty();
        }
        exits->dropRetired();
        // A window manager that comes or goes changes what windows there are to follow.
        windowsMoved = windowsMoved || managerChanged;
        announced = registry->hasPendingEvents() || windowsMoved || spaceMoved;
    }
    flushEvents();
    if (windowsMoved)
        q.didChangeWindows.emit();
    if (spaceMoved)
        q.activeSpaceDidChange.emit();
    return announced;
}

void X11Workspace::Impl::reloadCurrentSpace()
{
    const auto index = ewmh->rootWord(EwmhReader::NET_CURRENT_DESKTOP);
    currentSpace = index ? std::optional<std::uint64_t>(std::uint64_t(*index) + 1) : std::nullopt;
}

void X11Workspace::Impl::refreshGeometry(const std::set<xcb_window_t>& ids)
{
    std::vector<std::pair<xcb_get_geometry_cookie_t, xcb_translate_coordinates_cookie_t>> cookies;
    for (xcb_window_t id : ids)
        cookies.emplace_back(xcb_get_geometry(c, id), xcb_translate_coordinates(c, id, root, 0, 0));
    std::size_t i = 0;
    for (xcb_window_t id : ids) {
        const QRect geometry = takeGeometry(c, cookies[i].first, cookies[i].second);
        ++i;
        // A window gone meanwhile keeps what it had until its DestroyNotify.
        if (auto it = windows.find(id); it != windows.end() && !geometry.isEmpty())
            it->second.geometry = geometry;
    }
}

void X11Workspace::Impl::onConnectionLost()
{
    {
        std::lock_guard lock(m);
        if (std::exchange(lostConnection, true))
            return;
    }
    qCWarning(log::workspace(), "lost the connection to the X server; windows are no longer followed");
    q.connectionLost.emit();
}

void X11Workspace::Impl::flushEvents()
{
    std::vector<Event> events;
    {
        std::lock_guard lock(m);
        events = registry->takeEvents();
    }
    for (const Event& e : events) {
        switch (e.kind) {
        case Event::launched: q.didLaunchApplication.emit(e.app); break;
        case Event::terminated: q.didTerminateApplication.emit(e.app); break;
        case Event::activated: q.didActivateApplication.emit(e.app); break;
        case Event::deactivated: q.didDeactivateApplication.emit(e.app); break;
        case Event::identified: q.didChangeApplicationIdentity.emit(e.app); break;
        }
    }
}

bool X11Workspace::Impl::reloadClientList()
{
    std::vector<xcb_window_t> order = ewmh->clientList();
    const std::set<xcb_window_t> present(order.begin(), order.end());
    bool changed = order != stacking;

    for (auto it = windows.begin(); it != windows.end();) {
        if (present.count(it->first)) {
            ++it;
        } else {
            forgetWindow(it++);
            changed = true;
        }
    }

    std::vector<xcb_window_t> added;
    for (xcb_window_t w : order)
        if (!windows.count(w))
            added.push_back(w);
    stacking = std::move(order);

    std::map<pid_t, std::vector<xcb_window_t>> newByPid;
    for (Window& w : fetchWindows(added)) {
        if (w.pid > 0)
            newByPid[w.pid].push_back(w.id);
        windows.emplace(w.id, std::move(w));
    }
    registry->windowsAppeared(newByPid);
    return changed || !added.empty();
}

void X11Workspace::Impl::forgetWindow(std::unordered_map<xcb_window_t, Window>::iterator it)
{
    registry->windowGone(it->second.pid, it->first);
    windows.erase(it);
}

void X11Workspace::Impl::refreshWindows(const std::set<xcb_window_t>& ids)
{
    std::vector<xcb_window_t> list(ids.begin(), ids.end());
    for (Window& fresh : fetchWindows(list)) {
        auto it = windows.find(fresh.id);
        if (it == windows.end())
            continue;
        // The owner was settled when the window appeared.
        fresh.pid = it->second.pid;
        fresh.pidClaimed = it->second.pidClaimed;
        const bool renamed = fresh.hints != it->second.hints;
        it->second = std::move(fresh);
        registry->windowChanged(it->second.pid, renamed);
    }
}

void X11Workspace::Impl::reloadActive()
{
    const xcb_window_t window = ewmh->rootWord(EwmhReader::NET_ACTIVE_WINDOW).value_or(XCB_NONE);
    const auto it = windows.find(window);
    registry->setActive(it != windows.end() ? it->second.pid : 0);
}

void X11Workspace::Impl::onExit(pid_t pid, const std::weak_ptr<RunningApplication>& which)
{
    {
        std::lock_guard lock(m);
        registry->processEnded(pid, which);
    }
    if (workspaceOnMainThread())
        flushEvents();
}

void X11Workspace::Impl::scanProcesses(bool announce, std::uint64_t launchedAfter)
{
    windowless->scan([this](pid_t pid) { return registry->apps().count(pid) > 0; },
                     [&](const ProcessStat& stat, const std::optional<ApplicationIdentity>& identity) {
                         // A start in the very tick we opened cannot be placed before or after
                         // it; announcing it costs less than missing a launch.
                         registry->createApp(stat, {}, identity, Evidence::process,
                                   announce || (launchedAfter > 0 && stat.startTime >= launchedAfter));
                     });
}

std::optional<bool> X11Workspace::Impl::runFirstWalk()
{
    std::lock_guard lock(m);
    if (!started || !std::exchange(firstWalkPending, false))
        return std::nullopt;
    const std::size_t before = registry->apps().size();
    const std::size_t announced = registry->pendingEvents();
    scanProcesses(false, openedAtTicks);
    return registry->apps().size() - before > registry->pendingEvents() - announced;
}

void X11Workspace::Impl::queueFirstWalk()
{
    {
        std::lock_guard lock(m);
        if (!firstWalkPending || std::exchange(firstWalkQueued, true))
            return;
    }
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    std::weak_ptr<bool> weak = walkAlive;
    QMetaObject::invokeMethod(
        app,
        [this, weak] {
            if (!weak.expired())
                catchUp();
        },
        Qt::QueuedConnection);
}

bool X11Workspace::Impl::catchUp()
{
    drain();
    const auto foundRunning = runFirstWalk();
    flushEvents();
    if (foundRunning.value_or(false))
        q.didFindRunningApplications.emit();
    return foundRunning.has_value();
}

bool X11Workspace::Impl::claimNamesOurDisplay(pid_t pid)
{
    const auto stat = q.table_.stat(pid);
    return stat && !stat->isZombie() && windowless->displayOf(*stat) == WindowlessApplicationScan::DisplayFact::ours;
}

// ---------------------------------------------------------------------------------------------
// X11Workspace

X11Workspace::X11Workspace(DesktopEntryIndex& index, const ProcessTable& table)
    : DesktopWorkspace(index, table), d(std::make_unique<Impl>(*this))
{
}

X11Workspace::~X11Workspace() = default;

std::unique_ptr<X11Workspace> X11Workspace::open(const Options& options, QString* failure)
{
    auto& index = options.index ? *options.index : DesktopEntryIndex::shared();
    const auto& table = options.table ? *options.table : ProcessTable::shared();
    std::unique_ptr<X11Workspace> workspace(new X11Workspace(index, table));
    if (!workspace->d->connect(options.connection, options.displayName, failure))
        return nullptr;
    Impl* d = workspace->d.get();
    d->exits = std::make_unique<X11ApplicationExits>(
        table, d->m, [d](pid_t pid, const std::weak_ptr<RunningApplication>& app) { d->onExit(pid, app); });
    X11Workspace* self = workspace.get();
    d->registry = std::make_unique<X11ApplicationRegistry>(X11ApplicationRegistry::Services{
        .table = table,
        .resolver = workspace->resolver_,
        .launchDate = [self](std::uint64_t startTime) { return self->launchDate(startTime); },
        .exits = *d->exits,
        .windows = d->windows,
        .stacking = d->stacking,
    });
    d->actions = std::make_shared<X11ApplicationActions>(
        *d->ewmh, table,
        X11ApplicationActions::Model{
            .target = [d](const RunningApplication& app) {
                std::lock_guard lock(d->m);
                return d->registry->actionTarget(app);
            },
            .connected = [d] { std::lock_guard lock(d->m); return !d->lostConnection; },
            .requested = [d] { d->postDrain(); },
        });
    d->registry->actions = d->actions;
    const ApplicationIdentityResolver& resolver = workspace->resolver_;
    d->windowless = std::make_unique<WindowlessApplicationScan>(WindowlessApplicationScan::Options{
        .table = &table,
        .identifyLaunched = [&resolver](pid_t pid) { return resolver.identifyLaunched(pid); },
        .loginSession = options.loginSession,
        .isOurDisplay = [d](const QString& display) { return X11Workspace::isSameDisplay(display, d->displayName); },
    });
    if (workspaceOnMainThread()) {
        d->start();
    } else if (auto* app = QCoreApplication::instance()) {
        // Opened elsewhere: lists nothing until the main thread has taken over.
        d->alive = std::make_shared<bool>(true);
        std::weak_ptr<bool> weak = d->alive;
        QMetaObject::invokeMethod(
            app, [d, weak] { if (weak.lock()) d->start(); }, Qt::QueuedConnection);
    }
    return workspace;
}

bool X11Workspace::isSameDisplay(const QString& a, const QString& b)
{
    const auto first = parseDisplay(a);
    return first && first == parseDisplay(b);
}

void X11Workspace::processPendingEvents()
{
    d->drain();
}

std::vector<RunningApplicationRef> X11Workspace::runningApplications()
{
    if (workspaceOnMainThread()) {
        d->drain();
        d->exits->poll();
        d->flushEvents();
        d->queueFirstWalk();
    }
    std::lock_guard lock(d->m);
    return d->registry->ordered();
}

void X11Workspace::scanForWindowlessApplications()
{
    // The first walk already looks at every process; a second one would find nothing new.
    if (!workspaceOnMainThread() || d->catchUp())
        return;
    {
        std::lock_guard lock(d->m);
        d->scanProcesses(true);
    }
    d->flushEvents();
}

RunningApplicationRef X11Workspace::runningApplication(pid_t pid)
{
    // Asked about one process: what ran before we looked must not pass for a launch.
    if (workspaceOnMainThread())
        d->catchUp();
    {
        std::lock_guard lock(d->m);
        if (auto found = d->registry->find(pid))
            return found;
    }
    if (!workspaceOnMainThread() || pid <= 0)
        return nullptr;
    // Not seen yet: an application launched without windows since the last listing.
    RunningApplicationRef found;
    {
        std::lock_guard lock(d->m);
        const auto stat = table_.stat(pid);
        if (!stat)
            return nullptr;
        std::optional<ProcessStat> parent;
        const auto parentOf = [&]() -> const ProcessStat* {
            parent = table_.stat(stat->ppid);
            return parent ? &*parent : nullptr;
        };
        if (!d->windowless->isWindowlessApplication(*stat, parentOf))
            return nullptr;
        d->registry->createApp(*stat, {}, d->windowless->launchedIdentity(*stat), Impl::Evidence::process, true);
        found = d->registry->find(pid);
        if (!found)
            return nullptr;
    }
    d->flushEvents();
    return found;
}

std::vector<RunningApplicationRef> X11Workspace::runningApplications(const QString& applicationKey)
{
    // Every instance is asked for, windowless ones too.
    if (workspaceOnMainThread())
        d->catchUp();
    std::lock_guard lock(d->m);
    std::vector<RunningApplicationRef> out;
    for (const auto& ref : d->registry->ordered())
        if (ref->applicationKey() == applicationKey)
            out.push_back(ref);
    return out;
}

RunningApplicationRef X11Workspace::currentApplication()
{
    {
        std::lock_guard lock(d->m);
        if (auto self = d->registry->find(::getpid()))
            return self;
    }
    return DesktopWorkspace::currentApplication();
}

std::vector<WorkspaceWindow> X11Workspace::windows()
{
    if (workspaceOnMainThread())
        d->drain();
    std::lock_guard lock(d->m);
    std::vector<WorkspaceWindow> out;
    out.reserve(d->stacking.size());
    for (xcb_window_t id : d->stacking) {
        const auto it = d->windows.find(id);
        if (it == d->windows.end())
            continue;
        out.push_back(it->second);
    }
    return out;
}

std::optional<QImage> X11Workspace::windowIcon(pid_t pid, int pixels)
{
    if (!workspaceOnMainThread())
        return std::nullopt;
    std::vector<xcb_window_t> candidates;
    {
        std::lock_guard lock(d->m);
        const auto app = d->registry->apps().find(pid);
        if (app == d->registry->apps().end() || d->lostConnection)
            return std::nullopt;
        for (const bool main : {true, false})
            for (xcb_window_t id : app->second.windows)
                if (const auto it = d->windows.find(id); it != d->windows.end() && it->second.taskbar() == main)
                    candidates.push_back(id);
    }
    for (xcb_window_t id : candidates)
        if (auto image = d->ewmh->icon(id, pixels))
            return image;
    return std::nullopt;
}

// The window manager (the owner of the window its _NET_SUPPORTING_WM_CHECK names, or of the
// WM_S<n> selection) and the system tray host (the owner of _NET_SYSTEM_TRAY_S<n>), by the pid of
// their X connection; without XRes by the pid a local window states.
std::vector<pid_t> X11Workspace::desktopServiceProcesses()
{
    if (workspaceOnMainThread())
        d->drain();
    std::lock_guard lock(d->m);
    if (d->lostConnection)
        return {};
    // Asked on every listing: kept while the events can tell that it went stale.
    if (d->servicePids)
        return *d->servicePids;
    xcb_connection_t* c = d->c;
    // The questions go out together, so the answers cost two waits for the server (the windows,
    // then their clients), not one each.
    const auto askOwner = [&](const QByteArray& name) -> std::optional<xcb_get_selection_owner_cookie_t> {
        const xcb_atom_t selection = d->conn->atom(name.constData());
        if (selection == XCB_NONE)
            return std::nullopt;
        return xcb_get_selection_owner(c, selection);
    };
    const auto takeOwner = [&](const std::optional<xcb_get_selection_owner_cookie_t>& cookie) -> xcb_window_t {
        if (!cookie)
            return XCB_NONE;
        auto* reply = xcb_get_selection_owner_reply(c, *cookie, nullptr);
        const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
        std::free(reply);
        return owner;
    };
    const QByteArray number = QByteArray::number(d->screenNumber());
    const auto windowManagerOwner = askOwner("WM_S" + number);
    const auto trayOwner = askOwner("_NET_SYSTEM_TRAY_S" + number);
    const auto check = d->ewmh->rootWord(EwmhReader::NET_SUPPORTING_WM_CHECK);
    const xcb_window_t checkWindow = xcb_window_t(check.value_or(XCB_NONE));
    const std::vector<xcb_window_t> windows{checkWindow, takeOwner(windowManagerOwner), takeOwner(trayOwner)};
    std::vector<pid_t> pids;
    if (d->ewmh->hasClientPids()) {
        for (const auto& pid : d->ewmh->connectionPidsOf(windows))
            if (pid)
                pids.push_back(*pid);
    } else {
        for (const xcb_window_t window : windows)
            if (const auto claimed = window == XCB_NONE ? std::nullopt : d->ewmh->claimedPidOf(window);
                claimed && d->claimNamesOurDisplay(*claimed))
                pids.push_back(*claimed);
    }
    // The selections' owners are followed through XFixes, the check window through its own
    // events (the mask the trust check asks for too). Without those events nothing is kept.
    if (d->started && d->selectionNotifyEvent) {
        if (checkWindow != XCB_NONE) {
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, checkWindow, XCB_CW_EVENT_MASK, &mask);
        }
        d->serviceWindows = windows;
        d->servicePids = pids;
    }
    d->conn->postProcessEvents();
    return pids;
}

std::optional<std::uint64_t> X11Workspace::currentSpace()
{
    if (workspaceOnMainThread())
        d->drain();
    std::lock_guard lock(d->m);
    return d->currentSpace;
}

std::vector<QString> X11Workspace::spaceNames()
{
    std::lock_guard lock(d->m);
    if (d->lostConnection)
        return {};
    return d->ewmh->desktopNames();
}

bool X11Workspace::switchToSpace(std::uint64_t space)
{
    std::lock_guard lock(d->m);
    if (space == 0 || space > std::uint64_t(UINT32_MAX) || d->lostConnection)
        return false;
    if (!d->ewmh->sendToRoot(d->root, EwmhReader::NET_CURRENT_DESKTOP, std::uint32_t(space - 1), XCB_CURRENT_TIME))
        return false;
    xcb_flush(d->c);
    return true;
}

bool X11Workspace::hasWindowManagerAndKeySimulation()
{
    std::lock_guard lock(d->m);
    if (d->lostConnection)
        return false;
    // Trust stands for windows that can be listed and closed and keys that can be simulated.
    if (!d->hasXTest)
        return false;
    // Asked on every refresh: the answer is kept while the events say nothing changed.
    if (d->trusted)
        return *d->trusted;
    xcb_window_t check = XCB_NONE;
    const bool trusted = d->ewmh->windowManagerCheck(true, &check).has_value();
    // Without the event subscription nothing would tell when the answer goes stale.
    if (d->started) {
        d->trusted = trusted;
        d->trustCheckWindow = check;
    }
    d->postDrain();
    return trusted;
}

} // namespace orvo
