#pragma once

#include "platform/Signal.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace orvo {

// What one property read returned; empty (type XCB_NONE) when the property or window is missing.
struct X11Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    QByteArray data;

    bool exists() const { return type != XCB_NONE; }
    // The 32-bit items of a format-32 property; nothing for other formats.
    std::vector<std::uint32_t> words() const;
    std::optional<std::uint32_t> word() const;
    // A format-8 property up to its first NUL, as UTF-8 when its type is utf8, else as Latin-1.
    QString text(xcb_atom_t utf8) const;
};

// Orvo's own connection to the X server, shared by the window list, the idle time and key grabs,
// apart from the one Qt keeps for its windows. Atoms are interned once; property reads are capped
// so that no client makes us read more than we asked for; events are read on the main thread's
// event loop (a socket notifier) and handed to every subscriber.
class X11Connection : public std::enable_shared_from_this<X11Connection> {
public:
    // Modifier bits as X reports them (xcb_mod_mask_t).
    using Modifiers = std::uint16_t;

    // The connection to this display (empty: $DISPLAY) that the program already has, or a new one
    // when it has none or the one it had broke. nullptr when the display cannot be opened; failure
    // then says why.
    static std::shared_ptr<X11Connection> forDisplay(const QString& displayName = {}, QString* failure = nullptr);
    // The connection forDisplay() has for this display, broken or not; nullptr when it has none.
    // Never opens one: after a server's death another may have taken its display's name.
    static std::shared_ptr<X11Connection> existingForDisplay(const QString& displayName = {});
    // Always a connection of its own (tests: a second client).
    static std::shared_ptr<X11Connection> open(const QString& displayName, QString* failure = nullptr);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* xcb() const { return c_; }
    xcb_window_t root() const { return root_; }
    const xcb_screen_t& screen() const { return *screen_; }
    // As DISPLAY names it.
    const QString& displayName() const { return displayName_; }
    bool hasError() const;
    // Whether the server still answers here (one round trip).
    bool answers();
    bool hasExtension(xcb_extension_t* extension) const;

    // Interned once per connection; XCB_NONE when the server did not answer.
    xcb_atom_t atom(const char* name);
    // Interns many at once (one round trip), e.g. before reading windows in bulk.
    void internAtoms(const std::vector<const char*>& names);

    // Reads at most maxWords 32-bit units of the property.
    xcb_get_property_cookie_t askProperty(xcb_window_t window, xcb_atom_t atom, std::uint32_t maxWords);
    X11Property takeProperty(xcb_get_property_cookie_t cookie);
    X11Property property(xcb_window_t window, xcb_atom_t atom, std::uint32_t maxWords)
    {
        return takeProperty(askProperty(window, atom, maxWords));
    }

    // Adds these to the events this connection takes from the root window (the mask is the
    // connection's own, so users add to it rather than set it).
    void selectRootEvents(std::uint32_t mask);
    // Takes back events added for a while; only on a connection of one user's own (X11Connection::open),
    // since another user of a shared one may want them still.
    void deselectRootEvents(std::uint32_t mask);

    // Every event from the server, in order, on the main thread; then, once the queue is empty,
    // `settled` of each subscriber (which may make requests: it returns true when it did, and the
    // queue is read again).
    [[nodiscard]] Subscription subscribe(std::function<void(const xcb_generic_event_t&)> event,
                                         std::function<bool()> settled = {});
    // Reads what the server has sent; the event loop does this on its own. Ignored while it runs.
    void processPendingEvents();
    // Whether processPendingEvents() hands every event read so far to the subscribers before it
    // returns: on the main thread, when no delivery is under way.
    bool deliversAtOnce() const;
    // Reads on the next turn of the main loop: replies waited for may have pulled events into
    // xcb's queue, where the socket notifier no longer sees them.
    void postProcessEvents();
    // The server went away. Emitted once, on the main thread.
    Signal<> connectionLost;

    // Key grabs on the root window. The grab also takes the key with Caps Lock and Num Lock on,
    // so that a locked modifier does not disable a shortcut.
    enum class GrabResult {
        grabbed,
        taken,     // another client holds the key with one of these modifiers
        noSuchKey, // the keyboard has no key for this symbol
        failed,    // the connection is broken, or the server refused for another reason
    };
    class KeyGrab {
    public:
        ~KeyGrab(); // ungrabs
        KeyGrab(const KeyGrab&) = delete;
        KeyGrab& operator=(const KeyGrab&) = delete;
        xcb_keycode_t keycode() const { return keycode_; }
        Modifiers modifiers() const { return modifiers_; }

    private:
        friend class X11Connection;
        KeyGrab() = default;
        std::weak_ptr<X11Connection> connection_;
        xcb_keycode_t keycode_ = 0;
        Modifiers modifiers_ = 0;
        std::vector<Modifiers> variants_;
        Subscription subscription_;
    };
    struct GrabOutcome {
        GrabResult result = GrabResult::failed;
        std::unique_ptr<KeyGrab> grab; // set when grabbed; the key is released when it goes
    };
    // onPress runs on the main thread for each press of the key with exactly these modifiers
    // (Caps Lock and Num Lock aside).
    GrabOutcome grabKey(xcb_keycode_t keycode, Modifiers modifiers, std::function<void()> onPress);
    GrabOutcome grabKeysym(std::uint32_t keysym, Modifiers modifiers, std::function<void()> onPress);
    // The keys that produce this symbol (read through xkbcommon): those of the layout in use first,
    // then those of the keyboard's other layouts in their order; within a layout, keys that give it
    // on their first level first. Empty when no layout has it.
    std::vector<xcb_keycode_t> keycodesFor(std::uint32_t keysym);
    // The symbols of a key in the order keycodesFor() weighs them: those of the layout in use first,
    // then those of the keyboard's other layouts in their order; within a layout, by level. Empty for
    // a key the keyboard does not have.
    std::vector<std::uint32_t> keysymsOf(xcb_keycode_t keycode);
    // The keyboard's layout or keys changed (a new keymap, another layout group chosen): keys
    // resolve differently from now on. Emitted on the main thread, once per burst of changes.
    Signal<> keyboardChanged;
    // How many times the keymap was read from the server: what keyboard changes have cost.
    std::uint64_t keymapReads() const;
    // The modifier bit Num Lock sets (Mod2 on most keyboards); 0 when no key is Num Lock.
    Modifiers numLockMask();

    struct Impl;

private:
    X11Connection();
    bool connect(const QString& displayName, QString* failure);
    void startReading();
    void ungrab(xcb_keycode_t keycode, const std::vector<Modifiers>& variants);
    void keyboardEvent(const xcb_generic_event_t& event);
    // Handles what xcb already holds in its queue (the loop is about to sleep); reads nothing new.
    void processQueuedEvents();
    // `first`, taken from xcb's queue, goes before the rest; freed here.
    void processPendingEvents(xcb_generic_event_t* first);

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    const xcb_screen_t* screen_ = nullptr;
    QString displayName_;
    std::unique_ptr<Impl> d;
};

} // namespace orvo
