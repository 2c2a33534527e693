#pragma once

#include "platform/RunningApplication.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

// One listed application. A value: copies share only the running-application object.
// Identity, equality and hash are the process identifier alone.
struct AppInfo {
    std::int32_t id = 0;
    QString name;
    std::optional<QString> bundleIdentifier;
    bool isActive = false;
    double cpuUsage = 0;
    double memoryUsage = 0;
    bool isPinned = false;
    // Part of the desktop (a panel, the tray host, the window manager, ...) or Orvo itself: a
    // system application that neither the engine nor a bulk action quits.
    bool isDesktopComponent = false;
    std::vector<std::int32_t> relatedPids;
    std::set<std::int32_t> secondaryPids;
    RunningApplicationRef runningApp; // never null

    AppInfo(RunningApplicationRef app, const std::optional<QString>& variantNameSuffix = std::nullopt,
            const std::optional<QString>& variantBundleSuffix = std::nullopt);
    // Synthetic entries (demo rows, tests): the running application stands for this program's own
    // process and is tied to no desktop, so nothing is quit or killed through it.
    AppInfo(std::int32_t pid, const std::optional<QString>& bundleIdentifier, const QString& name);

    bool operator==(const AppInfo& other) const { return id == other.id; }

    bool isSystemApp() const;
    // Whether this is the application in front, `front` being the workspace's frontmost
    // application: one of its own processes owns the active window, or an instance of the desktop
    // entry it goes by does. Asked by every path that quits or closes for idleness.
    bool isInFront(const RunningApplication* front) const;

    static QString baseBundleIdentifier(const QString& identifier);
    // What an application that no desktop entry names goes by where a key is needed (its
    // identifier in the listing, hence its rules, clock and history; its icon; its group in the
    // window switcher): its pid.
    static QString unknownApplicationKey(std::int32_t pid);
    static std::optional<std::int32_t> pidOfUnknownApplicationKey(const QString& key);
    static QString resolveName(const QString& bundleIdentifier);
    static bool isSystemBundleId(const QString& bundleIdentifier);

    static const std::vector<QString>& systemBundleIdPrefixes();
    // Forgets every cached display name (tests, a changed language).
    static void clearNameCache();
};

} // namespace orvo

template <>
struct std::hash<orvo::AppInfo> {
    std::size_t operator()(const orvo::AppInfo& app) const noexcept { return std::hash<std::int32_t>{}(app.id); }
};
