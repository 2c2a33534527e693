#pragma once

#include "Shared/HelperInstallation.h"

#include <mutex>
#include <string>
#include <string_view>

namespace orvo::helper {

// The daemon's log: every line goes to standard error (the journal under systemd) and to
// helper.log in the log folder. The folder must be a real directory owned by the daemon's user and
// writable by nobody else; the file is opened without following links and must be a regular file.
// Anything else leaves the file out, once said on standard error. Writes never fail visibly.
class HelperLog {
public:
    static constexpr const char* kDefaultDirectory = helperinstallation::kLogDirectory;
    static constexpr const char* kFileName = "helper.log";

    explicit HelperLog(std::string directory);
    ~HelperLog();
    HelperLog(const HelperLog&) = delete;
    HelperLog& operator=(const HelperLog&) = delete;

    // "[<UTC time> +0000] <message>" and a line feed.
    void line(std::string_view message);
    // Text without time stamps, written in one piece.
    void block(std::string_view text);

    const std::string& directory() const { return directory_; }

private:
    void write(std::string_view text);
    int fileLocked();

    std::string directory_;
    std::mutex mutex_;
    int fd_ = -1;
    bool refused_ = false;
};

} // namespace orvo::helper
