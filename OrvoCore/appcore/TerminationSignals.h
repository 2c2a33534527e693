#pragma once

#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvo {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread's event loop, so that the
// process can write what is pending before it ends. SIGHUP matters: when a login session ends,
// logind sends SIGTERM and SIGHUP together, and SIGHUP's default action would end the process
// before the flush.
class TerminationSignals {
public:
    // One relay at a time; nullptr (with errorString) when the pipe cannot be made or one is installed.
    static std::unique_ptr<TerminationSignals> install(std::function<void(int signal)> onSignal, QString* errorString = nullptr);
    // Restores the default actions.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    TerminationSignals() = default;
    void drain();

    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace orvo
