#include "platform/x11/X11Workspace.h"

#include "platform/Logging.h"
#include "platform/proc/ProcessExitWatcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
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

// Caps on what a client may make us read from one property.
constexpr std::uint32_t kMaxListWords = 65536;
constexpr std::uint32_t kMaxTextWords = 4096;
constexpr std::uint32_t kIconicState = 3;
// EWMH source indication: a pager or taskbar, which window managers obey without focus-stealing checks.
constexpr std::uint32_t kSourcePager = 2;
// _NET_WM_DESKTOP of a window shown on every desktop.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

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

using Property = X11Property;

// The local pid of the client that owns a window, from the XRes reply asked for it.
std::optional<pid_t> takeClientPid(xcb_connection_t* c, xcb_res_query_client_ids_cookie_t cookie)
{
    std::optional<pid_t> pid;
    xcb_generic_error_t* error = nullptr;
    if (auto* reply = xcb_res_query_client_ids_reply(c, cookie, &error)) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && xcb_res_client_id_value_value_length(it.data) >= 1) {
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

// A DISPLAY value as xcb reads it: [protocol/][host]:number[.screen].
struct DisplayAddress {
    QString host; // empty: this host
    int number = 0;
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
    return DisplayAddress{host, value};
}

} // namespace

class X11Actions;

struct X11Workspace::Impl {
    enum Atom {
        NET_CLIENT_LIST,
        NET_CLIENT_LIST_STACKING,
        NET_ACTIVE_WINDOW,
        NET_WM_PID,
        NET_WM_NAME,
        UTF8_STRING,
        NET_WM_WINDOW_TYPE,
        NET_WM_WINDOW_TYPE_NORMAL,
        NET_WM_WINDOW_TYPE_DIALOG,
        NET_WM_WINDOW_TYPE_UTILITY,
        NET_WM_WINDOW_TYPE_TOOLBAR,
        NET_WM_WINDOW_TYPE_MENU,
        NET_WM_WINDOW_TYPE_SPLASH,
        NET_WM_WINDOW_TYPE_DOCK,
        NET_WM_WINDOW_TYPE_DESKTOP,
        NET_WM_WINDOW_TYPE_NOTIFICATION,
        NET_WM_STATE,
        NET_WM_STATE_HIDDEN,
        NET_WM_STATE_SKIP_TASKBAR,
        GTK_APPLICATION_ID,
        WM_PROTOCOLS,
        WM_DELETE_WINDOW,
        WM_CHANGE_STATE,
        NET_CLOSE_WINDOW,
        NET_SUPPORTED,
        NET_SUPPORTING_WM_CHECK,
        NET_WM_STATE_FULLSCREEN,
        NET_WM_DESKTOP,
        NET_CURRENT_DESKTOP,
        AtomCount
    };
    static constexpr const char* atomNames[AtomCount] = {
        "_NET_CLIENT_LIST",
        "_NET_CLIENT_LIST_STACKING",
        "_NET_ACTIVE_WINDOW",
        "_NET_WM_PID",
        "_NET_WM_NAME",
        "UTF8_STRING",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_NORMAL",
        "_NET_WM_WINDOW_TYPE_DIALOG",
        "_NET_WM_WINDOW_TYPE_UTILITY",
        "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_DOCK",
        "_NET_WM_WINDOW_TYPE_DESKTOP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION",
        "_NET_WM_STATE",
        "_NET_WM_STATE_HIDDEN",
        "_NET_WM_STATE_SKIP_TASKBAR",
        "_GTK_APPLICATION_ID",
        "WM_PROTOCOLS",
        "WM_DELETE_WINDOW",
        "WM_CHANGE_STATE",
        "_NET_CLOSE_WINDOW",
        "_NET_SUPPORTED",
        "_NET_SUPPORTING_WM_CHECK",
        "_NET_WM_STATE_FULLSCREEN",
        "_NET_WM_DESKTOP",
        "_NET_CURRENT_DESKTOP",
    };

    struct Window {
        xcb_window_t id = XCB_NONE;
        pid_t pid = 0; // 0: the owning process is not known
        bool pidClaimed = false; // pid is the window's own _NET_WM_PID, not its connection's
        WindowHints hints;
        QString title;
        bool taskbar = false; // a normal window the taskbar shows
        bool hidden = false;  // iconified
        bool closeProtocol = false;
        WorkspaceWindow::Kind kind = WorkspaceWindow::Kind::normal;
        bool desktopComponent = false; // a dock or panel, or the desktop
        bool fullScreen = false;
        QRect geometry;
        std::uint64_t space = 0;
    };

    // What ties an application to its process; a windowless SIGTERM needs more than a claim.
    enum class Evidence {
        process,          // its identity rests on the process itself (sandbox, unit, launch, executable)
        windowConnection, // it owns a window's connection (XRes)
        windowClaim,      // nothing but a window's _NET_WM_PID
    };

    struct App {
        RunningApplicationRef ref;
        std::vector<xcb_window_t> windows;
        bool hasEntry = false;
        Evidence evidence = Evidence::process;
        std::unique_ptr<ProcessExitWatcher> exitWatcher;
        Subscription exitSubscription; // declared after the watcher: goes first
    };

    struct Event {
        enum Kind { launched, terminated, activated, deactivated } kind;
        RunningApplicationRef app;
    };

    using LaunchKey = std::pair<pid_t, std::uint64_t>;

    enum class DisplayFact { unset, ours, other, unknown };
    // Read once per process.
    struct ProcessFacts {
        std::optional<std::optional<QString>> session;
        std::optional<DisplayFact> display;
    };

