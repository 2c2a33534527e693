#pragma once

#include <memory>

#include <xcb/xcb.h>

class QObject;

namespace orvo {

// What Qt's own X connection hears of the keyboard's state. Qt asks the server to tell it of every
// change of the modifiers and the layout group, and the server tells of a change wherever the
// keyboard is: Shift going down and up in any other program would wake Orvo twice. So the
// connection hears of the state only while one of Orvo's own windows has the keyboard, the only
// time Qt is given keys (a shortcut is recorded from them too; a click anywhere carries its own
// modifiers). Nothing is lost meanwhile: Qt reads the modifiers and the layout group of each key
// from the key event itself, so a modifier held or a layout chosen while another window had the
// keyboard is right from the first key. Keymap changes stay as Qt asked for them: they are rare.
// Main thread only.
class X11ToolkitKeyboard final {
public:
    // For Qt's connection when the application runs on xcb; nullptr elsewhere.
    static std::unique_ptr<X11ToolkitKeyboard> forApplication();
    explicit X11ToolkitKeyboard(xcb_connection_t* toolkit);
    // Hears of the state again, as Qt asked.
    ~X11ToolkitKeyboard();
    X11ToolkitKeyboard(const X11ToolkitKeyboard&) = delete;
    X11ToolkitKeyboard& operator=(const X11ToolkitKeyboard&) = delete;

    bool isHearing() const { return hearing_; }

private:
    void update();

    xcb_connection_t* c_;
    bool hearing_ = true;
    std::unique_ptr<QObject> context_;
};

// Sets what a connection with XKB events selected hears of the keyboard's state: with `hear`, the
// modifiers and the layout group, all its key events need (never the mouse buttons, which would wake
// it at every click in any window); without, nothing. Event types and keymap details stay as the
// connection chose them.
void hearKeyStateOn(xcb_connection_t* connection, bool hear);

} // namespace orvo
