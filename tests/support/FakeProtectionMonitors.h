#pragma once

#include "protection/AudioMonitoring.h"
#include "protection/DiskMonitoring.h"
#include "protection/MediaSignalAggregator.h"
#include "protection/NetworkSamplerLifecycle.h"
#include "protection/ResourceMonitoring.h"
#include "support/PendingValue.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace orvo::test {

// Playback by process id; an entry can also hold the answer back until the test gives it.
class FakeMediaSignalAggregator final : public MediaSignalAggregator {
public:
    FakeMediaSignalAggregator() { MediaSignalAggregator::setShared(this); }
    ~FakeMediaSignalAggregator() override { MediaSignalAggregator::setShared(nullptr); }

    std::map<std::int32_t, MediaState> states;
    // While set, every question waits for this answer.
    std::unique_ptr<PendingValue<MediaState>> pending;
    int calls = 0;

    QCoro::Task<MediaState> aggregate(AppInfo app) override
    {
        ++calls;
        if (pending)
            co_return co_await pending->wait();
        const auto it = states.find(app.id);
        co_return it == states.end() ? MediaState::idle() : it->second;
    }
};

class FakeAudioMonitor final : public AudioMonitoring {
public:
    bool playing = false;
    int calls = 0;
    bool isAudioPlaying() override { return ++calls, playing; }
};

class FakeResourceMonitor final : public ResourceMonitoring {
public:
    bool microphoneInUse = false;
    bool cameraInUse = false;
    std::vector<ActiveMicrophoneProcess> processes;
    int microphoneCalls = 0;
    int cameraCalls = 0;
    int processListCalls = 0;
    // Runs at each microphone question: something that happens while a protection is checked.
    std::function<void()> onMicrophoneQuestion;

    bool isMicrophoneInUse() override
    {
        if (onMicrophoneQuestion)
            onMicrophoneQuestion();
        return ++microphoneCalls, microphoneInUse;
    }
    bool isCameraInUse() override { return ++cameraCalls, cameraInUse; }
    std::vector<ActiveMicrophoneProcess> activeMicrophoneProcesses() override { return ++processListCalls, processes; }
};

// Traffic by process id in bytes per second, compared with the threshold as the real probes do
// (strictly greater); the thresholds asked are kept. Answers can be held back like the media fake's.
class FakeDiskMonitor : public NetworkSamplerLifecycle {
public:
    static constexpr std::uint64_t kDefaultThreshold = 51'200;

    std::map<std::int32_t, std::uint64_t> downloadRate;
    std::map<std::int32_t, std::uint64_t> uploadRate;
    std::vector<std::optional<std::uint64_t>> writeThresholds;
    std::vector<std::optional<std::uint64_t>> readThresholds;
    std::unique_ptr<PendingValue<bool>> pending;
    int starts = 0;
    int stops = 0;

    QCoro::Task<bool> hasActiveWrite(AppInfo app, std::optional<std::uint64_t> threshold) override
    {
        writeThresholds.push_back(threshold);
        if (pending)
            co_return co_await pending->wait();
        co_return rate(downloadRate, app.id) > threshold.value_or(kDefaultThreshold);
    }
    QCoro::Task<bool> hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold) override
    {
        readThresholds.push_back(threshold);
        if (pending)
            co_return co_await pending->wait();
        co_return rate(uploadRate, app.id) > threshold.value_or(kDefaultThreshold);
    }
    void startMonitoring() override { ++starts; }
    void stopMonitoring() override { ++stops; }

private:
    static std::uint64_t rate(const std::map<std::int32_t, std::uint64_t>& rates, std::int32_t pid)
    {
        const auto it = rates.find(pid);
        return it == rates.end() ? 0 : it->second;
    }
};

} // namespace orvo::test
