#include "platform/x11/X11PanelWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace orvo::x11panel {

namespace {

// Qt's own connection: a property written on it is in place before Qt maps the window.
xcb_connection_t* qtConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return value;
}

} // namespace

namespace {

// Adds `wanted` to the window's _NET_WM_STATE, keeping what it has: before the map it is written on
// the window (Qt keeps it), once mapped it is asked of the window manager.
void addStates(xcb_connection_t* c, QWindow& window, std::initializer_list<const char*> names)
{
    const auto id = xcb_window_t(window.winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    std::vector<xcb_atom_t> wanted;
    for (const char* name : names)
        wanted.push_back(atom(c, name));
    if (state == XCB_NONE || std::find(wanted.begin(), wanted.end(), XCB_NONE) != wanted.end())
        return;
    std::vector<xcb_atom_t> atoms;
    if (auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    for (const xcb_atom_t a : wanted)
        if (std::find(atoms.begin(), atoms.end(), a) == atoms.end())
            atoms.push_back(a);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, std::uint32_t(atoms.size()), atoms.data());
    // A mapped window's state changes only through the window manager.
    if (window.isVisible()) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        for (const xcb_atom_t a : wanted) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = id;
            event.type = state;
            event.data.data32[0] = 1; // add
            event.data.data32[1] = a;
            event.data.data32[3] = 2; // from a pager-like source
            xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&event));
        }
    }
}

} // namespace

void skipTaskbarAndPager(QWindow& window)
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return;
    addStates(c, window, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    xcb_flush(c);
}

void showOnEveryDesktop(QWindow& window)
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return;
    const auto id = xcb_window_t(window.winId());
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    if (desktop != XCB_NONE) {
        const std::uint32_t every = 0xFFFFFFFF;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &every);
    }
    addStates(c, window, {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    xcb_flush(c);
}

namespace {

// The owner of a selection of the screen DISPLAY names (":0.1"; the first by default, as Qt opens
// it), such as "_NET_WM_CM_S"; XCB_NONE when none holds it.
xcb_window_t screenSelectionOwner(xcb_connection_t* c, const char* prefix)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    const qsizetype dot = display.lastIndexOf(QLatin1Char('.'));
    const int screen = dot > display.lastIndexOf(QLatin1Char(':')) ? display.mid(dot + 1).toInt() : 0;
    const QByteArray name = prefix + QByteArray::number(screen);
    const xcb_atom_t selection = atom(c, name.constData());
    if (selection == XCB_NONE)
        return XCB_NONE;
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    return owner;
}

} // namespace

bool isCompositing()
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return true;
    return screenSelectionOwner(c, "_NET_WM_CM_S") != XCB_NONE;
}

std::uint32_t systemTrayWindow()
{
    xcb_connection_t* c = qtConnection();
    return c ? screenSelectionOwner(c, "_NET_SYSTEM_TRAY_S") : XCB_NONE;
}

std::optional<QColor> systemTrayForeground(std::uint32_t tray)
{
    xcb_connection_t* c = qtConnection();
    const xcb_atom_t colors = c && tray != XCB_NONE ? atom(c, "_NET_SYSTEM_TRAY_COLORS") : XCB_NONE;
    if (colors == XCB_NONE)
        return std::nullopt;
    std::optional<QColor> foreground;
    // Four colours (normal, error, warning, success) of three 16-bit channels each; a tray that
    // publishes them wants its icons drawn in the first.
    if (auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, tray, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_CARDINAL && xcb_get_property_value_length(reply) >= 12) {
            const auto* channel = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            const auto eight = [](std::uint32_t value) { return int(std::min<std::uint32_t>(value, 0xFFFF) >> 8); };
            foreground = QColor(eight(channel[0]), eight(channel[1]), eight(channel[2]));
        }
        std::free(reply);
    }
    return foreground;
}

bool systemTrayOffersAlpha(std::uint32_t tray)
{
    xcb_connection_t* c = qtConnection();
    const xcb_atom_t visualAtom = c && tray != XCB_NONE ? atom(c, "_NET_SYSTEM_TRAY_VISUAL") : XCB_NONE;
    if (visualAtom == XCB_NONE)
        return false;
    xcb_visualid_t visual = XCB_NONE;
    if (auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, tray, visualAtom, XCB_ATOM_VISUALID, 0, 1), nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_VISUALID && xcb_get_property_value_length(reply) >= 4)
            visual = *static_cast<const xcb_visualid_t*>(xcb_get_property_value(reply));
        std::free(reply);
    }
    if (visual == XCB_NONE)
        return false;
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)); screen.rem; xcb_screen_next(&screen))
        for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem; xcb_depth_next(&depth))
            for (auto type = xcb_depth_visuals_iterator(depth.data); type.rem; xcb_visualtype_next(&type))
                if (type.data->visual_id == visual)
                    return depth.data->depth == 32;
    return false;
}

