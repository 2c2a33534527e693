#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace orvo {

// Where a window's entry stands in the popover's footer menu and the tray icon's menu.
enum class WindowEntryShown {
    never,
    always,
    // While the privileged helper is installed.
    withHelper,
    // In the footer menu alone, while Alt is held with the popover open; such entries come first,
    // set apart from the others by a divider.
    whileAltHeld,
};

// Every window the shell opens on a request, each declared once, in the order of their entries in
// the menus. A row is one of
//   HOSTED(id, show, "Request", "Entry title", "entry.icon", shown)
//       a window of its own folder: the interface module opens it by calling `void show()` of its
//       host, declared in a header that the folder's orvo_add_interface_module names under HOST;
//   SHELL(id, "Request", "Entry title", "entry.icon", shown)
//       one the shell opens its own way (ShellWindows::show in app/OrvoApp.cpp): a tab of another
//       window, or one whose answers the start-up sequence waits for.
// Each row makes `ShellWindow::id`; the request ("Request": an in-process notification without an
// object, posted on the default center, which the application delegate answers by opening the
// window); the window's entry in the footer and tray menus (a string-table key, a symbol; none when
// `never`); and, for a hosted window, the interface module's call of its host.
#define ORVO_SHELL_WINDOWS(HOSTED, SHELL)                                                                              \
    SHELL(onboarding, "ShowOnboardingWindow", "Show Onboarding", "sparkles", WindowEntryShown::whileAltHeld)           \
    SHELL(about, "ShowAboutWindow", "About", "info.circle", WindowEntryShown::always)                                 \
    HOSTED(maintenance, showMaintenanceWindow, "ShowMaintenanceWindow", "System Cleanup", "wrench.and.screwdriver",      \
           WindowEntryShown::withHelper)                                                                              \
    SHELL(settings, "ShowSettingsWindow", "", "", WindowEntryShown::never)                                            \
    SHELL(activityHistoryNotClosed, "ShowActivityHistoryNotClosed", "", "", WindowEntryShown::never)

#define ORVO_SHELL_WINDOW_ID_OF_HOSTED(id, show, ...) id,
#define ORVO_SHELL_WINDOW_ID_OF_SHELL(id, ...) id,
enum class ShellWindow { ORVO_SHELL_WINDOWS(ORVO_SHELL_WINDOW_ID_OF_HOSTED, ORVO_SHELL_WINDOW_ID_OF_SHELL) };
#undef ORVO_SHELL_WINDOW_ID_OF_HOSTED
#undef ORVO_SHELL_WINDOW_ID_OF_SHELL

// One row of the table as a value.
struct ShellWindowDeclaration {
    ShellWindow window;
    // Its name in the views and the log ("maintenance").
    const char* id;
    const char* request;
    const char* entryTitle;
    const char* entryIcon;
    WindowEntryShown entryShown;
    // Opened by its own host in the interface module.
    bool hosted;
};

#define ORVO_SHELL_WINDOW_ROW_OF_HOSTED(id, show, request, title, icon, shown) {ShellWindow::id, #id, request, title, icon, shown, true},
#define ORVO_SHELL_WINDOW_ROW_OF_SHELL(id, request, title, icon, shown) {ShellWindow::id, #id, request, title, icon, shown, false},
inline constexpr ShellWindowDeclaration kShellWindows[] = {
    ORVO_SHELL_WINDOWS(ORVO_SHELL_WINDOW_ROW_OF_HOSTED, ORVO_SHELL_WINDOW_ROW_OF_SHELL)};
#undef ORVO_SHELL_WINDOW_ROW_OF_HOSTED
#undef ORVO_SHELL_WINDOW_ROW_OF_SHELL

// The rows are in the order of the enumeration.
constexpr const ShellWindowDeclaration& declaration(ShellWindow window) { return kShellWindows[int(window)]; }

// The notification that asks for the window.
inline QString windowRequest(ShellWindow window) { return QString::fromLatin1(declaration(window).request); }

// The window of an id as the views name it ("maintenance"); none for any other text.
std::optional<ShellWindow> shellWindowNamed(QStringView id);

// Every window of the table.
std::vector<ShellWindow> allShellWindows();

} // namespace orvo
