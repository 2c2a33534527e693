#pragma once

#include <QAbstractNativeEventFilter>
#include <QColor>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QWindow;

namespace orvo::x11panel {

// Our floating windows (the popover, its panel and menus) as an X11 desktop should treat them.
// Each does nothing off X11 (Wayland, the offscreen platform of tests).

// Asks taskbars and pagers to leave the window out (_NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER).
// Call it before each show: the window manager drops the state when the window is hidden, and Qt
// keeps a state it finds on the window when it maps it.
void skipTaskbarAndPager(QWindow& window);

// Puts the window on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF and _NET_WM_STATE_STICKY), out of
// taskbars and pagers: a window shown across a desktop switch. Call it before the show.
void showOnEveryDesktop(QWindow& window);

// Whether a compositing manager runs on the display's default screen (_NET_WM_CM_S<n> has an
// owner). Without one, see-through pixels of a window show as black, so rounded corners must be cut
// out with a shape instead. True off X11.
bool isCompositing();

// The X display's tray (the owner of _NET_SYSTEM_TRAY_S<n>); 0 without one or off X11.
std::uint32_t systemTrayWindow();
// The colour the tray asks its icons to be drawn in (the normal one of _NET_SYSTEM_TRAY_COLORS),
// when it publishes one.
std::optional<QColor> systemTrayForeground(std::uint32_t tray);
// Whether the tray offers its icons a visual with an alpha channel (_NET_SYSTEM_TRAY_VISUAL names
// a 32-bit one): an icon embedded in a window of that visual is drawn over the panel as it is.
bool systemTrayOffersAlpha(std::uint32_t tray);
// Asks the display to tell Qt's connection of the window's property changes (another client's
// window: the events reach native event filters only).
void watchProperties(std::uint32_t window);
// Whether an xcb event (as native event filters get it) is a change of that property of that window.
bool isPropertyChange(const void* xcbEvent, std::uint32_t window, const char* property);

// Asks the window manager to give the window the keyboard focus, as a user asks to see it: once
// the window is mapped (a request for a window not mapped yet is dropped), with the server's time
// of now (a window manager that prevents focus stealing refuses the time of the last event a long
// idle program saw, older than what the user did since), and once more when the next event of the
// window finds the focus still elsewhere (a window manager still taking the window in drops its
// first request). Call it after show(). A window that bypasses the window manager sets the focus
// itself, at once and stamped with the server's time of now. Off X11, or without a window manager
// that takes such requests, it is Qt's own requestActivate().
void requestActivation(QWindow& window);

// The window that has the keyboard focus now, as the server tells it; 0 when none has it (or it
// follows the pointer), or off X11.
std::uint32_t focusedWindow();

// The display's top-level windows now (the root's children), sorted: what a later call of
// applicationWindowOpenedSince() compares with. Empty off X11.
std::vector<std::uint32_t> topLevelWindows();
// Whether a window has come since `earlier` was read that the user has just opened: an
// application's window or dialog that its window manager shows (it has the keyboard, or is about
// to be given it), or a window that has the keyboard. Docks, desktops, notifications and windows
// past the window manager are none. False off X11.
bool applicationWindowOpenedSince(const std::vector<std::uint32_t>& earlier);
// Gives the keyboard focus back to `to`, the window that had it before `from` (a window that
// bypasses the window manager) took it: only while `from` still has it, since a focus that went
// elsewhere (a click on another window) stays there. Call it before `from` is hidden: the focus of
// a window that goes falls to the root, where a manager that never knew of `from` may leave it.
// Nothing off X11 or for 0. `time`: the server time of what closed `from` (a press elsewhere),
// so that a focus the window manager gave the pressed window meanwhile stays there; 0: now.
void handBackFocus(const QWindow& from, std::uint32_t to, std::uint32_t time = 0);

// Tells when the X server gives the keyboard focus to the window. Qt keeps a window that was
// hidden while it had the focus active until 0.4 s after the server's FocusOut and then calls it
// inactive, even when it was shown and asked for the focus again meanwhile and the server's FocusIn
// for that is still on its way: only that FocusIn says the focus came to the window as it is shown
// now. Watches nothing off X11.
class FocusInWatch final : public QAbstractNativeEventFilter {
public:
    FocusInWatch(QWindow& window, std::function<void()> focusIn);
    ~FocusInWatch() override;
    FocusInWatch(const FocusInWatch&) = delete;
    FocusInWatch& operator=(const FocusInWatch&) = delete;

    bool isWatching() const { return window_ != 0; }
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::uint32_t window_ = 0;
    std::function<void()> focusIn_;
};

} // namespace orvo::x11panel
