#pragma once

#include "platform/IdleTimeProvider.h"

#include <QByteArray>
#include <optional>

struct xcb_connection_t;

namespace orvo {

// The X server's idle counter from its screensaver extension. Connects on first use and again
// after the connection broke; says once in the log when it cannot measure.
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

    std::optional<QByteArray> displayName_;
    xcb_connection_t* connection_ = nullptr;
    unsigned root_ = 0;
    bool loggedFailure_ = false;
};

} // namespace orvo
