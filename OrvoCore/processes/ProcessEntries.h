#pragma once

#include "vocabulary/AppInfo.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orvo {

class ProcessTable;
class UserSettings;

// The rules and list entries kept under the identifier of an application that no desktop entry
// names (AppInfo::unknownApplicationKey): they name a process, not a program, so each lasts while
// the process it was made for runs, and goes once that process has ended, before another process
// can take its pid. Which process each was made for is kept in a small file of this device's (the
// boot and the process's start time), so an entry outlives a restart of Orvo while its process
// runs; one found without such a record, or made in an earlier boot, goes. Where the boot cannot be
// told, the pid and the start time alone name the process. Each entry that goes is logged with
// why. Main thread only.
class ProcessEntries {
public:
    // statePath: where the owners are kept (empty: nowhere); bootId: this boot's identity, read
    // from the kernel when not given (empty: it cannot be told).
    explicit ProcessEntries(QString statePath = defaultStatePath(), std::optional<QString> bootId = std::nullopt);

    // Records the process of each entry made since the last call and drops the entries whose
    // process has ended; saves when it dropped one. Called with every listing.
    void prune(UserSettings& settings, const std::vector<AppInfo>& listed, const ProcessTable& table);

    static QString defaultStatePath();

private:
    using Owners = std::map<QString, std::uint64_t>;
    Owners loadOwners(bool& fromAnotherBoot);
    void saveOwners();
    const QString& bootId();

    QString statePath_;
    std::optional<QString> bootId_;
    // The start time of the process each entry was made for.
    Owners owners_;
    // What the file holds, as far as this run knows.
    Owners saved_;
    bool startedUp_ = false;
};

} // namespace orvo
