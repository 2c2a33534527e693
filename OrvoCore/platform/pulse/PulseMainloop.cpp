/*
 * Lets libpulse run on the application's Qt event loop by filling in its main loop table.
 * Descriptors become socket notifiers, while deadlines and deferred work go through the main
 * Scheduler. libpulse holds raw pointers to Event objects that the loop owns; queued work holds
 * weak ones, so it quietly does nothing once an event is gone. Callbacks go through dispatch,
 * whose depth count delays the destruction of events freed while a callback runs.
 */
#include "platform/pulse/PulseMainloop.h"

#include "platform/Scheduler.h"

#include <QSocketNotifier>

#include <pulse/timeval.h>

#include <algorithm>

namespace orvo {

// One struct serves the three libpulse event types; the opaque pointers given to libpulse are
// really Event pointers. The kind decides which group of fields is in use.
struct PulseMainloop::Event : std::enable_shared_from_this<Event> {
    enum class Kind { io, time, defer };

    Event(Kind k, PulseMainloop* l, void* data) : kind(k), loop(l), userdata(data) {}

    Kind kind;
    PulseMainloop* loop;
    void* userdata;
    // Set when the event is freed or the loop ends. The object can live on a little longer, so
    // callbacks check this before calling into libpulse.
    bool dead = false;

    int fd = -1;
    pa_io_event_cb_t ioCallback = nullptr;
    pa_io_event_destroy_cb_t ioDestroy = nullptr;
    // A QSocketNotifier watches one direction only, so a descriptor needs two.
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;

    pa_time_event_cb_t timeCallback = nullptr;
    pa_time_event_destroy_cb_t timeDestroy = nullptr;
    // Kept here because the callback is handed a pointer to it.
    timeval deadline{};
    ScheduledWork timer;

    pa_defer_event_cb_t deferCallback = nullptr;
    pa_defer_event_destroy_cb_t deferDestroy = nullptr;
    bool enabled = true;
    // True while a turn is queued, so an event has at most one in the Scheduler.
    bool posted = false;
};

using Event = PulseMainloop::Event;

// Static functions with the signatures of pa_mainloop_api, grouped so that they can reach
// PulseMainloop's private members.
struct PulseMainloopAccess {
    static PulseMainloop& loopOf(pa_mainloop_api* api) { return *static_cast<PulseMainloop*>(api->userdata); }
    static Event* of(void* e) { return static_cast<Event*>(e); }

    static std::shared_ptr<Event> make(PulseMainloop& loop, Event::Kind kind, void* userdata)
    {
        auto event = std::make_shared<Event>(kind, &loop, userdata);
        // This reference keeps the event alive for as long as libpulse holds its raw pointer, that
        // is, until the matching free call.
        loop.live_.push_back(event);
        return event;
    }

    // ---- descriptors ----

    static void ioActivated(const std::weak_ptr<Event>& weak, pa_io_event_flags_t flag)
    {
        // The locked pointer also keeps the event in existence if its own callback frees it.
        const auto event = weak.lock();
        if (!event || event->dead)
            return;
        // A hang-up wakes the read side; libpulse then reads the end of the stream and fails the connection.
        event->loop->dispatch([&] {
            event->ioCallback(event->loop->api(), reinterpret_cast<pa_io_event*>(event.get()), event->fd, flag, event->userdata);
        });
    }

    static pa_io_event* ioNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t flags, pa_io_event_cb_t cb, void* userdata)
    {
        auto event = make(loopOf(api), Event::Kind::io, userdata);
        event->fd = fd;
        event->ioCallback = cb;
        event->readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        event->writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        // The event owns the notifiers and they own these lambdas; a shared pointer in there would
        // be a cycle that never frees.
        const std::weak_ptr<Event> weak = event;
        QObject::connect(event->readNotifier.get(), &QSocketNotifier::activated, event->readNotifier.get(),
                         [weak] { ioActivated(weak, PA_IO_EVENT_INPUT); });
        QObject::connect(event->writeNotifier.get(), &QSocketNotifier::activated, event->writeNotifier.get(),
                         [weak] { ioActivated(weak, PA_IO_EVENT_OUTPUT); });
        // New notifiers start out enabled, so this switches off the directions libpulse did not
        // ask for.
        ioEnable(reinterpret_cast<pa_io_event*>(event.get()), flags);
        return reinterpret_cast<pa_io_event*>(event.get());
    }

