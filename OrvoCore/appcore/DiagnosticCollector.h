#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>

namespace orvo {

// The plain-text diagnostics report a user sends with feedback: versions, system, permissions,
// helper state, the tail of the helper's log and the timing counters. Never fails: whatever
// cannot be read becomes a text of the report.
struct DiagnosticCollector {
    // The helper's version check as the report shows it.
    enum class HelperStatus { available, updateRequired, notInstalled, versionUnavailable, repairRecommended };
    struct HelperVersion {
        HelperStatus status = HelperStatus::notInstalled;
        QString current;
        QString target;
    };
    struct HelperCounter {
        QString count;
        double total = 0;
        double max = 0;
    };

    // What the report reads; the defaults read this machine and the shared helper client.
    struct Sources {
        std::function<QCoro::Task<HelperVersion>()> helperVersion;
        std::function<QCoro::Task<std::map<QString, HelperCounter>>()> helperCounters;
        std::function<bool()> accessibilityTrusted;
        // The name of the interface's appearance ("Light", "Dark"), "Unknown" when there is none.
        std::function<QString()> appearance;
        QString helperLogPath;
        QString fallbackLogPath;
    };
    static Sources defaultSources();

    // The installed helper's version against the one this build ships ("OrvoHelperVersion"), as
    // the shared helper client answers it.
    static QCoro::Task<HelperVersion> inspectHelperVersion();
    // The helper's timing counters: each entry that holds a count, a total and a maximum.
    static std::map<QString, HelperCounter> helperCounters(const nlohmann::ordered_json& counters);
    // "Dark" when the palette's window colour is dark, else "Light"; "Unknown" without a GUI.
    static QString paletteAppearance();

    static constexpr qint64 kLogTailBytes = 2000;
    static constexpr int kLogTailCharacters = 1000;

    static QCoro::Task<QString> getDiagnosticSummary();
    static QCoro::Task<QString> getDiagnosticSummary(Sources sources);

    // The machine's architecture as the kernel names it (uname), e.g. "x86_64".
    static QString architecture();
    // The last characters of the log: at most the last 2000 bytes, begun at a character boundary,
    // then the last 1000 user-perceived characters.
    static QString logTail(const QString& helperLogPath, const QString& fallbackLogPath);
    static QString tailText(const QByteArray& lastBytes);
    static QString helperStatusText(const HelperVersion& version);
    static QString helperVersionText(const HelperVersion& version);
    // The local counters, then the helper's; "Disabled (local-only opt-in)" while recording is off.
    static QString performanceSection(const std::map<QString, HelperCounter>& helperCounters);
};

} // namespace orvo