    X11Workspace& q;
    std::shared_ptr<X11Connection> conn;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE;
    Subscription events;
    Subscription lossSubscription;
    bool hasXRes = false;
    bool hasXTest = false; // keys can be simulated
    QString hostName = localHostName();
    QString displayName; // ours, as DISPLAY names it
    std::function<std::optional<QString>(pid_t)> sessionOf;
    std::optional<std::optional<QString>> ownSession;
    xcb_atom_t atoms[AtomCount] = {};
    bool started = false;
    std::shared_ptr<bool> alive; // while this lives, a start queued from another thread may run
    std::shared_ptr<X11Actions> actions;

    std::recursive_mutex m;
    std::unordered_map<xcb_window_t, Window> windows;
    std::vector<xcb_window_t> stacking; // bottom to top
    std::map<pid_t, App> apps;
    pid_t activePid = 0;
    std::map<LaunchKey, std::optional<ApplicationIdentity>> launchedCache;
    std::map<LaunchKey, ProcessFacts> factsCache;
    // The processes the last scan saw, by pid: the instance it saw, its parent's (0: none) and
    // what it read of it.
    struct SeenProcess {
        std::uint64_t instance = 0;
        pid_t ppid = 0;
        std::uint64_t parentInstance = 0;
        std::uint64_t startTime = 0;
    };
    std::unordered_map<pid_t, SeenProcess> seenProcesses;
    std::vector<std::unique_ptr<ProcessExitWatcher>> retiredWatchers;
    std::vector<Event> pending;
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
    xcb_window_t trustCheckWindow = XCB_NONE;

    explicit Impl(X11Workspace& owner) : q(owner) {}
    ~Impl();

    bool connect(std::shared_ptr<X11Connection> connection, const QString& displayName, QString* failure);
    // Reads the desktop as it is and starts following it; on the main thread, whose event loop
    // delivers X events and process exits.
    void start();

    // X requests
    xcb_get_property_cookie_t ask(xcb_window_t window, xcb_atom_t atom, std::uint32_t words);
    Property take(xcb_get_property_cookie_t cookie);
    Property property(xcb_window_t window, xcb_atom_t atom, std::uint32_t words) { return take(ask(window, atom, words)); }
    std::vector<Window> fetchWindows(const std::vector<xcb_window_t>& ids);
    bool sendToRoot(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1 = 0, std::uint32_t d2 = 0);
    bool isSupported(xcb_atom_t atom);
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
    void reloadClientList();
    void forgetWindow(std::unordered_map<xcb_window_t, Window>::iterator it);
    void reloadActive();
    void reloadCurrentSpace();
    void refreshGeometry(const std::set<xcb_window_t>& ids);
    void refreshWindows(const std::set<xcb_window_t>& ids);
    void updateApp(App& app);
    void createApp(const ProcessStat& stat, std::vector<xcb_window_t> appWindows,
                   std::optional<ApplicationIdentity> identity, Evidence evidence, bool announce);
    const std::optional<ApplicationIdentity>& launchedIdentity(const ProcessStat& stat);
    const std::optional<QString>& ourSession();
    DisplayFact displayOf(const ProcessStat& stat);
    // A process without a window here that is one of our applications: launched as one, not a
    // helper of its parent, in our login session and not started for another display.
    // parent: the parent's record, asked for only when it decides.
    bool isWindowlessApplication(const ProcessStat& stat, uid_t uid, const std::function<const ProcessStat*()>& parent);
    // Without XRes: whether a window's _NET_WM_PID may be believed.
    bool claimNamesOurDisplay(pid_t pid);
    void onExit(pid_t pid, const std::weak_ptr<RunningApplication>& which);
    // Ends a known application: announced as terminated on the next flush.
    void retireLocked(std::map<pid_t, App>::iterator it);
    void scanProcesses(bool announce);
    void scanWholeTable(bool announce);
    // Drops what was read about processes that are gone.
    void forgetProcessesOtherThan(const std::function<bool(pid_t, std::uint64_t)>& lives);
    void pollExits();
    void flushEvents();
    App* appFor(const RunningApplication& app);
    std::vector<RunningApplicationRef> orderedApps() const;

    // actions
    bool terminate(RunningApplication& app);
    bool forceTerminate(RunningApplication& app);
    bool hide(RunningApplication& app);
    bool activate(RunningApplication& app);
};

class X11Actions final : public WorkspaceActions {
public:
    explicit X11Actions(X11Workspace::Impl* d) : d_(d) {}
    bool terminate(RunningApplication& app) override { return d_->terminate(app); }
    bool forceTerminate(RunningApplication& app) override { return d_->forceTerminate(app); }
    bool hide(RunningApplication& app) override { return d_->hide(app); }
    bool activate(RunningApplication& app) override { return d_->activate(app); }

private:
    X11Workspace::Impl* d_;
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

    conn->internAtoms(std::vector<const char*>(std::begin(atomNames), std::end(atomNames)));
    for (int i = 0; i < AtomCount; ++i)
        atoms[i] = conn->atom(atomNames[i]);

    if (const auto* ext = xcb_get_extension_data(c, &xcb_res_id); ext && ext->present) {
        // Client ids (and so the pid of a window's connection) came with XRes 1.2.
        auto cookie = xcb_res_query_version(c, 1, 2);
        if (auto* reply = xcb_res_query_version_reply(c, cookie, nullptr)) {
            hasXRes = reply->server_major > 1 || (reply->server_major == 1 && reply->server_minor >= 2);
            std::free(reply);
        }
    }
    if (!hasXRes)
        qCInfo(log::workspace(), "the X server has no XRes 1.2: window pids are trusted only from local clients' _NET_WM_PID");

    static constexpr char kXTest[] = "XTEST";
    if (auto* reply = xcb_query_extension_reply(c, xcb_query_extension(c, sizeof kXTest - 1, kXTest), nullptr)) {
        hasXTest = reply->present;
        std::free(reply);
    }
    if (!hasXTest)
        qCInfo(log::workspace(), "the X server has no XTEST extension: keys cannot be simulated, so access is not trusted");

