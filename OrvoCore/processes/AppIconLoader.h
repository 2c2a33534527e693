#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QObject;

namespace orvo {

class DesktopEntryIndex;

// Small application icons for the interface, by bundle identifier or variant key. A request is
// answered from the cache at once or not at all; a miss renders the icon off the main thread and
// posts "AppIconDidUpdate" (user info "bundleId": the key) once it is cached. A key that failed is
// answered with nothing for ten minutes, and its failure is logged at most every ten minutes.
// Every operation runs on the main thread.
class AppIconLoader {
public:
    static constexpr int countLimit = 120;
    static constexpr std::int64_t totalCostLimit = 4194304;
    static constexpr double failedIconRetryInterval = 600.0;
    static constexpr double failedIconLogInterval = 600.0;
    static constexpr int targetSize = 32; // points
    static constexpr double targetPixelScale = 2.0;

    static AppIconLoader& shared();

    // index: the installed applications (default: the shared index). dataDirectories: where icon
    // themes (<dir>/icons) and pixmaps (<dir>/pixmaps) are looked up, best first; default
    // $XDG_DATA_HOME, ~/.icons and $XDG_DATA_DIRS, read at each render.
    explicit AppIconLoader(DesktopEntryIndex* index = nullptr, std::optional<QStringList> dataDirectories = std::nullopt);
    ~AppIconLoader();
    AppIconLoader(const AppIconLoader&) = delete;
    AppIconLoader& operator=(const AppIconLoader&) = delete;

    // path: the application's desktop entry (or an image file), tried before the bundle identifier.
    std::optional<QImage> icon(const QString& key, const std::optional<QString>& path = std::nullopt);
    // Calls `done` with the icon once the loader has it, or with nothing once its load failed: at
    // once when that is known, else when the load it starts (or that is under way) ends.
    void iconWhenReady(const QString& key, std::function<void(const std::optional<QImage>&)> done);
    void reloadIcon(const QString& key);
    void clearCache();

    // 4 x W x H bytes, each side at least 64 pixels.
    static std::int64_t cacheCost(const QImage& image);

    // Renders the icon of an application at 32 x 32 points, 2 pixels per point (or at the given
    // number of pixels a side, for other uses than the interface's rows); any thread.
    std::optional<QImage> renderIcon(const QString& bundleIdentifier, const std::optional<QString>& path,
                                     int pixels = int(targetSize * targetPixelScale)) const;
    // The file an Icon= value names: an absolute path, else the best match in the icon themes,
    // else a pixmap.
    std::optional<QString> resolveIconName(const QString& icon) const;

    // Waits for the renders under way and applies their results now (tests).
    void finishPendingLoads();

    // Pixels a point of the pictures windows carry are kept at: the screen's (the highest of
    // several), at least 1 and at most targetPixelScale.
    static double windowIconScale();

private:
    // Identifies one load; clearCache() forgets it but lets it finish.
    struct Task {};
    struct CacheEntry {
        QImage image;
        std::int64_t cost = 0;
        std::list<QString>::iterator position;
    };

    void finishLoad(const QString& key, const std::shared_ptr<Task>& task, const std::optional<QImage>& rendered);
    // What a running application's windows show (main thread).
    std::optional<QImage> windowIcon(const QString& key) const;
    void store(const QString& key, const QImage& image);
    void evict(const QString& key);
    QStringList dataDirectories() const;

    DesktopEntryIndex& index_;
    std::optional<QStringList> dataDirectories_;

    std::unordered_map<QString, CacheEntry> cache_;
    std::list<QString> recency_; // most recently used first
    std::int64_t totalCost_ = 0;
    std::map<QString, std::shared_ptr<Task>> loadingTasks_;
    std::map<QString, double> failedIconCache_;
    std::map<QString, double> failedIconLogDates_;
    std::map<QString, std::vector<std::function<void(const std::optional<QImage>&)>>> waiters_;

    QThreadPool pool_;
    std::unique_ptr<QObject> context_; // receives finished renders on the main thread
};

} // namespace orvo
