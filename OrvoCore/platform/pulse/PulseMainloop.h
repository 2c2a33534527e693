#pragma once

#include <pulse/mainloop-api.h>

#include <memory>
#include <vector>

namespace orvo {

// libpulse's main-loop interface on the Qt event loop of the thread that makes it: socket
// notifiers watch descriptors, the main Scheduler runs deadlines and deferred work. No thread
// and no polling of our own. Everything made through it must be freed before it goes.
class PulseMainloop {
public:
    PulseMainloop();
    ~PulseMainloop();
    PulseMainloop(const PulseMainloop&) = delete;
    PulseMainloop& operator=(const PulseMainloop&) = delete;

    pa_mainloop_api* api() { return &api_; }

    struct Event;

private:
    friend struct PulseMainloopAccess;
    // Runs an event's callback; dead events freed meanwhile are released only at the outermost level.
    template <typename Fn>
    void dispatch(Fn&& fn);
    void retire(Event* event);
    void purge();

    pa_mainloop_api api_{};
    std::vector<std::shared_ptr<Event>> live_;
    std::vector<std::shared_ptr<Event>> dead_;
    int depth_ = 0;
};

} // namespace orvo