    conn->selectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
    return true;
}

void X11Workspace::Impl::start()
{
    std::lock_guard lock(m);
    reloadClientList();
    reloadActive();
    reloadCurrentSpace();
    scanProcesses(false);
    // What was there before we looked is not news.
    pending.clear();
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
    actions.reset();
    apps.clear();
    retiredWatchers.clear();
}

xcb_get_property_cookie_t X11Workspace::Impl::ask(xcb_window_t window, xcb_atom_t atom, std::uint32_t words)
{
    return conn->askProperty(window, atom, words);
}

Property X11Workspace::Impl::take(xcb_get_property_cookie_t cookie)
{
    return conn->takeProperty(cookie);
}

std::vector<X11Workspace::Impl::Window> X11Workspace::Impl::fetchWindows(const std::vector<xcb_window_t>& ids)
{
    struct Cookies {
        xcb_get_property_cookie_t pid, wmClass, netName, name, type, state, gtkId, protocols, transientFor, machine, desktop;
        xcb_res_query_client_ids_cookie_t owner;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(ids.size());
    // Structure events tell when a window is destroyed: the server may give its id to a window
    // of another client before the window manager's list shows either change.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (xcb_window_t id : ids) {
        // Selected before reading, so no later change goes unseen.
        xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &mask);
        Cookies k{};
        k.pid = ask(id, atoms[NET_WM_PID], 1);
        k.wmClass = ask(id, XCB_ATOM_WM_CLASS, kMaxTextWords);
        k.netName = ask(id, atoms[NET_WM_NAME], kMaxTextWords);
        k.name = ask(id, XCB_ATOM_WM_NAME, kMaxTextWords);
        k.type = ask(id, atoms[NET_WM_WINDOW_TYPE], 64);
        k.state = ask(id, atoms[NET_WM_STATE], 64);
        k.gtkId = ask(id, atoms[GTK_APPLICATION_ID], kMaxTextWords);
        k.protocols = ask(id, atoms[WM_PROTOCOLS], 64);
        k.transientFor = ask(id, XCB_ATOM_WM_TRANSIENT_FOR, 1);
        k.machine = ask(id, XCB_ATOM_WM_CLIENT_MACHINE, kMaxTextWords);
        k.desktop = ask(id, atoms[NET_WM_DESKTOP], 1);
        k.geometry = xcb_get_geometry(c, id);
        k.origin = xcb_translate_coordinates(c, id, root, 0, 0);
        if (hasXRes) {
            xcb_res_client_id_spec_t spec{id, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            k.owner = xcb_res_query_client_ids(c, 1, &spec);
        }
        cookies.push_back(k);
    }

    static const std::set<Atom> standardTypes = {
        NET_WM_WINDOW_TYPE_NORMAL, NET_WM_WINDOW_TYPE_DIALOG,  NET_WM_WINDOW_TYPE_UTILITY,
        NET_WM_WINDOW_TYPE_TOOLBAR, NET_WM_WINDOW_TYPE_MENU,   NET_WM_WINDOW_TYPE_SPLASH,
        NET_WM_WINDOW_TYPE_DOCK,   NET_WM_WINDOW_TYPE_DESKTOP, NET_WM_WINDOW_TYPE_NOTIFICATION,
    };

    std::vector<Window> out;
    out.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Cookies& k = cookies[i];
        Window w;
        w.id = ids[i];
        const Property pidProp = take(k.pid);
        const Property wmClass = take(k.wmClass);
        const Property netName = take(k.netName);
        const Property name = take(k.name);
        const Property type = take(k.type);
        const Property state = take(k.state);
        const Property gtkId = take(k.gtkId);
        const Property protocols = take(k.protocols);
        const Property transientFor = take(k.transientFor);
        const Property machine = take(k.machine);
        const Property desktop = take(k.desktop);
        w.geometry = takeGeometry(c, k.geometry, k.origin);
        if (const auto index = desktop.word(); index && *index != kAllDesktops)
            w.space = std::uint64_t(*index) + 1;

        const std::optional<pid_t> ownerPid = hasXRes ? takeClientPid(c, k.owner) : std::nullopt;
        const auto claimed = pidProp.word();
        const QString clientMachine = machine.text(atoms[UTF8_STRING]);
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
            if (claimed && pid_t(*claimed) != *ownerPid)
                qCDebug(log::workspace(), "window 0x%x claims pid %u; its connection belongs to pid %d", unsigned(w.id),
                        unsigned(*claimed), int(*ownerPid));
            w.pid = *ownerPid;
        } else if (!hasXRes && claimed && *claimed > 0 && *claimed <= std::uint32_t(INT_MAX) && !clientMachine.isEmpty()) {
            // Without XRes only a client that says it runs here is taken at its word, and only
            // about a process started for this display: any client may write any pid.
            if (claimNamesOurDisplay(pid_t(*claimed))) {
                w.pid = pid_t(*claimed);
                w.pidClaimed = true;
            } else {
                qCDebug(log::workspace(), "window 0x%x claims pid %u, which was not started for this display",
                        unsigned(w.id), unsigned(*claimed));
            }
        }
        // With XRes but no pid, the client is remote: its _NET_WM_PID names a process elsewhere.

        if (wmClass.format == 8) {
            const QList<QByteArray> parts = wmClass.data.split('\0');
            if (!parts.isEmpty() && !parts[0].isEmpty())
                w.hints.wmClassInstance = QString::fromLatin1(parts[0]);
            if (parts.size() > 1 && !parts[1].isEmpty())
                w.hints.wmClassName = QString::fromLatin1(parts[1]);
        }
        if (gtkId.format == 8) {
            const QString id = gtkId.text(atoms[UTF8_STRING]);
            if (!id.isEmpty())
                w.hints.gtkApplicationId = id;
        }
        w.title = netName.exists() ? netName.text(atoms[UTF8_STRING]) : name.text(atoms[UTF8_STRING]);

        // An untyped window is a dialog when it is transient for another, else a normal one.
        const bool transient = transientFor.word().value_or(0) != 0;
        bool normal = !transient;
        w.kind = transient ? WorkspaceWindow::Kind::dialog : WorkspaceWindow::Kind::normal;
        for (std::uint32_t t : type.words()) {
            const auto known = std::find_if(standardTypes.begin(), standardTypes.end(),
                                            [&](Atom a) { return atoms[a] == t; });
            if (known != standardTypes.end()) {
                normal = *known == NET_WM_WINDOW_TYPE_NORMAL;
                w.kind = normal                                     ? WorkspaceWindow::Kind::normal
                    : *known == NET_WM_WINDOW_TYPE_DIALOG ? WorkspaceWindow::Kind::dialog
                                                                    : WorkspaceWindow::Kind::other;
                w.desktopComponent = *known == NET_WM_WINDOW_TYPE_DOCK || *known == NET_WM_WINDOW_TYPE_DESKTOP;
                break;
            }
        }
        bool skipTaskbar = false;
        for (std::uint32_t s : state.words()) {
            if (s == atoms[NET_WM_STATE_HIDDEN])
                w.hidden = true;
            else if (s == atoms[NET_WM_STATE_SKIP_TASKBAR])
                skipTaskbar = true;
            else if (s == atoms[NET_WM_STATE_FULLSCREEN])
                w.fullScreen = true;
        }
        w.taskbar = normal && !skipTaskbar;
        for (std::uint32_t p : protocols.words())
            if (p == atoms[WM_DELETE_WINDOW])
                w.closeProtocol = true;
        out.push_back(std::move(w));
    }
    return out;
}

