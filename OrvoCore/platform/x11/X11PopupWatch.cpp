#include "platform/x11/X11PopupWatch.h"

#include "platform/Logging.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11GlobalClickMonitor.h"

#include <QGuiApplication>
#include <QRect>
#include <QWindow>

#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace orvo::x11panel {

namespace {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// How deep the pointer's window is looked for below the top-level window it is on.
constexpr int kMostLevels = 16;

constexpr std::uint32_t kRootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;

} // namespace

PopupWatch::PopupWatch(QWindow& popup, bool keepOnTop, Handlers handlers)
    : popup_(popup), keepOnTop_(keepOnTop), handlers_(std::move(handlers))
{
}

PopupWatch::~PopupWatch()
{
    *alive_ = false;
    stop();
}

bool PopupWatch::connect()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    if (connection_ && !connection_->hasError())
        return true;
    connection_ = X11Connection::open(qEnvironmentVariable("DISPLAY"));
    if (!connection_ || connection_->hasError() || !connection_->hasExtension(&xcb_input_id)) {
        connection_.reset();
        return false;
    }
    xcb_connection_t* c = connection_->xcb();
    // Raw events are XInput 2.0; from 2.1 on they come also while another client grabs the pointer.
    Reply<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!version || version->major_version < 2) {
        connection_.reset();
        return false;
    }
    xinputOpcode_ = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;
    return true;
}

bool PopupWatch::start()
{
    stop();
    if (!connect())
        return false;
    raisesOver_.clear();
    changed_.clear();
    restacked_ = false;
    std::weak_ptr<bool> alive = alive_;
    events_ = connection_->subscribe([this](const xcb_generic_event_t& event) { onEvent(&event); },
                                     [this, alive] {
                                         if (alive.expired() || !watching_ || !restacked_)
                                             return false;
                                         restacked_ = false;
                                         return checkStacking();
                                     });
    watching_ = true;
    select(true);
    // In force before the popup is in sight: a press that comes at once is not missed.
    xcb_connection_t* c = connection_->xcb();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    connection_->postProcessEvents();
    return true;
}

void PopupWatch::stop()
{
    if (!watching_)
        return;
    watching_ = false;
    events_.reset();
    select(false);
    // Only this connection's own selection on those windows goes; a window gone meanwhile answers
    // with an error nobody waits for.
    if (connection_ && !connection_->hasError()) {
        const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        for (const auto& [client, topLevel] : std::exchange(followedStates_, {}))
            xcb_change_window_attributes(connection_->xcb(), client, XCB_CW_EVENT_MASK, &none);
        xcb_flush(connection_->xcb());
    }
}

void PopupWatch::select(bool on)
{
    if (!connection_ || connection_->hasError())
        return;
    X11GlobalClickMonitor::selectRawPresses(*connection_, on);
    if (keepOnTop_) {
        if (on)
            connection_->selectRootEvents(kRootEvents);
        else
            connection_->deselectRootEvents(kRootEvents);
    }
    xcb_flush(connection_->xcb());
}

void PopupWatch::onEvent(const void* message)
{
    if (!watching_)
        return;
    const auto& event = *static_cast<const xcb_generic_event_t*>(message);
    switch (event.response_type & 0x7f) {
    case XCB_GE_GENERIC: {
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
        if (generic.extension != xinputOpcode_ || generic.event_type != XCB_INPUT_RAW_BUTTON_PRESS)
            return;
        const auto& press = reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event);
        // The wheel scrolls what is under the pointer; it closes no menu.
        if (X11GlobalClickMonitor::storedButton(std::uint8_t(press.detail)))
            pressed(press.time);
        return;
    }
    case XCB_MAP_NOTIFY: {
        // Shown anew (a tool tip each time the pointer rests): raised over again, no fight.
        const xcb_window_t window = reinterpret_cast<const xcb_map_notify_event_t&>(event).window;
        raisesOver_.erase(window);
        changed_.push_back(window);
        restacked_ = keepOnTop_;
        return;
    }
    case XCB_CONFIGURE_NOTIFY:
        changed_.push_back(reinterpret_cast<const xcb_configure_notify_event_t&>(event).window);
        restacked_ = keepOnTop_;
        return;
    case XCB_CIRCULATE_NOTIFY:
        // Looked at once the events read so far are through: a burst of them costs one look.
        restacked_ = keepOnTop_;
        return;
    case XCB_PROPERTY_NOTIFY: {
        const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        const auto followed = followedStates_.find(change.window);
        if (followed != followedStates_.end() && change.atom == connection_->atom("_NET_WM_STATE")) {
            changed_.push_back(followed->second);
            restacked_ = keepOnTop_;
        }
        return;
    }
    default:
        return;
    }
}

bool PopupWatch::isOwn(std::uint32_t window) const
{
    if (window == XCB_NONE)
        return false;
    for (QWindow* own : QGuiApplication::allWindows())
        if (own->handle() && std::uint32_t(own->winId()) == window)
            return true;
    return false;
}

