#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <map>
#include <optional>

namespace orvo {

// What the desktop's file manager says about its open windows (org.freedesktop.FileManager1).
struct FileManagerWindowListing {
    pid_t owner = 0; // the process that serves the interface; 0: not known
    // Window key (as the file manager names it) -> the locations it shows, as URIs.
    std::map<QString, QStringList> locations;
    bool operator==(const FileManagerWindowListing&) const = default;
};

class FileManagerWindows {
public:
    virtual ~FileManagerWindows() = default;
    // Nothing when no file manager serves the interface, it does not tell, or it does not answer
    // in time.
    virtual QCoro::Task<std::optional<FileManagerWindowListing>> openWindowsWithLocations() = 0;
};

} // namespace orvo
