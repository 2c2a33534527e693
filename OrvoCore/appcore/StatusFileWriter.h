#pragma once

#include "lease/AIAppLeaseListEntry.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace orvo {

class SceneConfigManager;
class UserSettings;

// The snapshot of our state that scripts driving us through URL commands read back:
// ~/.orvo_status.json, pretty-printed with sorted keys, mode 0600 from its first byte, replaced as
// a whole. Nothing here reads it. Main thread only.
class StatusFileWriter {
public:
    static constexpr const char* kFileName = ".orvo_status.json";
    static constexpr const char* kStandardModeName = "Standard Mode";

    // Where the state is read. Unset readers count as empty (no settings: no lists, switches off).
    std::function<std::shared_ptr<UserSettings>()> settings;
    std::function<SceneConfigManager*()> sceneManager;
    // The active and grace leases by application key, every one the lease manager holds (whether
    // or not its application is listed now), as "lease.list" answers them.
    std::function<QCoro::Task<std::map<QString, AIAppLeaseListEntry>>()> leases;
    std::function<bool()> demoModeActive;
    // The user's home directory (tests give their own).
    std::function<QString()> homeDirectory;

    StatusFileWriter();

    QString filePath() const;
    // The whole document (keys in any order; it is written sorted).
    QCoro::Task<nlohmann::json> snapshot() const;
    // Collects and writes. Never fails towards the caller: a missing home directory, a path that
    // is a symbolic link (refused with a log line) or a failed write leave no file or the old one.
    QCoro::Task<void> writeStatusFile() const;

    // The document's bytes: pretty-printed, keys sorted at every level, UTF-8.
    static QByteArray encode(const nlohmann::json& document);
};

} // namespace orvo
