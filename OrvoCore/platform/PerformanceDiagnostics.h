#pragma once

#include "platform/Date.h"
#include "platform/Json.h"

#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace orvo {

// Opt-in, local-only timing and event counters. Any thread may record; while recording is on, the
// counters are saved to a private JSON file at most once a minute of sampling, when recording is
// switched off, and on flush(). Nothing leaves the machine.
class PerformanceDiagnostics {
public:
    struct Snapshot {
        struct Counter {
            std::int64_t count = 0;
            double totalDuration = 0;
            double maxDuration = 0;
            bool operator==(const Counter&) const = default;
        };
        Date startedAt;
        Date updatedAt;
        std::map<QString, Counter> counters;
        bool operator==(const Snapshot&) const = default;
    };

    static constexpr const char* kFileName = "performance-diagnostics.json";
    // Saves caused by recording are at least this far apart.
    static constexpr double kPersistInterval = 60;

    // The process-wide instance, made on first use with the default file location.
    static PerformanceDiagnostics& shared();
    // $XDG_DATA_HOME/<the direct edition's backup domain>/performance-diagnostics.json, for both editions.
    static QString defaultFilePath();

    explicit PerformanceDiagnostics(QString filePath = defaultFilePath());
    PerformanceDiagnostics(const PerformanceDiagnostics&) = delete;
    PerformanceDiagnostics& operator=(const PerformanceDiagnostics&) = delete;

    // One sample: a measured duration in seconds, or 0 for an event.
    void record(const QString& name, double duration);
    void setEnabled(bool enabled);
    bool isEnabled() const;
    // The current counters while recording is on.
    std::optional<Snapshot> snapshot() const;
    // Saves the current counters now, while recording is on.
    void flush();

    const QString& filePath() const { return fileURL_; }

    // Off, with no counters in memory or on disk, as a fresh process in a fresh home starts; tests
    // share the process-wide one.
    void resetForTesting();

private:
    using MutableCounter = Snapshot::Counter;

    Snapshot snapshotLocked() const;
    void save(const Snapshot& snapshot) const;
    void loadLocked();

    mutable std::mutex lock_;
    bool enabled_ = false;
    Date startedAt_;
    Date updatedAt_;
    std::map<QString, MutableCounter> counters_;
    // On the monotonic clock, so a change of the wall clock neither stops nor floods the saves.
    std::optional<double> lastPersistedAt_;
    const QString fileURL_;
};

template <>
struct JsonCoder<PerformanceDiagnostics::Snapshot::Counter> {
    static PerformanceDiagnostics::Snapshot::Counter decode(const Json& v);
    static Json encode(const PerformanceDiagnostics::Snapshot::Counter& v);
};

template <>
struct JsonCoder<PerformanceDiagnostics::Snapshot> {
    static PerformanceDiagnostics::Snapshot decode(const Json& v);
    static Json encode(const PerformanceDiagnostics::Snapshot& v);
};

} // namespace orvo