    static void ioEnable(pa_io_event* e, pa_io_event_flags_t flags)
    {
        Event* event = of(e);
        if (event->dead)
            return;
        event->readNotifier->setEnabled((flags & PA_IO_EVENT_INPUT) != 0);
        event->writeNotifier->setEnabled((flags & PA_IO_EVENT_OUTPUT) != 0);
    }

    static void ioFree(pa_io_event* e)
    {
        Event* event = of(e);
        // Silenced at once, because the object itself may be destroyed only later.
        event->readNotifier->setEnabled(false);
        event->writeNotifier->setEnabled(false);
        if (event->ioDestroy)
            event->ioDestroy(event->loop->api(), e, event->userdata);
        event->loop->retire(event);
    }

    static void ioSetDestroy(pa_io_event* e, pa_io_event_destroy_cb_t cb) { of(e)->ioDestroy = cb; }

    // ---- deadlines ----

    // libpulse gives absolute deadlines on its wall clock (it keeps its monotonic clock to its own
    // loop), so the wait that is left is measured against that clock; the scheduler runs the wait.
    static double secondsUntil(const timeval& deadline)
    {
        timeval now{};
        pa_gettimeofday(&now);
        // pa_timeval_diff gives the distance without a sign, so a deadline 2 s in the past would
        // look like a 2 s wait. Past deadlines are due now; one 2.25 s ahead gives 2250000
        // microseconds, thus 2.25.
        if (pa_timeval_cmp(&deadline, &now) <= 0)
            return 0;
        return double(pa_timeval_diff(&deadline, &now)) / 1e6;
    }

    static void arm(Event* event, const timeval* deadline)
    {
        // Arming replaces the earlier deadline, and a null one just disarms. An event fires once
        // per arming.
        event->timer.cancel();
        event->timer = {};
        if (!deadline || event->dead)
            return;
        event->deadline = *deadline;
        const std::weak_ptr<Event> weak = event->weak_from_this();
        event->timer = Scheduler::main().after(secondsUntil(*deadline), [weak] {
            const auto self = weak.lock();
            if (!self || self->dead)
                return;
            // Cleared before the callback, which often restarts the event; clearing afterwards
            // would throw away the new timer.
            self->timer = {};
            self->loop->dispatch([&] {
                self->timeCallback(self->loop->api(), reinterpret_cast<pa_time_event*>(self.get()), &self->deadline, self->userdata);
            });
        });
    }

    static pa_time_event* timeNew(pa_mainloop_api* api, const timeval* deadline, pa_time_event_cb_t cb, void* userdata)
    {
        auto event = make(loopOf(api), Event::Kind::time, userdata);
        event->timeCallback = cb;
        arm(event.get(), deadline);
        return reinterpret_cast<pa_time_event*>(event.get());
    }

    static void timeRestart(pa_time_event* e, const timeval* deadline) { arm(of(e), deadline); }

    static void timeFree(pa_time_event* e)
    {
        Event* event = of(e);
        event->timer.cancel();
        if (event->timeDestroy)
            event->timeDestroy(event->loop->api(), e, event->userdata);
        event->loop->retire(event);
    }

    static void timeSetDestroy(pa_time_event* e, pa_time_event_destroy_cb_t cb) { of(e)->timeDestroy = cb; }

    // ---- deferred work: runs once per turn of the loop while enabled ----