void watchProperties(std::uint32_t window)
{
    xcb_connection_t* c = qtConnection();
    if (!c || window == XCB_NONE)
        return;
    // Added to what Qt already asks of the window (it follows the tray's end through it).
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    if (auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr)) {
        mask |= attributes->your_event_mask;
        std::free(attributes);
    }
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

bool isPropertyChange(const void* xcbEvent, std::uint32_t window, const char* property)
{
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    if (!event || (event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    xcb_connection_t* c = qtConnection();
    return c && change->window == window && change->atom == atom(c, property);
}

namespace {

xcb_window_t rootOf(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// Whether the window manager takes _NET_ACTIVE_WINDOW requests (it lists them in _NET_SUPPORTED).
bool takesActivationRequests(xcb_connection_t* c, xcb_atom_t activeWindow)
{
    bool listed = false;
    if (auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, rootOf(c), atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 1024),
                                             nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            listed = std::find(atoms, atoms + count, activeWindow) != atoms + count;
        }
        std::free(reply);
    }
    return listed;
}

// One window's request for the focus, followed through the window's events while it is open. A
// child of the window; each request of the window starts it again.
class Activation final : public QObject, public QAbstractNativeEventFilter {
public:
    Activation(QWindow& window, xcb_connection_t* c)
        : QObject(&window), window_(window), c_(c), marker_(atom(c, "_ORVO_ACTIVATION_TIME")),
          activeWindow_(atom(c, "_NET_ACTIVE_WINDOW"))
    {
        QObject::connect(&window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                finish();
        });
    }
    ~Activation() override { finish(); }

    static Activation* of(QWindow& window)
    {
        for (QObject* child : window.children())
            if (auto* activation = dynamic_cast<Activation*>(child))
                return activation;
        return nullptr;
    }

    void start()
    {
        id_ = xcb_window_t(window_.winId());
        requests_ = 0;
        if (!watching_) {
            watching_ = true;
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
        started_ = askServerTime();
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || !message || !watching_)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // Already on its way before this request: it says nothing of it (a FocusIn of an earlier
        // show, say).
        if (!isAfter(event->sequence, started_))
            return false;
        switch (event->response_type & 0x7f) {
        case XCB_FOCUS_IN: {
            const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
            if (focus->event == id_ && focus->detail != XCB_NOTIFY_DETAIL_POINTER)
                finish();
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (change->window == id_ && change->atom == marker_) {
                if (awaitingTime_) {
                    awaitingTime_ = false;
                    time_ = change->time;
                    askWhenMapped();
                }
            } else if (change->window == id_ || (change->window == rootOf(c_) && change->atom == activeWindow_)) {
                afterAsking(event->sequence);
            }
            break;
        }
        case XCB_MAP_NOTIFY:
            if (reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == id_)
                requests_ == 0 ? askWhenMapped() : afterAsking(event->sequence);
            break;
        case XCB_CONFIGURE_NOTIFY:
            if (reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == id_)
                afterAsking(event->sequence);
            break;
        case XCB_REPARENT_NOTIFY:
            if (reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window == id_)
                afterAsking(event->sequence);
            break;
        default:
            break;
        }
        return false;
    }

private:
    static constexpr int kMostRequests = 2;

    // Whether an event came after the server handled the request of this sequence number (events
    // carry the low 16 bits of the last one it handled).
    static bool isAfter(std::uint16_t eventSequence, unsigned int request)
    {
        return std::uint16_t(eventSequence - std::uint16_t(request)) < 0x8000;
    }

    // A property of our own, appended with nothing: the server answers with a PropertyNotify that
    // carries its time of now. Returns the request's sequence number.
    unsigned int askServerTime()
    {
        awaitingTime_ = true;
        const unsigned int sequence = xcb_change_property(c_, XCB_PROP_MODE_APPEND, id_, marker_, XCB_ATOM_CARDINAL, 32, 0, nullptr).sequence;
        xcb_flush(c_);
        return sequence;
    }

    bool isViewable() const
    {
        auto* attributes = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, id_), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return viewable;
    }

    bool hasFocus() const
    {
        auto* focus = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const bool focused = focus && focus->focus == id_;
        std::free(focus);
        return focused;
    }

    // With the time in hand; a window not mapped yet is asked for at its MapNotify.
    void askWhenMapped()
    {
        if (awaitingTime_ || requests_ >= kMostRequests || !isViewable())
            return;
        ++requests_;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id_;
        event.type = activeWindow_;
        event.data.data32[0] = 1; // from an application
        event.data.data32[1] = time_;
        const QWindow* current = QGuiApplication::focusWindow();
        event.data.data32[2] = current && current != &window_ ? std::uint32_t(current->winId()) : XCB_NONE;
        asked_ = xcb_send_event(c_, 0, rootOf(c_), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                reinterpret_cast<const char*>(&event))
                     .sequence;
        xcb_flush(c_);
        // It had the focus already: no FocusIn will come.
        if (hasFocus())
            finish();
    }

    // The next event of the window after a request: the window manager has acted on it, or was not
    // ready for it.
    void afterAsking(std::uint16_t sequence)
    {
        if (requests_ == 0 || awaitingTime_ || !isAfter(sequence, asked_))
            return;
        if (hasFocus() || requests_ >= kMostRequests)
            finish();
        else
            askServerTime();
    }

    void finish()
    {
        awaitingTime_ = false;
        if (!watching_)
            return;
        watching_ = false;
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    QWindow& window_;
    xcb_connection_t* c_;
    const xcb_atom_t marker_;
    const xcb_atom_t activeWindow_;
    xcb_window_t id_ = XCB_NONE;
    xcb_timestamp_t time_ = XCB_CURRENT_TIME;
    unsigned int started_ = 0;
    unsigned int asked_ = 0;
    int requests_ = 0;
    bool awaitingTime_ = false;
    bool watching_ = false;
};

} // namespace