bool X11Workspace::Impl::sendToRoot(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1, std::uint32_t d2)
{
    if (lostConnection || type == XCB_NONE)
        return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    return true;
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

bool X11Workspace::Impl::isSupported(xcb_atom_t atom)
{
    if (lostConnection)
        return false;
    for (std::uint32_t a : property(root, atoms[NET_SUPPORTED], kMaxListWords).words())
        if (a == atom)
            return true;
    return false;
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
    if (type == XCB_DESTROY_NOTIFY) {
        // Forgotten at once, so a window that takes over its id is read as new.
        const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        if (e.window == trustCheckWindow)
            trusted.reset();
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
            if (e.atom == atoms[NET_CLIENT_LIST] || e.atom == atoms[NET_CLIENT_LIST_STACKING])
                clientListChanged = true;
            else if (e.atom == atoms[NET_ACTIVE_WINDOW])
                activeChanged = true;
            else if (e.atom == atoms[NET_CURRENT_DESKTOP])
                spaceChanged = true;
            else if (e.atom == atoms[NET_SUPPORTING_WM_CHECK])
                trusted.reset();
        } else if (e.window == trustCheckWindow && e.atom == atoms[NET_SUPPORTING_WM_CHECK]) {
            trusted.reset();
        } else if (windows.count(e.window)
                   && (e.atom == atoms[NET_WM_STATE] || e.atom == atoms[NET_WM_WINDOW_TYPE]
                       || e.atom == atoms[WM_PROTOCOLS] || e.atom == atoms[NET_WM_DESKTOP])) {
            changedWindows.insert(e.window);
        }
    }
    // Errors (response type 0) are windows that went away between two requests.
}

bool X11Workspace::Impl::onSettled()
{
    bool announced = false;
    bool windowsMoved = false;
    bool spaceMoved = false;
    {
        std::lock_guard lock(m);
        if (!lostConnection) {
            const bool clientList = std::exchange(clientListChanged, false);
            const bool active = std::exchange(activeChanged, false);
            const auto changed = std::exchange(changedWindows, {});
            auto moved = std::exchange(movedWindows, {});
            spaceMoved = std::exchange(spaceChanged, false);
            if (clientList)
                reloadClientList();
            if (!changed.empty())
                refreshWindows(changed);
            for (xcb_window_t id : changed)
                moved.erase(id);
            if (!moved.empty())
                refreshGeometry(moved);
            if (clientList || active)
                reloadActive();
            if (spaceMoved)
                reloadCurrentSpace();
            windowsMoved = std::exchange(windowsChanged, false) || clientList || !changed.empty() || !moved.empty();
        }
        retiredWatchers.clear();
        announced = !pending.empty() || windowsMoved || spaceMoved;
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
    const auto index = property(root, atoms[NET_CURRENT_DESKTOP], 1).word();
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
        events.swap(pending);
    }
    for (const Event& e : events) {
        switch (e.kind) {
        case Event::launched: q.didLaunchApplication.emit(e.app); break;
        case Event::terminated: q.didTerminateApplication.emit(e.app); break;
        case Event::activated: q.didActivateApplication.emit(e.app); break;
        case Event::deactivated: q.didDeactivateApplication.emit(e.app); break;
        }
    }
}

