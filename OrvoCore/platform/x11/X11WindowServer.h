#pragma once

#include "platform/WindowServer.h"
#include "platform/x11/X11Connection.h"

#include <QString>

#include <memory>

namespace orvo {

// The window manager's windows and desktops over EWMH, on the program's shared X connection. A
// window list reads the windows that are new or changed since the last one (their events say
// which) in one batch of requests whose replies are read together, so its cost is the list's round
// trip and one more, however many windows there are.
class X11WindowServer final : public WindowServer {
public:
    // nullptr when the display cannot be opened; failure then says why.
    static std::unique_ptr<X11WindowServer> open(std::shared_ptr<X11Connection> connection = {},
                                                 QString* failure = nullptr);
    ~X11WindowServer() override;

    bool hasWindowManager() override;
    std::vector<WorkspaceWindow> windows() override;
    std::uint32_t activeWindow() override;
    std::uint64_t spaceCount() override;
    std::uint64_t currentSpace() override;
    std::vector<ServerDisplay> displays() override;
    pid_t ownerOf(std::uint32_t window) override;
    bool activateWindow(std::uint32_t window) override;
    bool closeWindow(std::uint32_t window, pid_t expectedOwner) override;
    bool minimizeWindow(std::uint32_t window) override;
    bool switchToSpace(std::uint64_t space) override;

    struct Impl;

private:
    X11WindowServer();
    std::unique_ptr<Impl> d;
};

} // namespace orvo
