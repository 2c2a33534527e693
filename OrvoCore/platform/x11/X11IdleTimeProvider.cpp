/*
 * Estimates how long the user has been idle from the server's last reply plus the time since its
 * question was sent. Each call of getSystemIdleTime() makes sure of the connection, collects a
 * reply that has come, and sends the next question if none is in flight. It waits for the server
 * only when there is neither a reading nor a question. A broken connection drops both, so the next
 * call starts afresh.
 */
#include "platform/x11/X11IdleTimeProvider.h"

#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "platform/x11/X11Connection.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>

#include <memory>

namespace orvo {

X11IdleTimeProvider::X11IdleTimeProvider(std::optional<QByteArray> displayName) : displayName_(std::move(displayName)) {}

X11IdleTimeProvider::~X11IdleTimeProvider() { disconnect(); }

// The flag is not reset on reconnecting: one line is logged in the object's life, whichever reason
// comes first.
void X11IdleTimeProvider::logOnce(const char* why)
{
    if (loggedFailure_)
        return;
    loggedFailure_ = true;
    qCInfo(log::idleTime(), "system idle time is unknown: %s", why);
}

void X11IdleTimeProvider::disconnect()
{
    // A question of the old connection is never answered on a new one.
    inFlight_.reset();
    reading_.reset();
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
    // Stored only after the checks, so a connection kept here has the screensaver extension.
    connection_ = std::move(connection);
    return true;
}

void X11IdleTimeProvider::ask()
{
    xcb_connection_t* c = connection_->xcb();
    // The time of sending is kept because the reply may lie unread until the next call, and that
    // wait has to count as idle time.
    inFlight_ = Question{xcb_screensaver_query_info(c, connection_->root()), Scheduler::main().now()};
    xcb_flush(c);
}

void X11IdleTimeProvider::collectAnswer()
{
    if (!inFlight_)
        return;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(connection_->xcb(), inFlight_->cookie.sequence, &reply, &error))
        return; // not here yet (or the connection broke: the caller looks)
    const double sentAt = inFlight_->sentAt;
    inFlight_.reset();
    // A refused question gives an error and no reply. Both are the caller's to free, and free()
    // takes null.
    std::free(error);
    std::unique_ptr<xcb_screensaver_query_info_reply_t, decltype(&std::free)> answer(
        static_cast<xcb_screensaver_query_info_reply_t*>(reply), &std::free);
    if (answer)
        reading_ = Reading{double(answer->ms_since_user_input) / 1000.0, sentAt};
    else
        reading_.reset(); // refused: the next call asks and waits again
}

std::optional<double> X11IdleTimeProvider::getSystemIdleTime()
{
    if (!connect())
        return std::nullopt;
    // Comes before the next question, since inFlight_ has room for one only.
    collectAnswer();
    // Reading the socket may have queued events of the connection's other users.
    connection_->postProcessEvents();
    if (connection_->hasError()) {
        disconnect();
        logOnce("the X server did not answer the idle query");
        return std::nullopt;
    }
    if (!reading_ && !inFlight_) {
        // Nothing to carry forward yet: this once, wait for the server.
        xcb_connection_t* c = connection_->xcb();
        const double sentAt = Scheduler::main().now();
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_screensaver_query_info_reply_t, decltype(&std::free)> reply(
            xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, connection_->root()), &error), &std::free);
        std::free(error);
        connection_->postProcessEvents();
        if (!reply) {
            // A broken connection is made again on the next call.
            if (connection_->hasError())
                disconnect();
            logOnce("the X server did not answer the idle query");
            return std::nullopt;
        }
        reading_ = Reading{double(reply->ms_since_user_input) / 1000.0, sentAt};
    }
    // A question still unanswered is left in flight, and the older reading is carried further
    // meanwhile.
    if (!inFlight_) {
        ask();
        if (connection_->hasError()) {
            disconnect();
            logOnce("the X server did not answer the idle query");
            return std::nullopt;
        }
    }
    if (!reading_)
        return std::nullopt; // refused last time; asked again
    // A reading of 12 s taken at 100 gives 17 s at 105, even if a key was pressed at 103. The
    // question sent at 105 brings back 2 s, so the call at 110 gives 7 s. The maximum keeps a
    // clock that went back from shortening the reading.
    return reading_->idleSeconds + std::max(0.0, Scheduler::main().now() - reading_->at);
}

} // namespace orvo
