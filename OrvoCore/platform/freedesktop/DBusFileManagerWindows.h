#pragma once

#include "platform/FileManagerWindows.h"

#include <QDBusConnection>

namespace orvo {

// org.freedesktop.FileManager1's OpenWindowsWithLocations on the session bus, each call bounded
// by a time limit so that a hung file manager cannot hold up the window rules.
class DBusFileManagerWindows final : public FileManagerWindows {
public:
    explicit DBusFileManagerWindows(QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = 1000);
    QCoro::Task<std::optional<FileManagerWindowListing>> openWindowsWithLocations() override;

private:
    QDBusConnection bus_;
    int timeoutMs_;
};

} // namespace orvo
