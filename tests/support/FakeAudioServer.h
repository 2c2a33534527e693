#pragma once

#include "platform/AudioServer.h"

#include <map>
#include <vector>

namespace orvo::test {

// A sound server the test writes: its lists, the default output's state, and levels it sends to
// whoever measures. It reports nothing while "disconnected", like the real one.
class FakeAudioServer final : public AudioServer {
public:
    bool connected = true;
    std::vector<AudioPlaybackStream> playing;
    std::vector<AudioRecordStream> recording;
    std::vector<AudioInputDevice> inputs;
    bool defaultOutputRunning = false;

    bool isConnected() const override { return connected; }
    std::vector<AudioPlaybackStream> playbackStreams() const override { return connected ? playing : decltype(playing){}; }
    std::vector<AudioRecordStream> recordStreams() const override { return connected ? recording : decltype(recording){}; }
    std::vector<AudioInputDevice> inputDevices() const override { return connected ? inputs : decltype(inputs){}; }
    bool isDefaultOutputRunning() const override { return connected && defaultOutputRunning; }

    Subscription measureLevels(LevelHandler handler) override
    {
        const int id = nextId_++;
        handlers_[id] = std::move(handler);
        return Subscription([this, id] { handlers_.erase(id); });
    }

    std::size_t measuringCount() const { return handlers_.size(); }
    void sendLevel(const AudioPlaybackStream& stream, float level)
    {
        const auto handlers = handlers_;
        for (const auto& [id, handler] : handlers)
            handler(stream, level);
    }

private:
    std::map<int, LevelHandler> handlers_;
    int nextId_ = 1;
};

} // namespace orvo::test