    static void post(Event* event)
    {
        event->posted = true;
        const std::weak_ptr<Event> weak = event->weak_from_this();
        Scheduler::main().post([weak] {
            const auto self = weak.lock();
            if (!self)
                return;
            // Reset before the callback, so that enabling the event from inside it can queue the
            // next turn; the check further down then does not queue a second.
            self->posted = false;
            // Disabling does not withdraw a queued turn; the turn finds out here and does nothing.
            if (self->dead || !self->enabled)
                return;
            self->loop->dispatch([&] {
                self->deferCallback(self->loop->api(), reinterpret_cast<pa_defer_event*>(self.get()), self->userdata);
            });
            if (!self->dead && self->enabled && !self->posted)
                post(self.get());
        });
    }

    static pa_defer_event* deferNew(pa_mainloop_api* api, pa_defer_event_cb_t cb, void* userdata)
    {
        auto event = make(loopOf(api), Event::Kind::defer, userdata);
        event->deferCallback = cb;
        // Deferred events start enabled, so the first turn is queued right away.
        post(event.get());
        return reinterpret_cast<pa_defer_event*>(event.get());
    }

    static void deferEnable(pa_defer_event* e, int enable)
    {
        Event* event = of(e);
        event->enabled = enable != 0;
        // Off and on again within one turn queues nothing new, since the turn already waiting will
        // serve it.
        if (event->enabled && !event->posted && !event->dead)
            post(event);
    }

    static void deferFree(pa_defer_event* e)
    {
        Event* event = of(e);
        event->enabled = false;
        if (event->deferDestroy)
            event->deferDestroy(event->loop->api(), e, event->userdata);
        event->loop->retire(event);
    }

    static void deferSetDestroy(pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { of(e)->deferDestroy = cb; }

    // The loop belongs to the Qt application, so libpulse has no power to end it.
    static void quit(pa_mainloop_api*, int) {}
};

PulseMainloop::PulseMainloop()
{
    using A = PulseMainloopAccess;
    // The static functions find their loop through this pointer, so the object must stay at its
    // address while the table is in use.
    api_.userdata = this;
    api_.io_new = A::ioNew;
    api_.io_enable = A::ioEnable;
    api_.io_free = A::ioFree;
    api_.io_set_destroy = A::ioSetDestroy;
    api_.time_new = A::timeNew;
    api_.time_restart = A::timeRestart;
    api_.time_free = A::timeFree;
    api_.time_set_destroy = A::timeSetDestroy;
    api_.defer_new = A::deferNew;
    api_.defer_enable = A::deferEnable;
    api_.defer_free = A::deferFree;
    api_.defer_set_destroy = A::deferSetDestroy;
    api_.quit = A::quit;
}

PulseMainloop::~PulseMainloop()
{
    for (const auto& event : live_) {
        // Marks the events first, in case one is still held by a callback on the stack and
        // outlives the lists.
        event->dead = true;
        event->timer.cancel();
    }
    live_.clear();
    dead_.clear();
}

template <typename Fn>
void PulseMainloop::dispatch(Fn&& fn)
{
    // Only at the outermost level is no retired notifier still on the stack.
    if (depth_ == 0)
        purge();
    // Counts nested callbacks; while it is above zero, retire only sets events aside.
    ++depth_;
    fn();
    --depth_;
}

void PulseMainloop::retire(Event* event)
{
    event->dead = true;
    const auto it = std::find_if(live_.begin(), live_.end(), [&](const auto& e) { return e.get() == event; });
    if (it == live_.end())
        return;
    // Moved, not destroyed: libpulse may free an event from that event's own callback, while its
    // notifier is still emitting. It is released at the next outermost dispatch, or right below
    // when no callback is running.
    dead_.push_back(std::move(*it));
    live_.erase(it);
    if (depth_ == 0)
        purge();
}

void PulseMainloop::purge()
{
    // Released only after the list is empty, so a destructor cannot reach back into it.
    auto retired = std::move(dead_);
    // A moved-from container is not promised to be empty, so it is emptied explicitly; the events
    // themselves go when the local one leaves scope.
    dead_.clear();
}

} // namespace orvo
