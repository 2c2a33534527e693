#pragma once

#include "platform/IdleTimeProvider.h"

#include <QByteArray>
#include <memory>
#include <optional>

namespace orvo {

class X11Connection;

// The X server's idle counter from its screensaver extension, asked over the program's X11
// connection. Takes it on first use and again after it broke; says once in the log when it
// cannot measure.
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
    std::shared_ptr<X11Connection> connection_;
    bool loggedFailure_ = false;
};

} // namespace orvo