void X11Workspace::Impl::reloadClientList()
{
    Property list = property(root, atoms[NET_CLIENT_LIST_STACKING], kMaxListWords);
    if (!list.exists())
        list = property(root, atoms[NET_CLIENT_LIST], kMaxListWords);
    std::vector<xcb_window_t> order;
    std::set<xcb_window_t> present;
    for (std::uint32_t w : list.words())
        if (w != XCB_NONE && present.insert(w).second)
            order.push_back(w);

    for (auto it = windows.begin(); it != windows.end();) {
        if (present.count(it->first))
            ++it;
        else
            forgetWindow(it++);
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
    for (auto& [pid, ids] : newByPid) {
        const auto stat = q.table_.stat(pid);
        if (auto app = apps.find(pid); app != apps.end()) {
            if (!stat || stat->startTime == app->second.ref->processStartTime()) {
                // Unreadable: the process is ending, which its exit watcher reports.
                for (xcb_window_t id : ids)
                    app->second.windows.push_back(id);
                updateApp(app->second);
                continue;
            }
            // The pid has passed to another process whose end we have not heard of yet: the known
            // application has ended, and these windows are not its own.
            retireLocked(app);
        }
        if (!stat || stat->isZombie()) {
            for (xcb_window_t id : ids)
                windows[id].pid = 0;
            continue;
        }
        std::vector<WindowHints> hints;
        bool claimed = false;
        for (xcb_window_t id : ids) {
            hints.push_back(windows[id].hints);
            claimed = claimed || windows[id].pidClaimed;
        }
        auto identity = q.resolver_.identify(pid, hints);
        const Evidence evidence = identity && identity->restsOnTheProcess() ? Evidence::process
            : claimed                                                       ? Evidence::windowClaim
                                                                            : Evidence::windowConnection;
        createApp(*stat, ids, std::move(identity), evidence, true);
    }
}

void X11Workspace::Impl::forgetWindow(std::unordered_map<xcb_window_t, Window>::iterator it)
{
    if (auto app = apps.find(it->second.pid); app != apps.end()) {
        std::erase(app->second.windows, it->first);
        updateApp(app->second);
    }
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
        it->second = std::move(fresh);
        if (auto app = apps.find(it->second.pid); app != apps.end())
            updateApp(app->second);
    }
}

void X11Workspace::Impl::reloadActive()
{
    const xcb_window_t window = property(root, atoms[NET_ACTIVE_WINDOW], 1).word().value_or(XCB_NONE);
    pid_t pid = 0;
    if (auto it = windows.find(window); it != windows.end() && apps.count(it->second.pid))
        pid = it->second.pid;
    if (pid == activePid)
        return;
    if (auto old = apps.find(activePid); old != apps.end()) {
        old->second.ref->setActive(false);
        pending.push_back({Event::deactivated, old->second.ref});
    }
    activePid = pid;
    if (auto now = apps.find(pid); now != apps.end()) {
        now->second.ref->setActive(true);
        pending.push_back({Event::activated, now->second.ref});
    }
}

void X11Workspace::Impl::updateApp(App& app)
{
    bool taskbar = false;
    bool allHidden = !app.windows.empty();
    for (xcb_window_t id : app.windows) {
        const auto it = windows.find(id);
        if (it == windows.end())
            continue;
        taskbar = taskbar || it->second.taskbar;
        allHidden = allHidden && it->second.hidden;
    }
    using Policy = RunningApplication::ActivationPolicy;
    app.ref->setActivationPolicy(taskbar ? Policy::regular : app.hasEntry ? Policy::accessory : Policy::prohibited);
    app.ref->setHidden(allHidden);
}

void X11Workspace::Impl::createApp(const ProcessStat& stat, std::vector<xcb_window_t> appWindows,
                                   std::optional<ApplicationIdentity> identity, Evidence evidence, bool announce)
{
    const pid_t pid = stat.pid;
    RunningApplication::Facts facts;
    facts.processIdentifier = pid;
    facts.processStartTime = stat.startTime;
    facts.executableURL = q.table_.executablePath(pid);
    facts.launchDate = q.launchDate(stat.startTime);
    bool hasEntry = false;
    if (identity) {
        facts.bundleIdentifier = identity->desktopId;
        facts.localizedName = identity->localizedName();
        if (identity->entry) {
            facts.bundleURL = identity->entry->path;
            hasEntry = true;
        }
    }
    if (!facts.localizedName) {
        // No entry names it: the window class, as a taskbar would show, else a title, else the process.
        for (xcb_window_t id : appWindows)
            if (const auto& name = windows[id].hints.wmClassName) {
                facts.localizedName = *name;
                break;
            }
        for (xcb_window_t id : appWindows)
            if (!facts.localizedName && !windows[id].title.isEmpty())
                facts.localizedName = windows[id].title;
        if (!facts.localizedName && !stat.comm.isEmpty())
            facts.localizedName = stat.comm;
    }

    App app;
    app.ref = std::make_shared<RunningApplication>(std::move(facts), actions);
    app.windows = std::move(appWindows);
    app.hasEntry = hasEntry;
    app.evidence = evidence;
    app.exitWatcher = std::make_unique<ProcessExitWatcher>(pid, stat.startTime, q.table_);
    std::weak_ptr<RunningApplication> weak = app.ref;
    app.exitSubscription = app.exitWatcher->exited.subscribe([this, pid, weak] { onExit(pid, weak); });
    auto ref = app.ref;
    auto& stored = apps.emplace(pid, std::move(app)).first->second;
    updateApp(stored);
    if (announce)
        pending.push_back({Event::launched, ref});
}

void X11Workspace::Impl::onExit(pid_t pid, const std::weak_ptr<RunningApplication>& which)
{
    {
        std::lock_guard lock(m);
        auto it = apps.find(pid);
        if (it == apps.end() || it->second.ref != which.lock())
            return;
        retireLocked(it);
    }
    if (workspaceOnMainThread())
        flushEvents();
}

