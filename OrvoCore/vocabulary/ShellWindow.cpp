/*
 * Searches the window table for an exact, case-sensitive id, or lists its windows in table order,
 * so new rows need no change here.
 */
#include "vocabulary/ShellWindow.h"

namespace orvo {

std::optional<ShellWindow> shellWindowNamed(QStringView id)
{
    for (const auto& row : kShellWindows)
        if (id == QLatin1String(row.id))
            return row.window;
    return std::nullopt;
}

std::vector<ShellWindow> allShellWindows()
{
    std::vector<ShellWindow> windows;
    for (const auto& row : kShellWindows)
        windows.push_back(row.window);
    return windows;
}

} // namespace orvo
