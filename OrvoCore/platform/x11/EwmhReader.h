#pragma once

#include "platform/ApplicationIdentity.h"
#include "platform/WorkspaceWindow.h"
#include "platform/x11/X11Connection.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The window manager's and its clients' EWMH and ICCCM properties, read over the program's X
// connection. A batch of windows is one burst of requests whose replies are read together, so it
// costs one round trip however many windows there are. Property reads are capped: no client makes
// us read more than a list or a title may hold.
class EwmhReader {
public:
    static constexpr std::uint32_t kMaxListWords = 65536;
    static constexpr std::uint32_t kMaxTextWords = 4096;
    // _NET_WM_DESKTOP of a window shown on every desktop.
    static constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
    // EWMH source indication: a pager or taskbar, which window managers obey without
    // focus-stealing checks.
    static constexpr std::uint32_t kSourcePager = 2;
    static constexpr std::uint32_t kIconicState = 3;

    enum Atom {
        NET_CLIENT_LIST,
        NET_CLIENT_LIST_STACKING,
        NET_ACTIVE_WINDOW,
        NET_WM_PID,
        NET_WM_NAME,
        UTF8_STRING,
        NET_WM_WINDOW_TYPE,
        // The window types from here to the last are the ones a window's type is told by.
        NET_WM_WINDOW_TYPE_NORMAL,
        NET_WM_WINDOW_TYPE_DIALOG,
        NET_WM_WINDOW_TYPE_UTILITY,
        NET_WM_WINDOW_TYPE_TOOLBAR,
        NET_WM_WINDOW_TYPE_MENU,
        NET_WM_WINDOW_TYPE_SPLASH,
        NET_WM_WINDOW_TYPE_DOCK,
        NET_WM_WINDOW_TYPE_DESKTOP,
        NET_WM_WINDOW_TYPE_NOTIFICATION,
        NET_WM_STATE,
        NET_WM_STATE_HIDDEN,
        NET_WM_STATE_SKIP_TASKBAR,
        NET_WM_STATE_FULLSCREEN,
        NET_WM_STATE_STICKY,
        GTK_APPLICATION_ID,
        GTK_WINDOW_OBJECT_PATH,
        WM_PROTOCOLS,
        WM_DELETE_WINDOW,
        WM_CHANGE_STATE,
        NET_CLOSE_WINDOW,
        NET_SUPPORTED,
        NET_SUPPORTING_WM_CHECK,
        NET_WM_DESKTOP,
        NET_CURRENT_DESKTOP,
        NET_NUMBER_OF_DESKTOPS,
        NET_WM_ICON,
        NET_DESKTOP_NAMES,
        AtomCount
    };

    // What a window's properties say, as read in one batch.
    struct Window {
        enum class Type {
            untyped, // no type we know of
            normal,
            dialog,
            other, // utility, toolbar, menu, splash or notification
            dock,
            desktop,
        };
        xcb_window_t id = XCB_NONE;
        // The pid of the window's connection, from the kernel through XRes; unset without XRes or
        // for a client of another machine.
        std::optional<pid_t> connectionPid;
        // _NET_WM_PID: whatever the client wrote, in the range of a pid.
        std::optional<pid_t> claimedPid;
        QString clientMachine; // WM_CLIENT_MACHINE
        WindowHints hints;
        // _NET_WM_NAME, else WM_NAME; as the client wrote it.
        QString title;
        QString gtkObjectPath; // _GTK_WINDOW_OBJECT_PATH
        Type type = Type::untyped;
        bool transient = false; // WM_TRANSIENT_FOR names a window
        bool hidden = false;
        bool skipTaskbar = false;
        bool fullScreen = false;
        bool sticky = false;
        bool closeProtocol = false; // takes WM_DELETE_WINDOW
        // _NET_WM_DESKTOP + 1; 0 when not known or on every desktop (then onAllDesktops).
        std::uint64_t space = 0;
        bool onAllDesktops = false;
        // Frame in root coordinates; unset when the window was gone before it could be read (with
        // watch: before it could be watched).
        std::optional<QRect> geometry;

        // What the desktop's lists show of it; the owner is the caller's to decide (pid stays 0).
        WorkspaceWindow described() const;
    };
    // Control characters shown as blanks, so that a title stays one line.
    static QString oneLineTitle(QString title);

    explicit EwmhReader(std::shared_ptr<X11Connection> connection);

    X11Connection& connection() const { return *conn_; }
    xcb_connection_t* xcb() const { return c_; }
    xcb_window_t root() const { return root_; }
    xcb_atom_t atom(Atom a) const { return atoms_[a]; }
    // The server tells the pid of a client's connection (XRes 1.2).
    bool hasClientPids() const { return hasXRes_; }

    // Reads these windows. With watch, their property and structure changes are selected first,
    // so that no change after the read goes unseen. ownerKnown: windows whose connection's pid the
    // caller has already (it never changes); theirs is not asked again and stays unset.
    std::vector<Window> readWindows(const std::vector<xcb_window_t>& ids, bool watch,
                                    const std::function<bool(xcb_window_t)>& ownerKnown = {});
    // Whether a change of this property of a window changes what readWindows() reads of it.
    bool isReadProperty(xcb_atom_t property) const;
    // The managed windows, bottom to top (_NET_CLIENT_LIST_STACKING, else _NET_CLIENT_LIST),
    // without repeats.
    std::vector<xcb_window_t> clientList();
    // The window's own picture (_NET_WM_ICON) at `pixels` a side: the smallest of its sizes that is
    // at least that big, else the biggest, scaled. Nothing when it has none or it is malformed.
    std::optional<QImage> icon(xcb_window_t window, int pixels);
    // The root window's one-word property (_NET_ACTIVE_WINDOW, _NET_CURRENT_DESKTOP, ...).
    std::optional<std::uint32_t> rootWord(Atom a);
    // _NET_DESKTOP_NAMES: the desktops' names in desktop order, as the window manager (or a pager)
    // published them; empty when none are. A name may be empty; there may be fewer or more names
    // than desktops.
    std::vector<QString> desktopNames();
    // Whether _NET_SUPPORTED names it.
    bool supports(Atom a);
    // The window _NET_SUPPORTING_WM_CHECK names when that window names itself; unset when no
    // window manager is there (or a stale check names a window that is gone). named: the window
    // the root names, whether or not it names itself (XCB_NONE: none); with watch its changes and
    // its end are selected before it is read.
    std::optional<xcb_window_t> windowManagerCheck(bool watch = false, xcb_window_t* named = nullptr);
    // The pid of the client that owns a window, read now: its connection's through XRes, else a
    // _NET_WM_PID (which the caller must judge). 0: not known.
    std::optional<pid_t> connectionPidOf(xcb_window_t window);
    // The same for several windows, asked together: one wait for the server, in the windows' order.
    std::vector<std::optional<pid_t>> connectionPidsOf(const std::vector<xcb_window_t>& windows);
    std::optional<pid_t> claimedPidOf(xcb_window_t window);

    // A client message to the window manager about a window; with wait, the server's answer is
    // read, so a failure is reported.
    bool sendToRoot(xcb_window_t window, Atom type, std::uint32_t d0, std::uint32_t d1 = 0, std::uint32_t d2 = 0,
                    bool wait = false);
    // The ICCCM close request, sent to the window itself.
    bool sendDeleteWindow(xcb_window_t window, bool wait = false);

private:
    std::shared_ptr<X11Connection> conn_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t atoms_[AtomCount] = {};
    bool hasXRes_ = false;
};

} // namespace orvo
