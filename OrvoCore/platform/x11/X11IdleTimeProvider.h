#pragma once

#include "platform/IdleTimeProvider.h"

#include <QByteArray>
#include <xcb/screensaver.h>
#include <memory>
#include <optional>

namespace orvo {

class X11Connection;

// The X server's idle counter from its screensaver extension, asked over the program's X11
// connection. Takes it on first use and again after it broke; says once in the log when it
// cannot measure. Only the first question waits for the server: each answer after it is the
// reply to the question sent with the previous answer, carried forward by the time since it was
// sent, and the next question goes out unanswered. An input since then is seen one call late, so
// callers must be content with an idle time that may run up to one of their periods long (the
// engine's cadence is; nothing quits on it).
class X11IdleTimeProvider final : public IdleTimeProvider {
public:
    // The display to ask; the one in $DISPLAY when none is given.
    explicit X11IdleTimeProvider(std::optional<QByteArray> displayName = std::nullopt);
    ~X11IdleTimeProvider() override;
    X11IdleTimeProvider(const X11IdleTimeProvider&) = delete;
    X11IdleTimeProvider& operator=(const X11IdleTimeProvider&) = delete;

    std::optional<double> getSystemIdleTime() override;

private:
    bool connect();
    void disconnect();
    void logOnce(const char* why);

    // The idle time the server reported for a moment of the scheduler's clock.
    struct Reading {
        double idleSeconds = 0;
        double at = 0;
    };
    struct Question {
        xcb_screensaver_query_info_cookie_t cookie;
        double sentAt = 0;
    };
    // The reply to the question in flight, if the server has sent it; never waits.
    void collectAnswer();
    void ask();

    std::optional<QByteArray> displayName_;
    std::shared_ptr<X11Connection> connection_;
    std::optional<Question> inFlight_;
    std::optional<Reading> reading_;
    bool loggedFailure_ = false;
};

} // namespace orvo
