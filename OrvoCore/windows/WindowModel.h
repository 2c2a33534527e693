#pragma once

#include "protection/FullScreenSpaces.h" // FullScreenSpaceInfo

#include <QRectF>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace orvo {

// One window of the window list, after the refresh pass has filtered and named it.
struct WindowItem {
    // How the title was obtained; ordered.
    enum class TitleQuality : int {
        otherSpacePlaceholder = 0,
        appFallback = 1,
        accessibilityRecovered = 2,
        direct = 3,
    };
    static std::optional<TitleQuality> titleQualityFromRaw(int raw);

    std::uint32_t id = 0; // the X window id
    QString title;
    QRectF bounds;
    std::int64_t layer = 0;
    pid_t ownerPID = 0;
    float alpha = 1.0f;
    bool isOnScreen = false;
    std::int64_t memoryUsage = 0;
    std::vector<std::uint64_t> spaceIDs; // desktop index + 1, no zeros
    TitleQuality titleQuality = TitleQuality::appFallback;
    std::optional<QString> finderPath;
    bool isTitleFallback = false;
    bool isProtected = false;
    bool isBlacklisted = false;

    bool operator==(const WindowItem&) const = default;
};

// One running process with its windows.
struct AppInstance {
    pid_t pid = 0;
    QString appName;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> icon; // icon name from the desktop entry
    std::vector<WindowItem> windows;
    double cpuUsage = 0;

    pid_t id() const { return pid; }
    std::int64_t totalMemory() const;
    bool operator==(const AppInstance&) const = default;
};

// Every process of one application.
struct AppGroup {
    QString bundleIdentifier;
    QString name;
    std::optional<QString> icon;
    std::vector<AppInstance> instances;

    const QString& id() const { return bundleIdentifier; }
    std::int64_t totalWindows() const;
    bool operator==(const AppGroup&) const = default;
};

enum class WindowSortOption { name, cpu, memory };
QString rawValue(WindowSortOption option);
QString iconName(WindowSortOption option);
std::optional<WindowSortOption> windowSortOptionFromRaw(const QString& raw);
const std::vector<WindowSortOption>& allWindowSortOptions();

// One desktop.
struct Space {
    struct User {
        std::int64_t index = 0;
        bool operator==(const User&) const = default;
    };
    struct FullScreen {
        QString appName;
        bool operator==(const FullScreen&) const = default;
    };
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };
    using SpaceType = std::variant<User, FullScreen, Unknown>;

    std::int64_t id = 0;
    QString uuid;
    SpaceType type = Unknown{};
    QString name; // as the window manager publishes it (_NET_DESKTOP_NAMES); empty when it names none
    std::vector<WindowItem> windows;

    QString displayName() const;
    // What the user calls it: the published name, else displayName.
    QString title() const { return name.isEmpty() ? displayName() : name; }
    // Identity only: the same desktop.
    bool operator==(const Space& other) const { return id == other.id && uuid == other.uuid; }
};

// One display with its desktops.
struct DisplayInfo {
    QString id;
    QString name;
    std::vector<Space> spaces;

    bool operator==(const DisplayInfo& other) const { return id == other.id && spaces == other.spaces; }
};

} // namespace orvo