std::uint32_t focusedWindow()
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return XCB_NONE;
    xcb_window_t window = XCB_NONE;
    if (auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
        // None (0) and PointerRoot (1) are no window; nor is the root.
        if (reply->focus > XCB_INPUT_FOCUS_POINTER_ROOT && reply->focus != rootOf(c))
            window = reply->focus;
        std::free(reply);
    }
    return window;
}

namespace {

std::vector<xcb_window_t> childrenOf(xcb_connection_t* c, xcb_window_t window, xcb_window_t* parent = nullptr)
{
    std::vector<xcb_window_t> children;
    if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
        const xcb_window_t* list = xcb_query_tree_children(tree);
        children.assign(list, list + xcb_query_tree_children_length(tree));
        if (parent)
            *parent = tree->parent;
        std::free(tree);
    } else if (parent) {
        *parent = XCB_NONE;
    }
    return children;
}

// The top-level window (a child of the root) that holds the window: its window manager's frame,
// or the window itself.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window)
{
    const xcb_window_t root = rootOf(c);
    for (int level = 0; level < 16 && window != XCB_NONE; ++level) {
        xcb_window_t parent = XCB_NONE;
        childrenOf(c, window, &parent);
        if (parent == root)
            return window;
        window = parent;
    }
    return XCB_NONE;
}

bool hasProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
    const bool has = reply && reply->type != XCB_NONE;
    std::free(reply);
    return has;
}

// The application's window the window manager keeps in this frame (WM_STATE marks it), a few
// levels down as some managers nest it; the frame itself when it is one. XCB_NONE: none.
xcb_window_t clientOf(xcb_connection_t* c, xcb_window_t frame)
{
    const xcb_atom_t wmState = atom(c, "WM_STATE");
    std::vector<xcb_window_t> level{frame};
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<xcb_window_t> next;
        for (const xcb_window_t window : level) {
            if (hasProperty(c, window, wmState))
                return window;
            const auto children = childrenOf(c, window);
            next.insert(next.end(), children.begin(), children.end());
        }
        level = std::move(next);
    }
    return XCB_NONE;
}

// An ordinary window or a dialog (or a window of no stated type, which counts as ordinary).
bool isOrdinaryWindow(xcb_connection_t* c, xcb_window_t client)
{
    const xcb_atom_t typeAtom = atom(c, "_NET_WM_WINDOW_TYPE");
    std::vector<xcb_atom_t> types;
    if (auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, client, typeAtom, XCB_ATOM_ATOM, 0, 32), nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            types.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    // The first type the window names that the window manager knows is the one it goes by.
    return types.empty() || types.front() == atom(c, "_NET_WM_WINDOW_TYPE_NORMAL") || types.front() == atom(c, "_NET_WM_WINDOW_TYPE_DIALOG");
}

} // namespace

