/*
 * Plays the window server for tests, answering from public fields that the test sets directly. The
 * activate, close, minimize and switch requests are logged before they are checked, so refused
 * ones show up in the logs too. An id exists when ownerOf() finds it in `list`, which the first
 * three of those requests rely on. With `windowManager` false, window and desktop queries answer
 * empty or 0 and requests answer false, while displays() and ownerOf() still read their fields.
 */
#pragma once

#include "platform/WindowServer.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace orvo::test {

// A scriptable window manager: the windows bottom to top, the active one, the desktops, and what
// was asked of it. A close request removes the window unless the test says it is refused.
class FakeWindowServer final : public WindowServer {
public:
    bool windowManager = true;
    std::vector<WorkspaceWindow> list;
    std::uint32_t active = 0;
    std::uint64_t spaces = 4;
    std::uint64_t current = 1;
    std::vector<ServerDisplay> screens{{QStringLiteral("screen"), QStringLiteral("Screen"), QRect(0, 0, 1920, 1080)}};
    // What a desktop switch request does: shows it (true) or is ignored.
    bool switchApplies = true;
    bool closeRemoves = true;
    // Runs once after the next windows() read, e.g. to let windows vanish mid-pass.
    std::function<void()> afterNextRead;

    std::vector<std::pair<std::uint32_t, pid_t>> closeRequests;
    std::vector<std::uint32_t> activations;
    std::vector<std::uint32_t> minimizations;
    std::vector<std::uint64_t> switchRequests;
    int windowReads = 0;

    static WorkspaceWindow window(std::uint32_t id, pid_t pid, QString title, std::uint64_t space = 1,
                                  QRect geometry = QRect(100, 100, 800, 600))
    {
        WorkspaceWindow w;
        w.id = id;
        w.pid = pid;
        w.title = std::move(title);
        w.space = space;
        w.geometry = geometry;
        return w;
    }

    bool hasWindowManager() override { return windowManager; }
    std::vector<WorkspaceWindow> windows() override
    {
        ++windowReads;
        if (!windowManager)
            return {};
        // Copied before the hook runs, so a window the hook erases is still in this answer
        // although ownerOf() already gives 0 for it.
        auto out = list;
        // The exchange empties the member first, so the hook can arm another one for the following
        // read. Without a window manager this point is not reached and the hook stays armed.
        if (auto hook = std::exchange(afterNextRead, nullptr))
            hook();
        return out;
    }
    std::uint32_t activeWindow() override { return windowManager ? active : 0; }
    std::uint64_t spaceCount() override { return windowManager ? spaces : 0; }
    std::uint64_t currentSpace() override { return windowManager ? current : 0; }
    std::vector<ServerDisplay> displays() override { return screens; }
    pid_t ownerOf(std::uint32_t id) override
    {
        for (const WorkspaceWindow& w : list)
            if (w.id == id)
                return w.pid;
        return 0;
    }
    bool activateWindow(std::uint32_t id) override
    {
        activations.push_back(id);
        if (!windowManager || ownerOf(id) == 0)
            return false;
        active = id;
        return true;
    }
    bool closeWindow(std::uint32_t id, pid_t expectedOwner) override
    {
        closeRequests.emplace_back(id, expectedOwner);
        // An expectedOwner of 0 or less skips the owner check. For a window of pid 42, both 0 and
        // 42 pass and 43 is refused.
        if (!windowManager || ownerOf(id) == 0 || (expectedOwner > 0 && ownerOf(id) != expectedOwner))
            return false;
        if (closeRemoves)
            std::erase_if(list, [&](const WorkspaceWindow& w) { return w.id == id; });
        return true;
    }
    bool minimizeWindow(std::uint32_t id) override
    {
        minimizations.push_back(id);
        return windowManager && ownerOf(id) != 0;
    }
    bool switchToSpace(std::uint64_t space) override
    {
        switchRequests.push_back(space);
        // Desktops count from 1: with the default of 4, 1 to 4 are accepted, 0 and 5 refused.
        if (!windowManager || space == 0 || space > spaces)
            return false;
        // The answer is true either way; only `current` tells whether the switch took effect.
        if (switchApplies)
            current = space;
        return true;
    }
};

} // namespace orvo::test
