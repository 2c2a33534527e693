#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace orvo {

// The network sampler child (orvo-netsample) as its monitor needs it. Set the two callbacks before
// launch(); they run on the main thread.
class NettopProcess {
public:
    virtual ~NettopProcess() = default;

    virtual bool isRunning() const = 0;
    // Starts the child; answers the reason when it cannot be started.
    virtual std::optional<QString> launch() = 0;
    // Asks the child to end; onFinished follows.
    virtual void terminate() = 0;

    // Standard output as it arrives, in pieces that need not end at a line.
    std::function<void(const QByteArray&)> onOutput;
    // The child ended, or could not be run after all.
    std::function<void()> onFinished;
};

} // namespace orvo
