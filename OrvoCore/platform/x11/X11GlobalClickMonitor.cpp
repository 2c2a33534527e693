/*
 * Reports button presses on the whole display by selecting XInput raw presses on the root window
 * and translating each into a stored button number and event flags. start() checks the extension
 * and its version, subscribes a handler and only then selects the events. stop() goes the other
 * way, and the subscription in events_ doubles as the mark that the monitor is running.
 */
#include "platform/x11/X11GlobalClickMonitor.h"

#include "platform/Logging.h"
#include "platform/x11/X11Connection.h"

#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>

namespace orvo {

namespace {
// xcb hands out replies allocated with malloc, so they need free, not delete.
struct ClickReplyFree {
    void operator()(void* p) const { std::free(p); }
};
} // namespace

X11GlobalClickMonitor::X11GlobalClickMonitor(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

X11GlobalClickMonitor::~X11GlobalClickMonitor() { stop(); }

std::optional<std::int64_t> X11GlobalClickMonitor::storedButton(std::uint8_t xButton)
{
    switch (xButton) {
    case 1: return 0;
    case 2: return 2;
    case 3: return 1;
    case 8: return 3;
    case 9: return 4;
    default: break;
    }
    // The inverse of X11GlobalButtonGrab::xButton: 10 gives 5, and 255 gives 250.
    if (xButton >= 10)
        return std::int64_t(xButton) - 5;
    return std::nullopt; // the wheel, or no button
}

// The inverse of X11GlobalKeyGrab::xModifiers. Shift and Control (0x05) give 0x60000; the lock
// keys and held buttons in the state are dropped.
std::uint64_t X11GlobalClickMonitor::eventFlags(std::uint16_t xState)
{
    std::uint64_t flags = 0;
    if (xState & XCB_MOD_MASK_SHIFT)
        flags |= 0x20000;
    if (xState & XCB_MOD_MASK_CONTROL)
        flags |= 0x40000;
    if (xState & XCB_MOD_MASK_1)
        flags |= 0x80000;
    if (xState & XCB_MOD_MASK_4)
        flags |= 0x100000;
    return flags;
}

bool X11GlobalClickMonitor::start(std::function<void(std::int64_t, std::uint64_t)> onClick)
{
    stop();
    if (!connection_)
        connection_ = X11Connection::forDisplay();
    if (!connection_ || connection_->hasError() || !connection_->hasExtension(&xcb_input_id))
        return false;
    xcb_connection_t* c = connection_->xcb();
    // Raw events are XInput 2.0; from 2.1 on they come also while another client grabs the pointer.
    std::unique_ptr<xcb_input_xi_query_version_reply_t, ClickReplyFree> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!version || version->major_version < 2)
        return false;
    // The server assigns the opcode at run time. Extensions share the generic event type, so the
    // handler needs it to tell XInput's events from others. The extension data belongs to xcb and
    // is not freed here.
    xinputOpcode_ = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;
    const std::uint8_t opcode = xinputOpcode_;
    std::weak_ptr<X11Connection> weak = connection_;
    events_ = connection_->subscribe([weak, opcode, onClick = std::move(onClick)](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_GE_GENERIC)
            return;
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
        if (generic.extension != opcode || generic.event_type != XCB_INPUT_RAW_BUTTON_PRESS)
            return;
        const auto button = storedButton(std::uint8_t(reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event).detail));
        const auto connection = weak.lock();
        if (!button || !connection)
            return;
        // Raw events carry no modifiers: the keys held now are those of the click.
        xcb_connection_t* c = connection->xcb();
        // A round trip to the server for each click. If it fails, the click is still reported,
        // with no flags.
        std::unique_ptr<xcb_query_pointer_reply_t, ClickReplyFree> pointer(
            xcb_query_pointer_reply(c, xcb_query_pointer(c, connection->root()), nullptr));
        onClick(*button, pointer ? eventFlags(pointer->mask) : 0);
    });
    // Selected after subscribing, so that no press arrives without a handler.
    select(true);
    return !connection_->hasError();
}

void X11GlobalClickMonitor::stop()
{
    // A start() that failed before subscribing has selected nothing, so there is nothing to turn
    // off.
    if (!events_)
        return;
    events_.reset();
    select(false);
}

// The server keeps one mask per client, window and device, and each call replaces it. Turning it
// off therefore ends raw presses for everything that shares this connection.
void X11GlobalClickMonitor::selectRawPresses(X11Connection& connection, bool on)
{
    // The request expects the mask bits directly behind the header, whose length of 1 counts
    // 32-bit words.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? std::uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS) : 0u};
    xcb_input_xi_select_events(connection.xcb(), connection.root(), 1, &mask.head);
    xcb_flush(connection.xcb());
}

void X11GlobalClickMonitor::select(bool on)
{
    if (!connection_ || connection_->hasError())
        return;
    selectRawPresses(*connection_, on);
    // The reply waited for in start() may have pulled events into xcb's queue.
    connection_->postProcessEvents();
}

} // namespace orvo
