#pragma once

#include "vocabulary/AppInfo.h"

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace orvo {

class ProcessTable;
class UserSettings;

// The rules and list entries kept under the identifier of an application that no desktop entry
// names (AppInfo::unknownApplicationKey): they name a process, not a program, so each lasts while
// the process it was made for runs, and goes once that process has ended, before another process
// can take its pid. One found when the program starts was made for a process of an earlier run,
// which cannot be told from one that took its pid since: it goes too. Main thread only.
class ProcessEntries {
public:
    // Records the process of each entry made since the last call and drops the entries whose
    // process has ended; saves when it dropped one. Called with every listing.
    void prune(UserSettings& settings, const std::vector<AppInfo>& listed, const ProcessTable& table);

private:
    // The start time of the process each entry was made for.
    std::map<QString, std::uint64_t> owners_;
    bool startedUp_ = false;
};

} // namespace orvo