std::vector<std::uint32_t> topLevelWindows()
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return {};
    const std::vector<xcb_window_t> children = childrenOf(c, rootOf(c));
    std::vector<std::uint32_t> windows(children.begin(), children.end());
    std::sort(windows.begin(), windows.end());
    return windows;
}

bool applicationWindowOpenedSince(const std::vector<std::uint32_t>& earlier)
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return false;
    const auto isNew = [&earlier](xcb_window_t window) { return !std::binary_search(earlier.begin(), earlier.end(), window); };
    if (const xcb_window_t focus = focusedWindow(); focus != XCB_NONE) {
        const xcb_window_t top = topLevelOf(c, focus);
        if (top != XCB_NONE && isNew(top))
            return true;
    }
    for (const xcb_window_t top : topLevelWindows()) {
        if (!isNew(top))
            continue;
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, top), nullptr);
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        std::free(attributes);
        // Shown by its window manager: it keeps an application's window there (the frame itself may
        // be past the manager, as fluxbox's are).
        if (!shown)
            continue;
        if (const xcb_window_t client = clientOf(c, top); client != XCB_NONE && isOrdinaryWindow(c, client))
            return true;
    }
    return false;
}

void handBackFocus(const QWindow& from, std::uint32_t to, std::uint32_t time)
{
    xcb_connection_t* c = qtConnection();
    if (!c || to == XCB_NONE || !from.handle())
        return;
    // The look and the change as one, with no other client's request between them: a window
    // manager's focus change for the press comes before both or after both. Stamped with the
    // press, the change loses to one the window manager stamps with that press (or later) that
    // comes after it; one that came before has taken the focus from the window already.
    xcb_grab_server(c);
    auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const bool held = focus && focus->focus == xcb_window_t(from.winId());
    std::free(focus);
    // Checked: a window that has gone or been hidden meanwhile takes no focus, and that is no error
    // to report.
    const auto change = held ? xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, to, time ? time : XCB_CURRENT_TIME)
                             : xcb_void_cookie_t{};
    xcb_ungrab_server(c);
    xcb_flush(c);
    if (held)
        std::free(xcb_request_check(c, change));
}

void requestActivation(QWindow& window)
{
    xcb_connection_t* c = qtConnection();
    // A window past the window manager takes the focus itself, stamped now: Qt stamps it with the
    // last event it saw, which a window manager's focus change for a press Qt never saw (on a
    // panel, say, that closed the window a moment ago) outdates, and the server then refuses it.
    // The window's map went out before on the same connection, so the server has it mapped. Qt is
    // not asked as well: it would set the focus again once it reads the map, which may be after a
    // press has closed the window, and a focus set after the press outdates the one handed back
    // for it. Qt makes the window active when the server says it has the focus.
    if (c && window.isVisible() && window.handle() && (window.flags() & Qt::X11BypassWindowManagerHint)
        && !(window.flags() & Qt::WindowDoesNotAcceptFocus)) {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window.winId()), XCB_CURRENT_TIME);
        xcb_flush(c);
        return;
    }
    if (!c || !window.isVisible() || window.flags() & (Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus)
        || !takesActivationRequests(c, atom(c, "_NET_ACTIVE_WINDOW"))) {
        window.requestActivate();
        return;
    }
    Activation* activation = Activation::of(window);
    if (!activation)
        activation = new Activation(window, c);
    activation->start();
}

FocusInWatch::FocusInWatch(QWindow& window, std::function<void()> focusIn) : focusIn_(std::move(focusIn))
{
    if (!qtConnection())
        return;
    window_ = std::uint32_t(window.winId());
    QCoreApplication::instance()->installNativeEventFilter(this);
}

FocusInWatch::~FocusInWatch()
{
    if (window_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool FocusInWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_FOCUS_IN)
        return false;
    const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
    // Sent only because the pointer is over the window, the focus being elsewhere: Qt ignores it too.
    if (focus->event == window_ && focus->detail != XCB_NOTIFY_DETAIL_POINTER && focusIn_)
        focusIn_();
    return false;
}

} // namespace orvo::x11panel