void PopupWatch::pressed(std::uint32_t time)
{
    // The windows under the pointer, from the top-level one down: a press on any of ours (the
    // popup, its menus, the tray icon Qt embeds in a panel) is answered by that window itself.
    xcb_connection_t* c = connection_->xcb();
    xcb_window_t window = connection_->root();
    for (int level = 0; level < kMostLevels; ++level) {
        Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr));
        if (!pointer || pointer->child == XCB_NONE)
            break;
        window = pointer->child;
        if (isOwn(window))
            return;
    }
    std::weak_ptr<bool> alive = alive_;
    if (handlers_.pressedOutside)
        handlers_.pressedOutside(time);
    // The handler may have let the watch go.
    if (!alive.expired())
        connection_->postProcessEvents();
}

std::uint32_t PopupWatch::clientOf(std::uint32_t topLevel)
{
    // The client is the top-level window itself, or a child of the frame it was put in.
    const xcb_atom_t state = connection_->atom("WM_STATE");
    std::vector<xcb_window_t> candidates{topLevel};
    xcb_connection_t* c = connection_->xcb();
    if (Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, topLevel), nullptr)}) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        candidates.insert(candidates.end(), children, children + xcb_query_tree_children_length(tree.get()));
    }
    for (const xcb_window_t window : candidates)
        if (connection_->property(window, state, 2).exists())
            return window;
    return XCB_NONE;
}

bool PopupWatch::wentFullScreenOver(const QRect& popupRect)
{
    std::vector<xcb_window_t> changed = std::exchange(changed_, {});
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    xcb_connection_t* c = connection_->xcb();
    const xcb_atom_t fullScreen = connection_->atom("_NET_WM_STATE_FULLSCREEN");
    for (const xcb_window_t window : changed) {
        if (isOwn(window))
            continue;
        const auto attributesCookie = xcb_get_window_attributes(c, window);
        const auto geometryCookie = xcb_get_geometry(c, window);
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT
            || geometry->root != connection_->root())
            continue;
        const int border = 2 * geometry->border_width;
        if (!QRect(geometry->x, geometry->y, geometry->width + border, geometry->height + border).contains(popupRect))
            continue;
        // Only an application's window that its window manager keeps (its frame may be past the
        // manager itself, as fluxbox's are): one that is not is the stacking's to answer.
        const xcb_window_t client = clientOf(window);
        if (client == XCB_NONE)
            continue;
        if (followedStates_.emplace(client, window).second) {
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c, client, XCB_CW_EVENT_MASK, &mask);
        }
        const auto states = connection_->property(client, connection_->atom("_NET_WM_STATE"), 32).words();
        if (std::find(states.begin(), states.end(), fullScreen) != states.end())
            return true;
    }
    return false;
}

// Returns whether it made requests (the connection then reads again).
bool PopupWatch::checkStacking()
{
    if (!popup_.handle() || !popup_.isVisible())
        return false;
    xcb_connection_t* c = connection_->xcb();
    const auto popup = xcb_window_t(popup_.winId());
    const xcb_get_geometry_cookie_t ownCookie = xcb_get_geometry(c, popup);
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, connection_->root()), nullptr));
    Reply<xcb_get_geometry_reply_t> own(xcb_get_geometry_reply(c, ownCookie, nullptr));
    const QRect popupRect = own ? QRect(own->x, own->y, own->width, own->height) : QRect();
    if (!popupRect.isEmpty() && wentFullScreenOver(popupRect)) {
        qCInfo(log::ui(), "[popup] a window went full screen over the popup; it closes");
        std::weak_ptr<bool> alive = alive_;
        if (handlers_.covered)
            handlers_.covered();
        return !alive.expired();
    }
    if (!tree)
        return true;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    int at = 0;
    while (at < count && children[at] != popup)
        ++at;
    if (at >= count - 1)
        return true; // on top already, or not a top-level window
    // Everything above the popup, read in one round trip.
    struct Above {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
    };
    std::vector<Above> above;
    for (int i = at + 1; i < count; ++i)
        above.push_back({children[i], xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i])});
    std::vector<xcb_window_t> ownAbove;
    std::vector<xcb_window_t> over;
    bool coveredWhole = false;
    for (const Above& window : above) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, window.attributes, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, window.geometry, nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE
            || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        if (isOwn(window.window)) {
            ownAbove.push_back(window.window);
            continue;
        }
        const int border = 2 * geometry->border_width;
        const QRect rect(geometry->x, geometry->y, geometry->width + border, geometry->height + border);
        if (!rect.intersects(popupRect))
            continue;
        if (rect.contains(popupRect))
            coveredWhole = true;
        over.push_back(window.window);
    }
    if (over.empty())
        return true;
    bool fought = coveredWhole;
    for (const xcb_window_t window : over)
        fought = ++raisesOver_[window] > kMostRaisesOverOne || fought;
    if (fought) {
        qCInfo(log::ui(), "[popup] another window covers the popup; it closes");
        std::weak_ptr<bool> alive = alive_;
        if (handlers_.covered)
            handlers_.covered();
        return !alive.expired();
    }
    // The popup goes back on top, and its own menus over it as they were.
    const std::uint32_t stackAbove = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, popup, XCB_CONFIG_WINDOW_STACK_MODE, &stackAbove);
    for (const xcb_window_t window : ownAbove)
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &stackAbove);
    xcb_flush(c);
    return true;
}

} // namespace orvo::x11panel
