/*
 * Holds one system-wide key through a GlobalKeyGrab and passes its presses to a handler on the
 * main scheduler. registerKey() first lets go of the earlier key, then asks for the new one and
 * logs the outcome; unregister() and the destructor let go again. A press travels through two
 * lambdas, the grab's callback and the work it posts, and alive_ tells the second whether the
 * object still exists.
 */
#include "switcher/GlobalHotKey.h"

#include "platform/Scheduler.h"
#include "switcher/ShortcutKeys.h"
#include "switcher/SwitcherLog.h"

namespace orvo {

GlobalHotKey::GlobalHotKey(std::uint32_t id, std::unique_ptr<GlobalKeyGrab> grab) : id_(id), grab_(std::move(grab)) {}

GlobalHotKey::~GlobalHotKey()
{
    *alive_ = false;
    unregister();
}

GlobalKeyGrab::Result GlobalHotKey::registerKey(std::uint16_t keyCode, std::uint64_t eventFlags, std::function<void()> handler)
{
    unregister();
    if (!grab_) {
        qCWarning(log::hotKeys(), "❌ [GlobalHotKey] Global handler unavailable for ID %u", id_);
        return GlobalKeyGrab::Result::unavailable;
    }
    // The lambdas carry the id and a weak reference to the flag instead of `this`, so work still
    // queued after the destructor neither touches the object nor calls the handler.
    const std::uint32_t id = id_;
    std::weak_ptr<bool> alive = alive_;
    const auto result = grab_->grab(keyCode, eventFlags, [id, alive, handler = std::move(handler)] {
        // Never from inside the event callback: the handler may show or hide windows.
        Scheduler::main().post([id, alive, handler] {
            const auto live = alive.lock();
            if (!live || !*live)
                return;
            qCInfo(log::hotKeys(), "🚀 [GlobalHotKey] Action dispatched for ID %u", id);
            if (handler)
                handler();
        });
    });
    const bool repeated = lastResult_ == result;
    lastResult_ = result;
    // A retry that fails as the last one did gets a debug line only: taken after taken stays
    // quiet, unavailable after taken warns. registered_ is already false from unregister() above.
    if (repeated && result != GlobalKeyGrab::Result::grabbed) {
        qCDebug(log::hotKeys(), "[GlobalHotKey] ID %u still not registered", id_);
        return result;
    }
    switch (result) {
    case GlobalKeyGrab::Result::grabbed:
        registered_ = true;
        qCInfo(log::hotKeys(), "✅ [GlobalHotKey] Registered ID %u: %s (KeyCode=%u)", id_,
               qUtf8Printable(shortcutkeys::displayText(keyCode, eventFlags)), unsigned(keyCode));
        break;
    case GlobalKeyGrab::Result::taken:
        qCWarning(log::hotKeys(), "❌ [GlobalHotKey] Failed to register ID %u, Status: taken by another application (%s)", id_,
                  qUtf8Printable(shortcutkeys::displayText(keyCode, eventFlags)));
        break;
    case GlobalKeyGrab::Result::unavailable:
        qCWarning(log::hotKeys(), "❌ [GlobalHotKey] Failed to register ID %u, Status: no such key on this keyboard layout or no X11 display (%s)",
                  id_, qUtf8Printable(shortcutkeys::displayText(keyCode, eventFlags)));
        break;
    }
    return result;
}

void GlobalHotKey::unregister()
{
    if (grab_)
        grab_->release();
    registered_ = false;
}

} // namespace orvo
