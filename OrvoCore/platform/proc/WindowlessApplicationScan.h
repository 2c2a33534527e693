#pragma once

#include "platform/ApplicationIdentity.h"
#include "platform/ProcessTable.h"

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace orvo {

// The applications the desktop launched that have no window (yet): processes whose sandbox,
// systemd unit or launch environment names a desktop id, of our user, in our login session and,
// if their environment names a display, naming ours. A walk over the process table that reads
// only the processes the last walk did not see, and what it learnt of each is kept while the
// process lives. Not thread-safe: its owner serialises the calls.
class WindowlessApplicationScan {
public:
    struct Options {
        const ProcessTable* table = nullptr;
        // The desktop id a process was launched as.
        std::function<std::optional<ApplicationIdentity>(pid_t)> identifyLaunched;
        // The login session of a process, ours included.
        std::function<std::optional<QString>(pid_t)> loginSession;
        // Whether a DISPLAY value names the display we list applications for.
        std::function<bool(const QString&)> isOurDisplay;
    };
    // What a process's DISPLAY says.
    enum class DisplayFact { unset, ours, other, unknown };

    explicit WindowlessApplicationScan(Options options);

    // Walks the table; found() for each windowless application that known() does not list yet.
    void scan(const std::function<bool(pid_t)>& known,
              const std::function<void(const ProcessStat&, const std::optional<ApplicationIdentity>&)>& found);
    // One process the last walk may not have seen. parent: the parent's record, asked for only
    // when it decides.
    bool isWindowlessApplication(const ProcessStat& stat, const std::function<const ProcessStat*()>& parent);
    // The desktop id the process was launched as, read once per process.
    const std::optional<ApplicationIdentity>& launchedIdentity(const ProcessStat& stat);
    DisplayFact displayOf(const ProcessStat& stat);

private:
    using LaunchKey = std::pair<pid_t, std::uint64_t>;
    // Read once per process.
    struct ProcessFacts {
        std::optional<std::optional<QString>> session;
        std::optional<DisplayFact> display;
    };
    // The processes the last walk saw, by pid: the instance it saw, its parent's (0: none) and
    // what it read of it.
    struct SeenProcess {
        std::uint64_t instance = 0;
        pid_t ppid = 0;
        std::uint64_t parentInstance = 0;
        std::uint64_t startTime = 0;
    };

    const std::optional<QString>& ourSession();
    void scanWholeTable(const std::function<bool(pid_t)>& known,
                        const std::function<void(const ProcessStat&, const std::optional<ApplicationIdentity>&)>& found);
    // Drops what was read about processes that are gone.
    void forgetProcessesOtherThan(const std::function<bool(pid_t, std::uint64_t)>& lives);

    Options options_;
    const ProcessTable& table_;
    std::optional<std::optional<QString>> ownSession_;
    std::map<LaunchKey, std::optional<ApplicationIdentity>> launchedCache_;
    std::map<LaunchKey, ProcessFacts> factsCache_;
    std::unordered_map<pid_t, SeenProcess> seenProcesses_;
};

} // namespace orvo