void X11Workspace::Impl::retireLocked(std::map<pid_t, App>::iterator it)
{
    const pid_t pid = it->first;
    App& app = it->second;
    app.ref->setTerminated(true);
    app.ref->setActive(false);
    if (activePid == pid)
        activePid = 0;
    // Windows that outlive their process for a moment belong to nobody now.
    for (xcb_window_t id : app.windows)
        if (auto w = windows.find(id); w != windows.end())
            w->second.pid = 0;
    pending.push_back({Event::terminated, app.ref});
    // Possibly called from the watcher's own signal: keep it until that returns.
    app.exitSubscription.reset();
    retiredWatchers.push_back(std::move(app.exitWatcher));
    apps.erase(it);
}

// Reads only the processes the last scan did not see: one seen then, under the same instance, has
// been judged, unless its parent has gone since (an orphan of an application may be one now).
void X11Workspace::Impl::scanProcesses(bool announce)
{
    const auto instances = ProcessListingScope::instances(q.table_);
    if (!instances) {
        scanWholeTable(announce);
        return;
    }
    const auto instanceOf = [&](pid_t pid) -> std::uint64_t {
        const auto it = std::lower_bound(instances->begin(), instances->end(), pid,
                                         [](const ProcessTable::Instance& i, pid_t p) { return i.pid < p; });
        return it != instances->end() && it->pid == pid ? it->id : 0;
    };
    const uid_t uid = ::getuid();
    std::unordered_map<pid_t, SeenProcess> seen;
    seen.reserve(instances->size());
    for (const ProcessTable::Instance& instance : *instances) {
        if (const auto old = seenProcesses.find(instance.pid); old != seenProcesses.end()
            && old->second.instance == instance.id && old->second.parentInstance == instanceOf(old->second.ppid)) {
            seen.emplace(instance.pid, old->second);
            continue;
        }
        const auto s = q.table_.stat(instance.pid);
        if (!s)
            continue;
        seen.emplace(instance.pid, SeenProcess{instance.id, s->ppid, instanceOf(s->ppid), s->startTime});
        if (apps.count(s->pid))
            continue;
        std::optional<ProcessStat> parent;
        const auto parentOf = [&]() -> const ProcessStat* {
            parent = q.table_.stat(s->ppid);
            return parent ? &*parent : nullptr;
        };
        if (isWindowlessApplication(*s, uid, parentOf))
            createApp(*s, {}, launchedIdentity(*s), Evidence::process, announce);
    }
    seenProcesses = std::move(seen);
    forgetProcessesOtherThan([&](pid_t pid, std::uint64_t startTime) {
        const auto it = seenProcesses.find(pid);
        return it != seenProcesses.end() && it->second.startTime == startTime;
    });
}

void X11Workspace::Impl::forgetProcessesOtherThan(const std::function<bool(pid_t, std::uint64_t)>& lives)
{
    const auto gone = [&](const auto& entry) { return !lives(entry.first.first, entry.first.second); };
    std::erase_if(launchedCache, gone);
    std::erase_if(factsCache, gone);
}

// Without instances to tell processes apart, every process is read at every scan.
void X11Workspace::Impl::scanWholeTable(bool announce)
{
    auto snapshot = q.table_.snapshot();
    const auto byPid = [](const ProcessStat& a, const ProcessStat& b) { return a.pid < b.pid; };
    if (!std::is_sorted(snapshot.begin(), snapshot.end(), byPid))
        std::sort(snapshot.begin(), snapshot.end(), byPid);
    const auto find = [&](pid_t pid) -> const ProcessStat* {
        const auto it = std::lower_bound(snapshot.begin(), snapshot.end(), pid,
                                         [](const ProcessStat& s, pid_t p) { return s.pid < p; });
        return it != snapshot.end() && it->pid == pid ? &*it : nullptr;
    };
    const uid_t uid = ::getuid();
    for (const ProcessStat& s : snapshot) {
        if (apps.count(s.pid))
            continue;
        if (isWindowlessApplication(s, uid, [&] { return find(s.ppid); }))
            createApp(s, {}, launchedIdentity(s), Evidence::process, announce);
    }
    forgetProcessesOtherThan([&](pid_t pid, std::uint64_t startTime) {
        const ProcessStat* s = find(pid);
        return s && s->startTime == startTime;
    });
}

const std::optional<ApplicationIdentity>& X11Workspace::Impl::launchedIdentity(const ProcessStat& stat)
{
    const LaunchKey key{stat.pid, stat.startTime};
    if (auto it = launchedCache.find(key); it != launchedCache.end())
        return it->second;
    return launchedCache.emplace(key, q.resolver_.identifyLaunched(stat.pid)).first->second;
}

const std::optional<QString>& X11Workspace::Impl::ourSession()
{
    if (!ownSession) {
        ownSession = sessionOf(::getpid());
        if (!*ownSession)
            qCInfo(log::workspace(), "this program is in no login session that can be told (no session scope in its "
                                     "cgroup, no audit session id): processes without a window on this display are "
                                     "not listed");
    }
    return *ownSession;
}

X11Workspace::Impl::DisplayFact X11Workspace::Impl::displayOf(const ProcessStat& stat)
{
    ProcessFacts& facts = factsCache[{stat.pid, stat.startTime}];
    if (!facts.display) {
        static const QString display = QStringLiteral("DISPLAY");
        const auto values = q.table_.environmentValues(stat.pid, {display});
        if (!values)
            facts.display = DisplayFact::unknown;
        else if (const auto it = values->find(display); it == values->end())
            facts.display = DisplayFact::unset;
        else
            facts.display = X11Workspace::isSameDisplay(it->second, displayName) ? DisplayFact::ours : DisplayFact::other;
    }
    return *facts.display;
}

