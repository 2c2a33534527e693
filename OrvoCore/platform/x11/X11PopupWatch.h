#pragma once

#include "platform/Signal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QRect;
class QWindow;

namespace orvo {

class X11Connection;

namespace x11panel {

// What the desktop's own pop-up menus answer to, for a window that stands in for one. A window
// manager's menu grabs the pointer; ours takes nothing from anyone and watches instead, on a
// connection of its own and only while started:
// - a button pressed anywhere outside the popup and every other window of this program (the root
//   window, a panel, another application): `pressedOutside`, with the server's time of the press.
//   The press goes on to what it was pressed on; the wheel is no press.
// - with `keepOnTop`, a window mapped or raised over the popup: the popup is raised over it again
//   (a panel's tool tip, a notification), together with its own menus. A window that covers all of
//   it (a full-screen one, a screen locker), or one that keeps coming back over it, is no window to
//   fight: `covered` instead. So is an application's window that goes full screen over the popup's
//   place while it is open, wherever its window manager stacks it: some put full-screen windows
//   below windows past the manager, where the popup would stay in front with the keyboard.
// Nothing off X11. Main thread only.
class PopupWatch final {
public:
    struct Handlers {
        std::function<void(std::uint32_t time)> pressedOutside;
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
    // The application's window in a top-level window (the frame its window manager put it in, or
    // itself): the one with WM_STATE; XCB_NONE when there is none.
    std::uint32_t clientOf(std::uint32_t topLevel);
    // Whether one of the top-level windows changed since the last look has gone full screen over
    // the popup's place.
    bool wentFullScreenOver(const QRect& popupRect);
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
    // Top-level windows mapped or reconfigured since the last look.
    std::vector<std::uint32_t> changed_;
    // Applications' windows over the popup's place, by their top-level windows, whose state is
    // followed: a window manager may resize a window for full screen before it says so.
    std::map<std::uint32_t, std::uint32_t> followedStates_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace x11panel
} // namespace orvo
