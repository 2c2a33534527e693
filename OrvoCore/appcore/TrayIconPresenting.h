#pragma once

namespace orvo {

// The menu-bar tray icon and its popover, as the start-up sequence and the application-wide
// observers drive them. The default does nothing: Orvo runs without a tray icon until one is
// handed in.
class TrayIconPresenting {
public:
    virtual ~TrayIconPresenting() = default;
    // Creates the tray icon and the popover that holds the menu-bar interface.
    virtual void setupMenuBar() {}
    // Opens the popover under the tray icon when it is closed, closes it when it is open.
    virtual void togglePopover() {}
    // The start-up's own open of the popover, which leaves the keyboard to a window the user opened
    // since Orvo started.
    virtual void openPopoverAtStartup() { togglePopover(); }
    // An in-process request: shows the popover if it is not shown.
    virtual void showPopover() {}
    virtual bool isPopoverShown() const { return false; }
    virtual void closePopover() {}
    // Redraws the icon for the active scene.
    virtual void updateMenuBarIcon() {}
    // The "up here" hint bubble under the tray icon.
    virtual void showMenuBarHint() {}
};

} // namespace orvo
