#include "platform/x11/X11IdleTimeProvider.h"

#include "platform/Logging.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace orvo {

X11IdleTimeProvider::X11IdleTimeProvider(std::optional<QByteArray> displayName) : displayName_(std::move(displayName)) {}

X11IdleTimeProvider::~X11IdleTimeProvider() { disconnect(); }

void X11IdleTimeProvider::logOnce(const char* why)
{
    if (loggedFailure_)
        return;
    loggedFailure_ = true;
    qCInfo(log::idleTime(), "system idle time is unknown: %s", why);
}

void X11IdleTimeProvider::disconnect()
{
    if (connection_)
        xcb_disconnect(connection_);
    connection_ = nullptr;
    root_ = 0;
}

bool X11IdleTimeProvider::connect()
{
    if (connection_ && !xcb_connection_has_error(connection_))
        return true;
    disconnect();
    const char* name = displayName_ ? displayName_->constData() : std::getenv("DISPLAY");
    if (!name || !*name) {
        logOnce("no X display");
        return false;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        logOnce("cannot connect to the X display");
        return false;
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_screensaver_id);
    if (!extension || !extension->present) {
        xcb_disconnect(c);
        logOnce("the X server has no screensaver extension");
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        logOnce("the X display has no such screen");
        return false;
    }
    connection_ = c;
    root_ = it.data->root;
    return true;
}

std::optional<double> X11IdleTimeProvider::getSystemIdleTime()
{
    if (!connect())
        return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_screensaver_query_info_reply_t, decltype(&std::free)> reply(
        xcb_screensaver_query_info_reply(connection_, xcb_screensaver_query_info(connection_, root_), &error), &std::free);
    std::free(error);
    if (!reply) {
        // A broken connection is made again on the next call.
        if (xcb_connection_has_error(connection_))
            disconnect();
        logOnce("the X server did not answer the idle query");
        return std::nullopt;
    }
    return double(reply->ms_since_user_input) / 1000.0;
}

} // namespace orvo