bool X11Workspace::Impl::isWindowlessApplication(const ProcessStat& s, uid_t uid, const std::function<const ProcessStat*()>& parentOf)
{
    // Kernel threads, other users' processes and the dead.
    if (s.pid <= 2 || s.ppid == 2 || s.uid != uid || s.isZombie())
        return false;
    // The same user may be logged in elsewhere, on another display or with no display at all;
    // without a session of our own to compare with, nothing is read of the process.
    const auto& ours = ourSession();
    if (!ours)
        return false;
    const auto& identity = launchedIdentity(s);
    if (!identity)
        return false;
    // A helper process of an application shares its launch identity with its parent.
    if (const ProcessStat* parent = parentOf(); parent && parent->uid == uid) {
        const auto& parentIdentity = launchedIdentity(*parent);
        if (parentIdentity && parentIdentity->desktopId == identity->desktopId)
            return false;
    }
    ProcessFacts& facts = factsCache[{s.pid, s.startTime}];
    if (!facts.session)
        facts.session = sessionOf(s.pid);
    if (*facts.session != ours)
        return false;
    const DisplayFact display = displayOf(s);
    return display == DisplayFact::unset || display == DisplayFact::ours;
}

bool X11Workspace::Impl::claimNamesOurDisplay(pid_t pid)
{
    const auto stat = q.table_.stat(pid);
    return stat && !stat->isZombie() && displayOf(*stat) == DisplayFact::ours;
}

void X11Workspace::Impl::pollExits()
{
    std::vector<ProcessExitWatcher*> polled;
    {
        std::lock_guard lock(m);
        for (auto& [pid, app] : apps)
            if (app.exitWatcher && !app.exitWatcher->isEventDriven())
                polled.push_back(app.exitWatcher.get());
    }
    for (auto* watcher : polled)
        watcher->poll();
}

X11Workspace::Impl::App* X11Workspace::Impl::appFor(const RunningApplication& app)
{
    auto it = apps.find(app.processIdentifier());
    if (it == apps.end() || it->second.ref.get() != &app)
        return nullptr;
    return &it->second;
}

