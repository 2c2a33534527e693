/*
 * Gathers a count, total and maximum per name and carries them across runs in a JSON file.
 * Switching on loads the saved counters if none are in memory, record adds to them and saves now
 * and then, and switching off writes a last snapshot. One mutex guards the state and is held
 * during file access too, so a slow disk makes other recording threads wait.
 */
#include "platform/PerformanceDiagnostics.h"

#include "Shared/DistributionIdentity.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PrivateFile.h"
#include "platform/Scheduler.h"

#include <QFile>

#include <cmath>

namespace orvo {

namespace {

// A few counters of a few numbers each: kilobytes. A file far larger is none that we wrote.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

} // namespace

PerformanceDiagnostics& PerformanceDiagnostics::shared()
{
    static PerformanceDiagnostics instance;
    return instance;
}

QString PerformanceDiagnostics::defaultFilePath()
{
    // Both editions keep one file, in the direct edition's folder.
    const auto domain = DistributionIdentity::forChannel(DistributionChannel::direct).backupDomain;
    return paths::dataHome() + QLatin1Char('/') + QString::fromStdString(domain) + QLatin1Char('/')
        + QLatin1String(kFileName);
}

// updatedAt_ copies startedAt_, which works because startedAt_ is declared, and so initialised,
// first; keep that order in the class.
PerformanceDiagnostics::PerformanceDiagnostics(QString filePath)
    : startedAt_(Scheduler::main().wallNow()), updatedAt_(startedAt_), fileURL_(std::move(filePath))
{
}

void PerformanceDiagnostics::record(const QString& name, double duration)
{
    std::lock_guard guard(lock_);
    if (!enabled_)
        return;

    MutableCounter& counter = counters_[name];
    counter.count += 1;
    // A non-finite duration would make the counters unwritable for good; it counts like a negative one.
    if (std::isfinite(duration)) {
        // A negative duration still counts but adds nothing to the total, and cannot raise a
        // maximum that starts at 0: samples 0.2, -1 and 0.5 give count 3, total 0.7 and maximum
        // 0.5.
        if (duration >= 0)
            counter.totalDuration += duration;
        if (counter.maxDuration <= duration)
            counter.maxDuration = duration;
    }

    Scheduler& scheduler = Scheduler::main();
    updatedAt_ = scheduler.wallNow();
    const double now = scheduler.now();
    // The first sample saves at once, as no save time is set yet. Samples at 10, 40 and 70 s save
    // at 10 and 70; the one at 40 waits in memory. The time is set before saving, so a failed save
    // is not tried again on the next sample.
    if (!lastPersistedAt_ || now - *lastPersistedAt_ >= kPersistInterval) {
        lastPersistedAt_ = now;
        save(snapshotLocked());
    }
}

void PerformanceDiagnostics::resetForTesting()
{
    std::lock_guard guard(lock_);
    enabled_ = false;
    startedAt_ = {};
    updatedAt_ = {};
    counters_.clear();
    lastPersistedAt_.reset();
    // Without this, the next setEnabled(true) would find no counters in memory and load the old
    // ones back.
    QFile::remove(fileURL_);
}

void PerformanceDiagnostics::setEnabled(bool enabled)
{
    std::lock_guard guard(lock_);
    std::optional<Snapshot> finalSnapshot;
    if (enabled_ && !enabled)
        finalSnapshot = snapshotLocked();
    enabled_ = enabled;
    // Loading replaces the counters, so it happens only when none are left in memory from an
    // earlier spell.
    if (enabled && counters_.empty())
        loadLocked();
    if (finalSnapshot)
        save(*finalSnapshot);
}

bool PerformanceDiagnostics::isEnabled() const
{
    std::lock_guard guard(lock_);
    return enabled_;
}

std::optional<PerformanceDiagnostics::Snapshot> PerformanceDiagnostics::snapshot() const
{
    std::lock_guard guard(lock_);
    if (!enabled_)
        return std::nullopt;
    return snapshotLocked();
}

void PerformanceDiagnostics::flush()
{
    std::lock_guard guard(lock_);
    if (enabled_)
        save(snapshotLocked());
}

// The caller must hold lock_; std::mutex is not recursive, so this cannot lock it again.
PerformanceDiagnostics::Snapshot PerformanceDiagnostics::snapshotLocked() const
{
    return Snapshot{startedAt_, updatedAt_, counters_};
}

void PerformanceDiagnostics::save(const Snapshot& snapshot) const
{
    // Every failure loses this save only; diagnostics never disturb the caller.
    try {
        writeFileAtomically(fileURL_, dumpJson(encodeJson(snapshot)), FilePrivacy::privateToUser);
    } catch (const EncodingError&) {
    } catch (const nlohmann::json::exception&) {
    }
}

void PerformanceDiagnostics::loadLocked()
{
    const PrivateFileRead file = readPrivateFile(fileURL_, kMaxFileBytes);
    if (!file.ok())
        return;
    const auto parsed = tryParseJson(file.bytes);
    if (!parsed)
        return;
    try {
        // Decoding goes into a local first, so a DecodingError halfway leaves the times and
        // counters as they were. A good file also restores startedAt_, so the period covered can
        // span several runs.
        Snapshot loaded = decodeJson<Snapshot>(*parsed);
        startedAt_ = loaded.startedAt;
        updatedAt_ = loaded.updatedAt;
        counters_ = std::move(loaded.counters);
    } catch (const DecodingError&) {
    }
}

PerformanceDiagnostics::Snapshot::Counter JsonCoder<PerformanceDiagnostics::Snapshot::Counter>::decode(const Json& v)
{
    PerformanceDiagnostics::Snapshot::Counter c;
    c.count = decodeRequired<std::int64_t>(v, "count");
    c.totalDuration = decodeRequired<double>(v, "totalDuration");
    c.maxDuration = decodeRequired<double>(v, "maxDuration");
    return c;
}

Json JsonCoder<PerformanceDiagnostics::Snapshot::Counter>::encode(const PerformanceDiagnostics::Snapshot::Counter& v)
{
    Json out = Json::object();
    out["count"] = encodeJson(v.count);
    out["totalDuration"] = encodeJson(v.totalDuration);
    out["maxDuration"] = encodeJson(v.maxDuration);
    return out;
}

PerformanceDiagnostics::Snapshot JsonCoder<PerformanceDiagnostics::Snapshot>::decode(const Json& v)
{
    PerformanceDiagnostics::Snapshot s;
    s.startedAt = decodeRequired<Date>(v, "startedAt");
    s.updatedAt = decodeRequired<Date>(v, "updatedAt");
    s.counters = decodeRequired<std::map<QString, PerformanceDiagnostics::Snapshot::Counter>>(v, "counters");
    return s;
}

// The key names are the file format and must match those decode reads, or saved counters cannot be
// loaded.
Json JsonCoder<PerformanceDiagnostics::Snapshot>::encode(const PerformanceDiagnostics::Snapshot& v)
{
    Json out = Json::object();
    out["startedAt"] = encodeJson(v.startedAt);
    out["updatedAt"] = encodeJson(v.updatedAt);
    out["counters"] = encodeJson(v.counters);
    return out;
}

} // namespace orvo
