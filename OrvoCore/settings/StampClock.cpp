#include "settings/StampClock.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/PrivateFile.h"
#include "platform/Scheduler.h"
#include "settings/PortableProfileRevisions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvo {

namespace {

// Stamps and clock readings are milliseconds that a JSON double holds exactly.
constexpr std::int64_t kMost = std::int64_t(portableRevisions::kCounterCeiling);

std::int64_t systemClock() { return std::int64_t(portableRevisions::wallStamp()); }

} // namespace

QString StampClock::recordPath() { return paths::dataHome() + QStringLiteral("/Orvo/stamp-clock.json"); }

std::optional<StampClock::State> StampClock::readRecord(std::uint64_t highestHeld, bool report)
{
    const PrivateFileRead read = readPrivateFile(recordPath(), 4096);
    if (!read.ok()) {
        if (report && read.status != PrivateFileRead::Status::missing)
            qCWarning(log::cloudSync, "the record of this device's stamp clock was not read: %s", qUtf8Printable(read.error));
        return std::nullopt;
    }
    const auto parsed = tryParseJson(read.bytes);
    const Json record = parsed && parsed->is_object() ? *parsed : Json::object();
    const auto whole = [&](const char* name) -> std::optional<std::int64_t> {
        const auto it = record.find(name);
        if (it == record.end() || !it->is_number_integer())
            return std::nullopt;
        const std::int64_t value = it->get<std::int64_t>();
        return value > -kMost && value < kMost ? std::optional(value) : std::nullopt;
    };
    const auto boot = record.find("boot");
    const auto bootAt = record.find("bootAt");
    const auto wallAt = whole("wallAt"), lead = whole("lead"), reach = whole("reach");
    const Scheduler::BootTime since = Scheduler::main().sinceBoot();
    const bool shaped = boot != record.end() && boot->is_string() && boot->get<std::string>().size() <= 64 && bootAt != record.end()
        && bootAt->is_number() && std::isfinite(bootAt->get<double>()) && bootAt->get<double>() >= 0 && wallAt && *wallAt > 0 && lead && reach;
    if (!shaped) {
        if (report)
            qCWarning(log::cloudSync, "the record of this device's stamp clock is damaged and holds nothing");
        return std::nullopt;
    }
    State state{QString::fromStdString(boot->get<std::string>()), bootAt->get<double>(), *wallAt, *lead, *reach};
    // Another boot (or another machine's home): the clock may have been set any time since.
    if (state.boot != since.boot)
        return std::nullopt;
    // Later than now in this boot, a stamp clock past the day a stamp may lead of the clock and the
    // stamps held then, or a reach below it: no state of Orvo's.
    const std::int64_t lead_ = std::int64_t(portableRevisions::kClockLead);
    const std::int64_t held = std::int64_t(std::min<std::uint64_t>(highestHeld, portableRevisions::kCounterCeiling - 1));
    if (state.bootAt > since.seconds + 1 || state.reach < state.lead || state.wallAt + state.lead > std::max(state.wallAt, held) + lead_
        || state.wallAt >= kMost) {
        if (report)
            qCWarning(log::cloudSync, "the record of this device's stamp clock does not fit the clock and the stamps held, and holds nothing");
        return std::nullopt;
    }
    return state;
}

void StampClock::load(std::uint64_t highestHeld, bool report)
{
    saved_ = readRecord(highestHeld, report);
    if (saved_) {
        state_ = *saved_;
        started_ = true;
    } else {
        started_ = false;
    }
}

bool StampClock::save()
{
    if (!started_ || !unsaved())
        return true;
    const Json record{{"boot", state_.boot.toStdString()}, {"bootAt", state_.bootAt}, {"wallAt", state_.wallAt}, {"lead", state_.lead}, {"reach", state_.reach}};
    QString error;
    if (!writeFileAtomically(recordPath(), dumpJson(record), FilePrivacy::privateToUser, &error)) {
        qCWarning(log::cloudSync, "the record of this device's stamp clock was not written (tried again at the next look): %s", qUtf8Printable(error));
        return false;
    }
    saved_ = state_;
    return true;
}

