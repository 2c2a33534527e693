#pragma once

#include <QByteArray>

#include <optional>

struct xcb_connection_t;

namespace orvo {

// How long the user has not touched keyboard or pointer. Read on the main thread.
class IdleTimeProvider {
public:
    virtual ~IdleTimeProvider() = default;
    // Seconds since the last user input; nothing when it cannot be measured (no display).
    virtual std::optional<double> getSystemIdleTime() = 0;
};

// The X server's idle counter from its screensaver extension. Connects on first use and again
// after the connection broke; says once in the log when it cannot measure.
class DefaultIdleTimeProvider final : public IdleTimeProvider {
public:
    // The display to ask; the one in $DISPLAY when none is given.
    explicit DefaultIdleTimeProvider(std::optional<QByteArray> displayName = std::nullopt);
    ~DefaultIdleTimeProvider() override;
    DefaultIdleTimeProvider(const DefaultIdleTimeProvider&) = delete;
    DefaultIdleTimeProvider& operator=(const DefaultIdleTimeProvider&) = delete;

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
