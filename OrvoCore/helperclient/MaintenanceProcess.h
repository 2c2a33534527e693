#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace orvo {

// One process of the helper's scan of the whole machine.
struct MaintenanceProcess {
    enum class ProcessType { running, zombie, orphan, parent };

    // The kernel's unsigned user id kept bit for bit, so ids above 2^31 survive; -1 when the
    // helper sent none.
    std::int32_t uid = -1;
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    std::int32_t pgid = 0;
    QString pname = QStringLiteral("unknown");
    QString name;
    QString path;
    QString args;
    ProcessType type = ProcessType::running;
    // When the helper sent it: the process's start time, which travels back with its pid so that a
    // reused pid is never signalled.
    std::optional<std::uint64_t> startTime;

    // One scan entry of the helper's reply; nothing when "pid", "ppid", "name" or "type" is missing,
    // of another type or out of range.
    static std::optional<MaintenanceProcess> fromScanEntry(const nlohmann::ordered_json& entry);

    static std::optional<ProcessType> processTypeFromRawValue(const QString& raw);
    static QString rawValue(ProcessType type);

    // The login name of uid, else the id in decimal (the unsigned id, or "-1" when none was sent).
    QString username() const;
    static QString username(std::int32_t uid);

    bool operator==(const MaintenanceProcess&) const = default;
};

} // namespace orvo
