#include "platform/x11/X11IdleTimeProvider.h"

#include "platform/Logging.h"
#include "platform/x11/X11Connection.h"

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
    connection_.reset();
}

bool X11IdleTimeProvider::connect()
{
    if (connection_ && !connection_->hasError())
        return true;
    disconnect();
    const QString name = displayName_ ? QString::fromLocal8Bit(*displayName_) : qEnvironmentVariable("DISPLAY");
    if (name.isEmpty()) {
        logOnce("no X display");
        return false;
    }
    auto connection = X11Connection::forDisplay(name);
    if (!connection) {
        logOnce("cannot connect to the X display");
        return false;
    }
    if (!connection->hasExtension(&xcb_screensaver_id)) {
        logOnce("the X server has no screensaver extension");
        return false;
    }
    connection_ = std::move(connection);
    return true;
}

std::optional<double> X11IdleTimeProvider::getSystemIdleTime()
{
    if (!connect())
        return std::nullopt;
    xcb_connection_t* c = connection_->xcb();
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_screensaver_query_info_reply_t, decltype(&std::free)> reply(
        xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, connection_->root()), &error), &std::free);
    std::free(error);
    // Waiting for the reply may have queued events of the connection's other users.
    connection_->postProcessEvents();
    if (!reply) {
        // A broken connection is made again on the next call.
        if (connection_->hasError())
            disconnect();
        logOnce("the X server did not answer the idle query");
        return std::nullopt;
    }
    return double(reply->ms_since_user_input) / 1000.0;
}

} // namespace orvo