std::vector<RunningApplicationRef> X11Workspace::Impl::orderedApps() const
{
    // Each application where its topmost window stands, bottom to top; then those without windows
    // by launch.
    std::map<pid_t, std::size_t> position;
    for (std::size_t i = 0; i < stacking.size(); ++i)
        if (auto w = windows.find(stacking[i]); w != windows.end() && w->second.pid > 0)
            position[w->second.pid] = i;
    std::vector<std::pair<std::size_t, RunningApplicationRef>> windowed;
    std::vector<RunningApplicationRef> windowless;
    for (const auto& [pid, app] : apps) {
        if (auto p = position.find(pid); p != position.end())
            windowed.emplace_back(p->second, app.ref);
        else
            windowless.push_back(app.ref);
    }
    std::sort(windowed.begin(), windowed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::stable_sort(windowless.begin(), windowless.end(), [](const auto& a, const auto& b) {
        return a->processStartTime() < b->processStartTime();
    });
    std::vector<RunningApplicationRef> out;
    out.reserve(apps.size());
    for (auto& [_, ref] : windowed)
        out.push_back(ref);
    for (auto& ref : windowless)
        out.push_back(ref);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Actions

bool X11Workspace::Impl::terminate(RunningApplication& target)
{
    std::unique_lock lock(m);
    App* app = appFor(target);
    if (!app)
        return false;
    if (app->windows.empty()) {
        const pid_t pid = target.processIdentifier();
        const auto startTime = target.processStartTime();
        if (app->evidence == Evidence::windowClaim) {
            // Whoever made the window may have named any process of ours.
            qCInfo(log::workspace(), "not asking pid %d to quit with SIGTERM: only a window's _NET_WM_PID tied it to "
                                     "this application, and no window is left", int(pid));
            return false;
        }
        lock.unlock();
        const auto outcome = signalProcess(pid, startTime, SIGTERM, q.table_);
        if (outcome != SignalOutcome::sent)
            qCInfo(log::workspace(), "could not ask pid %d to quit (outcome %d)", int(pid), int(outcome));
        return outcome == SignalOutcome::sent;
    }
    if (lostConnection)
        return false;
    // The window manager closes as its close button would; without that, the window's own protocol.
    const bool managerCloses = isSupported(atoms[NET_CLOSE_WINDOW]);
    bool asked = false;
    for (xcb_window_t id : app->windows) {
        if (managerCloses) {
            asked = sendToRoot(id, atoms[NET_CLOSE_WINDOW], XCB_CURRENT_TIME, kSourcePager) || asked;
            continue;
        }
        const auto w = windows.find(id);
        if (w == windows.end() || !w->second.closeProtocol)
            continue;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = atoms[WM_PROTOCOLS];
        event.data.data32[0] = atoms[WM_DELETE_WINDOW];
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        asked = true;
    }
    xcb_flush(c);
    postDrain();
    return asked;
}

bool X11Workspace::Impl::forceTerminate(RunningApplication& target)
{
    const auto outcome = signalProcess(target.processIdentifier(), target.processStartTime(), SIGKILL, q.table_);
    return outcome == SignalOutcome::sent;
}

bool X11Workspace::Impl::hide(RunningApplication& target)
{
    std::lock_guard lock(m);
    App* app = appFor(target);
    if (!app || app->windows.empty() || lostConnection)
        return false;
    for (xcb_window_t id : app->windows)
        sendToRoot(id, atoms[WM_CHANGE_STATE], kIconicState);
    xcb_flush(c);
    return true;
}

bool X11Workspace::Impl::activate(RunningApplication& target)
{
    std::lock_guard lock(m);
    App* app = appFor(target);
    if (!app || app->windows.empty() || lostConnection)
        return false;
    // The application's topmost window, preferring one the taskbar shows.
    xcb_window_t best = XCB_NONE;
    bool bestIsTaskbar = false;
    for (xcb_window_t id : stacking) {
        const auto w = windows.find(id);
        if (w == windows.end() || std::find(app->windows.begin(), app->windows.end(), id) == app->windows.end())
            continue;
        if (w->second.taskbar || !bestIsTaskbar) {
            best = id;
            bestIsTaskbar = w->second.taskbar;
        }
    }
    if (best == XCB_NONE)
        best = app->windows.back();
    const xcb_window_t current = property(root, atoms[NET_ACTIVE_WINDOW], 1).word().value_or(XCB_NONE);
    sendToRoot(best, atoms[NET_ACTIVE_WINDOW], kSourcePager, XCB_CURRENT_TIME, current);
    xcb_flush(c);
    postDrain();
    return true;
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
    d->actions = std::make_shared<X11Actions>(d);
    d->sessionOf = options.loginSession;
    if (!d->sessionOf)
        d->sessionOf = [&table](pid_t pid) { return loginSession(table, pid); };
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
        d->pollExits();
        d->flushEvents();
    }
    std::lock_guard lock(d->m);
    return d->orderedApps();
}

void X11Workspace::scanForWindowlessApplications()
{
    if (!workspaceOnMainThread())
        return;
    d->drain();
    {
        std::lock_guard lock(d->m);
        d->scanProcesses(true);
    }
    d->flushEvents();
}

RunningApplicationRef X11Workspace::runningApplication(pid_t pid)
{
    if (workspaceOnMainThread())
        d->drain();
    {
        std::lock_guard lock(d->m);
        if (auto it = d->apps.find(pid); it != d->apps.end())
            return it->second.ref;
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
        if (!d->isWindowlessApplication(*stat, ::getuid(), parentOf))
            return nullptr;
        d->createApp(*stat, {}, d->launchedIdentity(*stat), Impl::Evidence::process, true);
        found = d->apps.at(pid).ref;
    }
    d->flushEvents();
    return found;
}

std::vector<RunningApplicationRef> X11Workspace::runningApplications(const QString& bundleIdentifier)
{
    if (workspaceOnMainThread())
        d->drain();
    std::lock_guard lock(d->m);
    std::vector<RunningApplicationRef> out;
    for (const auto& ref : d->orderedApps())
        if (ref->bundleIdentifier() == bundleIdentifier)
            out.push_back(ref);
    return out;
}

RunningApplicationRef X11Workspace::currentApplication()
{
    {
        std::lock_guard lock(d->m);
        if (auto it = d->apps.find(::getpid()); it != d->apps.end())
            return it->second.ref;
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
        const Impl::Window& w = it->second;
        out.push_back({w.id, w.pid, w.kind, w.fullScreen, w.hidden, w.geometry, w.space, w.desktopComponent});
    }
    return out;
}

// The window manager (the owner of the window its _NET_SUPPORTING_WM_CHECK names, or of the
// WM_S<n> selection) and the system tray host (the owner of _NET_SYSTEM_TRAY_S<n>), by the pid of
// their X connection; without XRes by the pid a local window states.
std::vector<pid_t> X11Workspace::desktopServiceProcesses()
{
    std::lock_guard lock(d->m);
    if (d->lostConnection)
        return {};
    xcb_connection_t* c = d->c;
    const auto pidOf = [&](xcb_window_t window) -> std::optional<pid_t> {
        if (window == XCB_NONE)
            return std::nullopt;
        if (d->hasXRes) {
            xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            return takeClientPid(c, xcb_res_query_client_ids(c, 1, &spec));
        }
        const auto claimed = d->property(window, d->atoms[Impl::NET_WM_PID], 1).word();
        if (claimed && *claimed > 0 && *claimed <= std::uint32_t(INT_MAX) && d->claimNamesOurDisplay(pid_t(*claimed)))
            return pid_t(*claimed);
        return std::nullopt;
    };
    const auto selectionOwner = [&](const QByteArray& name) -> xcb_window_t {
        const xcb_atom_t selection = d->conn->atom(name.constData());
        if (selection == XCB_NONE)
            return XCB_NONE;
        auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
        const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
        std::free(reply);
        return owner;
    };
    int screen = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++screen)
        if (it.data->root == d->root)
            break;
    const QByteArray number = QByteArray::number(screen);
    std::vector<pid_t> pids;
    const auto check = d->property(d->root, d->conn->atom("_NET_SUPPORTING_WM_CHECK"), 1).word();
    for (const xcb_window_t window : {xcb_window_t(check.value_or(XCB_NONE)), selectionOwner("WM_S" + number),
                                      selectionOwner("_NET_SYSTEM_TRAY_S" + number)})
        if (const auto pid = pidOf(window))
            pids.push_back(*pid);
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

bool X11Workspace::switchToSpace(std::uint64_t space)
{
    std::lock_guard lock(d->m);
    if (space == 0 || space > std::uint64_t(UINT32_MAX) || d->lostConnection)
        return false;
    if (!d->sendToRoot(d->root, d->atoms[Impl::NET_CURRENT_DESKTOP], std::uint32_t(space - 1), XCB_CURRENT_TIME))
        return false;
    xcb_flush(d->c);
    return true;
}

bool X11Workspace::isAccessibilityTrusted()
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
    const auto check = d->property(d->root, d->atoms[Impl::NET_SUPPORTING_WM_CHECK], 1).word();
    bool trusted = false;
    if (check && *check != XCB_NONE) {
        // Watched before it is read, so a change or its end after the read is seen.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(d->c, *check, XCB_CW_EVENT_MASK, &mask);
        trusted = d->property(*check, d->atoms[Impl::NET_SUPPORTING_WM_CHECK], 1).word() == check;
    }
    // Without the event subscription nothing would tell when the answer goes stale.
    if (d->started) {
        d->trusted = trusted;
        d->trustCheckWindow = check ? *check : XCB_NONE;
    }
    d->postDrain();
    return trusted;
}

} // namespace orvo
