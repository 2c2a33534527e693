/*
 * Turns one JSON entry of the helper's scan into a MaintenanceProcess and finds the login name for
 * its user id. fromScanEntry() reads the fields through small readers that answer nothing for a
 * missing, mistyped or out-of-range value; it then rejects the entry if a required field failed
 * and uses a default for an optional one.
 */
#include "helperclient/MaintenanceProcess.h"

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <unistd.h>

#include <limits>
#include <vector>

namespace orvo {

namespace {

// Refuses a number that does not fit instead of narrowing it: 4294967297 cut to 32 bits would
// become 1, the pid of another process.
std::optional<std::int32_t> int32Field(const nlohmann::ordered_json& entry, const char* key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_integer())
        return std::nullopt;
    // The library keeps unsigned and signed integers apart, and is_number_integer() is true for
    // both. Each is checked in its own type, since a huge unsigned value read as signed could come
    // out negative.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
            return std::nullopt;
        return std::int32_t(value);
    }
    const auto value = it->get<std::int64_t>();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(value);
}

std::optional<QString> stringField(const nlohmann::ordered_json& entry, const char* key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// A user id as the kernel has it (unsigned 32 bits), kept in the signed field bit for bit.
std::optional<std::int32_t> uidField(const nlohmann::ordered_json& entry)
{
    const auto it = entry.find("uid");
    if (it == entry.end() || !it->is_number_integer())
        return std::nullopt;
    const auto value = it->get<std::int64_t>();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt;
    // 4294967294 is stored as -2, and username() casts it back to 4294967294.
    return std::int32_t(std::uint32_t(value));
}

} // namespace

std::optional<MaintenanceProcess::ProcessType> MaintenanceProcess::processTypeFromRawValue(const QString& raw)
{
    // Compares against rawValue(), so the spellings live in one place. A new type must be added to
    // this list too, or its entries are dropped from the scan.
    for (auto type : {ProcessType::running, ProcessType::zombie, ProcessType::orphan, ProcessType::parent})
        if (rawValue(type) == raw)
            return type;
    return std::nullopt;
}

QString MaintenanceProcess::rawValue(ProcessType type)
{
    switch (type) {
    case ProcessType::running:
        return QStringLiteral("running");
    case ProcessType::zombie:
        return QStringLiteral("zombie");
    case ProcessType::orphan:
        return QStringLiteral("orphan");
    case ProcessType::parent:
        return QStringLiteral("parent");
    }
    return {};
}

std::optional<MaintenanceProcess> MaintenanceProcess::fromScanEntry(const nlohmann::ordered_json& entry)
{
    if (!entry.is_object())
        return std::nullopt;
    const auto pid = int32Field(entry, "pid");
    const auto ppid = int32Field(entry, "ppid");
    const auto name = stringField(entry, "name");
    const auto typeText = stringField(entry, "type");
    if (!pid || !ppid || !name || !typeText)
        return std::nullopt;
    const auto type = processTypeFromRawValue(*typeText);
    if (!type)
        return std::nullopt;
    MaintenanceProcess process;
    process.pid = *pid;
    process.ppid = *ppid;
    process.name = *name;
    process.type = *type;
    process.uid = uidField(entry).value_or(-1);
    process.pgid = int32Field(entry, "pgid").value_or(0);
    process.pname = stringField(entry, "pname").value_or(QStringLiteral("unknown"));
    process.path = stringField(entry, "path").value_or(QString());
    process.args = stringField(entry, "args").value_or(QString());
    // Without a usable start time the field stays unset, and the process can then be recognised by
    // its pid alone.
    if (const auto it = entry.find("startTime"); it != entry.end() && it->is_number_unsigned())
        process.startTime = it->get<std::uint64_t>();
    return process;
}

QString MaintenanceProcess::username() const { return username(uid); }

QString MaintenanceProcess::username(std::int32_t uid)
{
    // -1 is "no id", not the unsigned id 4294967295.
    if (uid == -1)
        return QStringLiteral("-1");
    const auto id = uid_t(std::uint32_t(uid));
    // sysconf() answers -1 when the system names no limit; the fixed size serves then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r() also returns 0 when no such user exists and leaves found null, so both are
    // tested. The name points into buffer and is copied into the QString before buffer goes.
    if (getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(std::uint32_t(uid));
}

} // namespace orvo