namespace {

std::uint64_t known(std::uint64_t stamp) { return stamp < portableRevisions::kCounterCeiling ? stamp : 0; }

} // namespace

void StampClock::tellOthers(std::uint64_t newest) { told_ = known(newest); }

std::int64_t StampClock::runOn() const
{
    const Scheduler::BootTime since = Scheduler::main().sinceBoot();
    if (!started_ || state_.boot != since.boot || since.seconds < state_.bootAt)
        return systemClock();
    return state_.wallAt + std::llround((since.seconds - state_.bootAt) * 1000.0) + state_.lead;
}

std::uint64_t StampClock::now(std::uint64_t othersNewest, std::uint64_t newest)
{
    const std::uint64_t others = std::max(told_, known(othersNewest));
    newest_ = std::max({newest_, others, known(newest)});
    const Scheduler::BootTime since = Scheduler::main().sinceBoot();
    const std::int64_t wall = systemClock();
    if (!started_ || state_.boot != since.boot || since.seconds < state_.bootAt) {
        state_ = State{since.boot, since.seconds, wall, 0, 0};
        started_ = true;
    } else {
        const std::int64_t ran = std::llround((since.seconds - state_.bootAt) * 1000.0);
        const std::int64_t step = wall - (state_.wallAt + ran);
        if (std::abs(step) >= kStepMilliseconds) {
            // Where the stamp clock and its reach would stand had the system clock run on.
            const std::int64_t lead = state_.lead - step;
            const std::int64_t reach = state_.reach - step;
            if (step > 0) {
                // Followed as far as a setting back is undone; all of it where the stamp clock read
                // plainly behind the others' newest stamp (its own, where it knows none of theirs) and
                // nothing says how far it was set back.
                const std::uint64_t told = others ? others : newest_;
                const bool behind = told && std::int64_t(told) - (wall - step + state_.lead) >= kStepMilliseconds;
                state_.lead = reach > lead ? std::max(lead, std::min<std::int64_t>(0, reach)) : behind ? std::max<std::int64_t>(0, lead) : lead;
                state_.reach = std::max(reach, state_.lead);
            } else {
                // Below the others' newest stamp it is plainly behind them.
                const std::int64_t floor = others ? std::int64_t(others) - wall : std::numeric_limits<std::int64_t>::min();
                state_.lead = lead <= 0 ? lead : std::max<std::int64_t>(0, std::min(lead, floor));
                // Where it stood is remembered for a setting ahead to undo, unless it stood more than a
                // day past the others' newest stamp: then it ran ahead unseen, and the setting back put
                // it right.
                const std::int64_t day = std::int64_t(portableRevisions::kClockLead);
                const bool unseenAhead = others && lead - (std::int64_t(others) - wall) > day;
                state_.reach = unseenAhead ? state_.lead : std::max({reach, lead, state_.lead});
            }
            qCInfo(log::cloudSync, "the system clock was set %s by %.1f hours; the stamp clock runs %.1f hours %s it",
                   step > 0 ? "ahead" : "back", double(std::abs(step)) / 3.6e6, double(std::abs(state_.lead)) / 3.6e6,
                   state_.lead < 0 ? "behind" : "ahead of");
            state_.bootAt = since.seconds;
            state_.wallAt = wall;
        } else if (since.seconds - state_.bootAt >= kRejudgeSeconds) {
            state_.bootAt = since.seconds;
            state_.wallAt = wall;
        }
    }
    // The others' newest stamp raises it, as far as the system clock reads.
    if (others)
        state_.lead = std::max(state_.lead, std::min<std::int64_t>(0, std::int64_t(others) - wall));
    state_.reach = std::max(state_.reach, state_.lead);
    const std::int64_t reading = wall + state_.lead;
    return std::uint64_t(std::clamp<std::int64_t>(reading, 1, std::int64_t(portableRevisions::kCounterCeiling - portableRevisions::kClockLead)));
}

} // namespace orvo
