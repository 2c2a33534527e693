#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// The clock this device stamps its edits with: the system clock, except that a setting of the
// system clock that Orvo sees (it compares it with the time since boot, across its own restarts
// too) moves the stamps only towards the time the stamps known tell.
//
// - Set ahead, the setting is taken up: the stamps run on from where they were, so a clock set days
//   ahead by hand dates no edit ahead, and nothing needs bringing back when it is set right. It is
//   followed as far as it undoes a setting back (to where the stamp clock had reached, unless that
//   was more than a day past the others' newest stamp), and all of it where the stamp clock read
//   plainly behind the others' newest stamp (its own, where it knows none of theirs) with nothing to
//   say how far it had been set back (a flat battery).
// - Set back, it is followed, but not below the newest stamp another device made: below that it is
//   plainly behind them, and the stamps run on from there.
// - The others' newest stamp raises the stamp clock as far as the system clock reads.
//
// Kept between starts is where it stood: the boot, the time since boot and the system clock then,
// and how far the stamp clock and its reach lay from the system clock. A record of another boot
// tells nothing (the machine may have been off for any time); one that would date an edit past the
// day a stamp may lead holds nothing.
class StampClock {
public:
    struct State {
        QString boot;
        double bootAt = 0;       // seconds since boot
        std::int64_t wallAt = 0; // the system clock, milliseconds since the epoch
        std::int64_t lead = 0;   // the stamp clock minus the system clock
        std::int64_t reach = 0;  // where it had reached before being set back (run on), minus the system clock
        bool operator==(const State&) const = default;
    };

    // A setting of the system clock by at least this much is a step; less is drift, and followed.
    // A reading that much behind the newest stamp known is plainly behind.
    static constexpr std::int64_t kStepMilliseconds = 60 * 1000;
    // Drift is taken in at a look this long after the last, so that it never adds up to a step.
    static constexpr double kRejudgeSeconds = 3600;

    static QString recordPath();
    // The record as stored, checked against the system clock and `highestHeld`, the newest stamp the
    // device holds: none when there is none, it is of another boot, or it does not fit (said in the
    // log when `report`).
    static std::optional<State> readRecord(std::uint64_t highestHeld, bool report);

    // Takes the record in; without one the stamp clock starts at the system clock.
    void load(std::uint64_t highestHeld, bool report = true);
    // Writes the state where it differs from what was last written or read; false when that failed.
    bool save();
    bool unsaved() const { return !saved_ || !(*saved_ == state_); }

    // The stamp clock now, in milliseconds since the epoch. Judges a setting of the system clock
    // since the last look. `othersNewest`: the newest stamp of another device held, counted with
    // the one last told; `newest`: the newest stamp known, of any device, remembered.
    std::uint64_t now(std::uint64_t othersNewest = 0, std::uint64_t newest = 0);
    // The newest stamp of the other devices' files as they stand now. It replaces the one told
    // before: a device that restamps what it made while its clock ran ahead no longer tells that.
    void tellOthers(std::uint64_t newest);

    // What it reads had the system clock not been set since the last look; the system clock before
    // the first.
    std::int64_t runOn() const;

    const State& state() const { return state_; }

private:
    State state_;
    std::optional<State> saved_;
    std::uint64_t told_ = 0;
    std::uint64_t newest_ = 0;
    bool started_ = false;
};

} // namespace orvo
