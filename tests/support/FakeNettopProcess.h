#pragma once

#include "platform/NettopProcess.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo::test {

// Network sampler children under the test's control. The factory hands out a new child per
// launch and keeps every one it made, so a test can feed output to the current one, end it, or
// look at the ones before.
class FakeNettopChildren {
public:
    class Child final : public NettopProcess {
    public:
        Child(FakeNettopChildren& owner, std::optional<QString> launchError) : owner_(owner), launchError_(std::move(launchError)) {}
        bool isRunning() const override { return running; }
        std::optional<QString> launch() override
        {
            ++launches;
            running = !launchError_;
            return launchError_;
        }
        void terminate() override { ++owner_.terminations; }

        // Output as the child would write it.
        void write(const QByteArray& data) { if (onOutput) onOutput(data); }
        // The child ends on its own.
        void end()
        {
            running = false;
            if (onFinished)
                onFinished();
        }

        bool running = false;
        int launches = 0;

    private:
        FakeNettopChildren& owner_;
        std::optional<QString> launchError_;
    };

    // While set, every new child fails to launch with this reason.
    std::optional<QString> launchError;
    // Terminate requests, over all children.
    int terminations = 0;

    std::function<std::unique_ptr<NettopProcess>()> factory()
    {
        return [this] {
            auto child = std::make_unique<Child>(*this, launchError);
            made.push_back(child.get());
            return child;
        };
    }

    Child& current() { return *made.back(); }
    std::size_t count() const { return made.size(); }

    // Children are owned by the monitor: only the current one is sure to be alive.
    std::vector<Child*> made;
};

} // namespace orvo::test
