/*
 * In-memory key grabs, button grabs and keystroke posting for tests. Key grabs write to a shared
 * ledger, so a test can press or inspect combinations without reaching the grab objects, and the
 * ledger outlives them. The button grab and the simulator keep their state in public fields
 * instead.
 */
#pragma once

#include "platform/GlobalButtonGrab.h"
#include "platform/GlobalKeyGrab.h"
#include "platform/KeySimulator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvo::test {

// Key and button grabs that record what was asked; the test presses them. A shared ledger lets a
// test follow grabs made through a factory.
struct FakeGrabLedger {
    struct Held {
        std::uint16_t keyCode;
        std::uint64_t modifiers;
        std::function<void()> onPress;
    };
    std::vector<std::pair<std::uint16_t, std::uint64_t>> taken; // combinations other clients hold
    std::vector<Held> held;
    // Counts attempts, refused ones included.
    int grabs = 0;
    int releases = 0;

    bool isHeld(std::uint16_t keyCode, std::uint64_t modifiers) const
    {
        for (const auto& h : held)
            if (h.keyCode == keyCode && h.modifiers == modifiers)
                return true;
        return false;
    }
    // Presses the held key; false when nothing holds it.
    bool press(std::uint16_t keyCode, std::uint64_t modifiers)
    {
        for (const auto& h : held)
            if (h.keyCode == keyCode && h.modifiers == modifiers) {
                // Copied because the callback may release its own grab, which erases this entry
                // and would destroy the function while it runs.
                auto onPress = h.onPress;
                onPress();
                return true;
            }
        return false;
    }
};

class FakeKeyGrab final : public GlobalKeyGrab {
public:
    explicit FakeKeyGrab(std::shared_ptr<FakeGrabLedger> ledger) : ledger_(std::move(ledger)) {}
    ~FakeKeyGrab() override { release(); }
    Result grab(std::uint16_t keyCode, std::uint64_t modifiers, std::function<void()> onPress) override
    {
        // The old combination goes first, so a refused grab leaves nothing held.
        release();
        ++ledger_->grabs;
        // Only `taken` is checked, not `held`: two grabs may hold the same combination, and
        // press() then reaches the earlier one.
        for (const auto& t : ledger_->taken)
            if (t.first == keyCode && t.second == modifiers)
                return Result::taken;
        // Code 200 can be grabbed, 201 is unavailable; a code listed in `taken` has already
        // answered taken.
        if (keyCode > 200)
            return Result::unavailable;
        ledger_->held.push_back({keyCode, modifiers, std::move(onPress)});
        mine_ = {keyCode, modifiers};
        return Result::grabbed;
    }
    void release() override
    {
        // Makes repeated releases harmless and uncounted: one grab, release() and then destruction
        // give one release.
        if (!mine_)
            return;
        ++ledger_->releases;
        auto& held = ledger_->held;
        for (auto it = held.begin(); it != held.end(); ++it)
            if (it->keyCode == mine_->first && it->modifiers == mine_->second) {
                held.erase(it);
                // Erasing invalidates the iterator, and only one entry belongs to this grab.
                break;
            }
        mine_.reset();
    }

private:
    std::shared_ptr<FakeGrabLedger> ledger_;
    std::optional<std::pair<std::uint16_t, std::uint64_t>> mine_;
};

class FakeButtonGrab final : public GlobalButtonGrab {
public:
    Result answer = Result::grabbed;
    std::optional<std::pair<std::int64_t, std::uint64_t>> held;
    std::function<void()> onPress;
    Result grab(std::int64_t button, std::uint64_t modifiers, std::function<void()> press) override
    {
        // Clears the previous grab even when `answer` then refuses the new one.
        release();
        if (answer != Result::grabbed)
            return answer;
        held = {button, modifiers};
        onPress = std::move(press);
        return answer;
    }
    void release() override
    {
        held.reset();
        onPress = nullptr;
    }
};

class FakeKeySimulator final : public KeySimulator {
public:
    std::vector<std::pair<std::uint16_t, std::uint64_t>> sent;
    bool succeeds = true;
    std::function<void()> onPost;
    bool postKeystroke(std::uint16_t keyCode, std::uint64_t modifiers) override
    {
        // Runs before `succeeds` is read, so the hook can still decide the outcome; failed posts
        // are not recorded.
        if (onPost)
            onPost();
        if (succeeds)
            sent.emplace_back(keyCode, modifiers);
        return succeeds;
    }
};

} // namespace orvo::test
