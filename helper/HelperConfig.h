#pragma once

#include "Shared/HelperInstallation.h"

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace orvo::helper {

// Who may talk to the helper, from the root-owned file the installer writes (one "key=value" a line,
// "#" starts a comment):
//   allowed_uid=1000        the installing user (repeatable)
//   allowed_group=orvo      members of this group (repeatable; default "orvo")
//   subreaper=systemd       command names of processes that adopt orphans (repeatable; default "systemd")
// Root is always allowed. A file that is missing, not a regular file, not owned by root or writable
// by anyone but its owner is not trusted: the defaults hold.
struct HelperConfig {
    static constexpr const char* kDefaultPath = helperinstallation::kConfigPath;

    std::set<uid_t> allowedUids;
    std::set<gid_t> allowedGids;
    std::set<std::string> subreaperNames{"systemd"};
    // Why the file was not used, when it was not; empty otherwise.
    std::string problem;

    static HelperConfig load(const std::string& path);
    // Parses the text of a trusted file; unknown keys and bad lines are skipped.
    static HelperConfig parse(const std::string& text);
};

} // namespace orvo::helper
