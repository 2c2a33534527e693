#include "platform/x11/X11ApplicationActions.h"

#include "platform/Logging.h"

#include <csignal>

namespace orvo {

X11ApplicationActions::X11ApplicationActions(EwmhReader& ewmh, const ProcessTable& table, Model model)
    : ewmh_(ewmh), table_(table), model_(std::move(model))
{
}

bool X11ApplicationActions::terminate(RunningApplication& app)
{
    const auto target = model_.target(app);
    if (!target)
        return false;
    if (target->windows.empty()) {
        if (target->onlyClaimed) {
            // Whoever made the window may have named any process of ours.
            qCInfo(log::workspace(), "not asking pid %d to quit with SIGTERM: only a window's _NET_WM_PID tied it to "
                                     "this application, and no window is left", int(target->pid));
            return false;
        }
        const auto outcome = signalProcess(target->pid, target->startTime, SIGTERM, table_);
        if (outcome != SignalOutcome::sent)
            qCInfo(log::workspace(), "could not ask pid %d to quit (outcome %d)", int(target->pid), int(outcome));
        return outcome == SignalOutcome::sent;
    }
    if (!model_.connected())
        return false;
    // The window manager closes as its close button would; without that, the window's own protocol.
    const bool managerCloses = ewmh_.supports(EwmhReader::NET_CLOSE_WINDOW);
    bool asked = false;
    for (const Window& w : target->windows) {
        if (managerCloses)
            asked = ewmh_.sendToRoot(w.id, EwmhReader::NET_CLOSE_WINDOW, XCB_CURRENT_TIME, EwmhReader::kSourcePager) || asked;
        else if (w.closeProtocol)
            asked = ewmh_.sendDeleteWindow(w.id) || asked;
    }
    xcb_flush(ewmh_.xcb());
    model_.requested();
    return asked;
}

bool X11ApplicationActions::forceTerminate(RunningApplication& app)
{
    const auto outcome = signalProcess(app.processIdentifier(), app.processStartTime(), SIGKILL, table_);
    return outcome == SignalOutcome::sent;
}

bool X11ApplicationActions::hide(RunningApplication& app)
{
    const auto target = model_.target(app);
    if (!target || target->windows.empty() || !model_.connected())
        return false;
    for (const Window& w : target->windows)
        ewmh_.sendToRoot(w.id, EwmhReader::WM_CHANGE_STATE, EwmhReader::kIconicState);
    xcb_flush(ewmh_.xcb());
    return true;
}

bool X11ApplicationActions::activate(RunningApplication& app)
{
    const auto target = model_.target(app);
    if (!target || target->windows.empty() || !model_.connected())
        return false;
    // The application's topmost window, preferring one the taskbar shows.
    const Window* best = nullptr;
    for (const Window& w : target->windows) {
        if (!w.stackPosition)
            continue;
        const bool higher = !best || *w.stackPosition > *best->stackPosition;
        if (!best || (w.taskbar && (!best->taskbar || higher)) || (!best->taskbar && higher))
            best = &w;
    }
    const xcb_window_t window = best ? best->id : target->windows.back().id;
    const xcb_window_t current = ewmh_.rootWord(EwmhReader::NET_ACTIVE_WINDOW).value_or(XCB_NONE);
    ewmh_.sendToRoot(window, EwmhReader::NET_ACTIVE_WINDOW, EwmhReader::kSourcePager, XCB_CURRENT_TIME, current);
    xcb_flush(ewmh_.xcb());
    model_.requested();
    return true;
}

} // namespace orvo
