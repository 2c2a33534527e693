#pragma once

#include "platform/MediaPlayers.h"
#include "support/PendingValue.h"

#include <memory>
#include <optional>

namespace orvo::test {

// Answers with `player`, or, while `pending` is set, waits for the test to answer.
class FakeNowPlayingSource final : public NowPlayingSource {
public:
    std::optional<MediaPlayer> player;
    std::unique_ptr<PendingValue<std::optional<MediaPlayer>>> pending;
    int calls = 0;

    QCoro::Task<std::optional<MediaPlayer>> nowPlaying() override
    {
        ++calls;
        if (pending)
            co_return co_await pending->wait();
        const std::optional<MediaPlayer> answer = player; // co_return would move the member out
        co_return answer;
    }
};

} // namespace orvo::test
