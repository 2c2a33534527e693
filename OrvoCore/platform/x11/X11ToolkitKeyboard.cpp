#include "platform/x11/X11ToolkitKeyboard.h"

#include <QGuiApplication>
#include <QObject>
#include <QWindow>

// The XKB protocol header names a field `explicit`, which C++ reserves.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

namespace orvo {

void hearKeyStateOn(xcb_connection_t* connection, bool hear)
{
    if (!connection || xcb_connection_has_error(connection))
        return;
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (!xkb || !xkb->present)
        return;
    // The parts of the state a key's symbol depends on.
    constexpr std::uint16_t kKeyParts = XCB_XKB_STATE_PART_MODIFIER_STATE | XCB_XKB_STATE_PART_MODIFIER_BASE
                                        | XCB_XKB_STATE_PART_MODIFIER_LATCH | XCB_XKB_STATE_PART_MODIFIER_LOCK
                                        | XCB_XKB_STATE_PART_GROUP_STATE | XCB_XKB_STATE_PART_GROUP_BASE
                                        | XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
    constexpr std::uint16_t kEveryPart = 0x3fff;
    xcb_xkb_select_events_details_t details{};
    details.affectState = kEveryPart;
    details.stateDetails = hear ? kKeyParts : 0;
    // Only the state notice's details change: affectWhich names it, and neither clear nor select-all do.
    xcb_xkb_select_events_aux(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, 0, 0, &details);
    xcb_flush(connection);
}

std::unique_ptr<X11ToolkitKeyboard> X11ToolkitKeyboard::forApplication()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    return std::make_unique<X11ToolkitKeyboard>(x11->connection());
}

X11ToolkitKeyboard::X11ToolkitKeyboard(xcb_connection_t* toolkit) : c_(toolkit), context_(std::make_unique<QObject>())
{
    // Qt calls a window that lost the keyboard inactive a moment after the server said so: the
    // state is heard that moment longer.
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, context_.get(), [this] { update(); });
    hearing_ = QGuiApplication::focusWindow() != nullptr;
    hearKeyStateOn(c_, hearing_);
}

X11ToolkitKeyboard::~X11ToolkitKeyboard()
{
    if (!hearing_)
        hearKeyStateOn(c_, true);
}

void X11ToolkitKeyboard::update()
{
    const bool wanted = QGuiApplication::focusWindow() != nullptr;
    if (wanted == hearing_)
        return;
    hearing_ = wanted;
    hearKeyStateOn(c_, wanted);
}

} // namespace orvo
