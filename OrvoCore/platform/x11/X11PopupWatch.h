#pragma once

#include "platform/Signal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QWindow;

namespace orvo {

class X11Connection;

namespace x11panel {

// What the desktop's own pop-up menus answer to, for a window that stands in for one. A window
// manager's menu grabs the pointer; ours takes nothing from anyone and watches instead, on a
// connection of its own and only while started:
// - a button pressed anywhere outside the popup and every other window of this program (the root
//   window, a panel, another application): `pressedOutside`, with the server's time of the press
//   and whether it was on an application's window, which its window manager gives the focus (not
//   on the desktop, a panel or the window manager's own). The press goes on to what it was
//   pressed on; the wheel is no press.
// - with `keepOnTop`, a window mapped or raised over the popup: the popup is raised over it again
//   (a panel's tool tip, a notification), together with its own menus. A window that covers all of
//   it (a full-screen one, a screen locker), or one that keeps coming back over it, is no window to
//   fight: `covered` instead.
// Nothing off X11. Main thread only.
class PopupWatch final {
public:
    struct Handlers {
        std::function<void(std::uint32_t time, bool onApplication)> pressedOutside;
        std::function<void()> covered;
    };
    // Raised over the same window this many times while it stays mapped, the popup gives way to it.
    static constexpr int kMostRaisesOverOne = 3;

    PopupWatch(QWindow& popup, bool keepOnTop, Handlers handlers);
    ~PopupWatch();
    PopupWatch(const PopupWatch&) = delete;
    PopupWatch& operator=(const PopupWatch&) = delete;

    // Call as the popup is about to show (a press at once is seen); false when nothing can be
    // watched here.
    bool start();
    void stop();
    bool isWatching() const { return watching_; }

private:
    bool connect();
    void select(bool on);
    void onEvent(const void* event);
    void pressed(std::uint32_t time);
    // Whether the window (a client, or the frame its window manager put it in) is an
    // application's: managed (WM_STATE) and neither a dock nor the desktop.
    bool isApplicationWindow(std::uint32_t window);
    bool checkStacking();
    bool isOwn(std::uint32_t window) const;

    QWindow& popup_;
    bool keepOnTop_;
    Handlers handlers_;
    std::shared_ptr<X11Connection> connection_;
    std::uint8_t xinputOpcode_ = 0;
    Subscription events_;
    bool watching_ = false;
    bool restacked_ = false; // a stacking change waits to be looked at
    std::map<std::uint32_t, int> raisesOver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace x11panel
} // namespace orvo
