/*
 * Cleans up one process's window list and orders the application groups, with free functions that
 * keep no state between calls. WindowManager::buildAppGroups runs the three list steps in turn:
 * filter, drop shadowed windows, merge duplicates. The filter must come first because it reads
 * isTitleFallback, which merging clears. The two later steps sort into display order themselves
 * and compare each window with those already kept, so the sort decides which duplicate survives.
 * The group sorts are stable, so ties keep their incoming order.
 */
#include "windows/WindowListSteps.h"

#include <QCollator>

#include <algorithm>
#include <cmath>
#include <map>

namespace orvo::windowlist {

namespace {

bool onCurrentSpace(const WindowItem& w, const std::set<std::uint64_t>& current)
{
    if (current.empty())
        return false;
    return std::any_of(w.spaceIDs.begin(), w.spaceIDs.end(), [&](std::uint64_t s) { return current.count(s) > 0; });
}

bool isTitled(const WindowItem& w)
{
    return w.titleQuality == WindowItem::TitleQuality::accessibilityRecovered
        || w.titleQuality == WindowItem::TitleQuality::direct;
}

bool carriesAppName(const WindowItem& w, const QString& appName)
{
    return !appName.isEmpty() && w.isTitleFallback && w.title == appName;
}

// An area of exactly 80000 still counts: 400 x 200 is small, 401 x 200 is not.
bool isSmall(const WindowItem& w)
{
    const double width = w.bounds.width(), height = w.bounds.height();
    return height <= 120 || (width <= 420 && height <= 180) || width * height <= 80000;
}

// Either at most 130 on both sides, or about 500 wide. 499 x 501 passes anywhere; 500 x 485 passes
// only with x near 0.
bool isPlaceholderSized(const WindowItem& w)
{
    const double x = w.bounds.x(), width = w.bounds.width(), height = w.bounds.height();
    if (width <= 130 && height <= 130)
        return true;
    return std::abs(width - 500) < 2
        && (std::abs(height - 500) < 2 || (std::abs(x) < 2 && height >= 480 && height <= 520));
}

double areaOf(const WindowItem& w) { return w.bounds.width() * w.bounds.height(); }

// Fractions are cut towards zero, so x = 10.2 and x = 10.9 give the same key. The four numbers
// come last, so a '|' inside the title cannot make two different windows share a key.
QString mergeKey(const WindowItem& w)
{
    auto whole = [](double v) { return QString::number(static_cast<long long>(std::trunc(v))); };
    return w.title + QLatin1Char('|') + whole(w.bounds.x()) + QLatin1Char('|') + whole(w.bounds.y()) + QLatin1Char('|')
        + whole(w.bounds.width()) + QLatin1Char('|') + whole(w.bounds.height());
}

std::int64_t groupMemory(const AppGroup& g)
{
    std::int64_t total = 0;
    for (const AppInstance& i : g.instances)
        total += i.totalMemory();
    return total;
}

double groupCpu(const AppGroup& g)
{
    double total = 0;
    for (const AppInstance& i : g.instances)
        total += i.cpuUsage;
    return total;
}

} // namespace

void sortIntoDisplayOrder(std::vector<WindowItem>& windows)
{
    std::stable_sort(windows.begin(), windows.end(), [](const WindowItem& a, const WindowItem& b) {
        if (a.isOnScreen != b.isOnScreen)
            return a.isOnScreen;
        const double areaA = areaOf(a), areaB = areaOf(b);
        if (areaA != areaB)
            return areaA > areaB;
        // The id settles equal areas, so the result does not depend on the order in which the
        // windows came in.
        return a.id < b.id;
    });
}

std::vector<WindowItem> filterProcessWindows(const std::vector<WindowItem>& windows, const QString& appName,
                                             const std::set<std::uint64_t>& currentSpaces)
{
    // Worked out over the whole list before anything is dropped: a small window bearing only the
    // application's name goes only if a titled window remains reachable on the current desktop.
    const bool visibleTitled = std::any_of(windows.begin(), windows.end(), [&](const WindowItem& w) {
        return isTitled(w) && (w.isOnScreen || onCurrentSpace(w, currentSpaces));
    });
    std::vector<WindowItem> out;
    for (const WindowItem& w : windows) {
        bool keep = true;
        if (w.isOnScreen) {
            keep = !(visibleTitled && carriesAppName(w, appName) && isSmall(w));
        } else if (onCurrentSpace(w, currentSpaces)) {
            // Off screen but on a current desktop, such as a hidden window: the same test as for a
            // visible one.
            keep = !visibleTitled || !(carriesAppName(w, appName) && isSmall(w));
        } else if (w.isTitleFallback) {
            // Off every current desktop only fallback titles are examined; a window with a title
            // of its own is kept whatever its size.
            const bool named = !appName.isEmpty() && w.title == appName;
            const bool otherSpace = w.title == QLatin1String("Window (Other Space)")
                || (!appName.isEmpty() && w.title == appName + QStringLiteral(" (Other Space)") && isPlaceholderSized(w));
            const bool parked = isPlaceholderSized(w) && std::abs(w.bounds.y() - 580) < 4;
            keep = !(named || otherSpace || parked);
        }
        if (keep)
            out.push_back(w);
    }
    return out;
}

std::vector<WindowItem> removeShadowedDuplicates(std::vector<WindowItem> windows)
{
    if (windows.size() < 2)
        return windows;
    // Windows are compared only with those already kept, so on-screen and larger ones get to do
    // the shadowing.
    sortIntoDisplayOrder(windows);
    std::vector<WindowItem> kept;
    for (WindowItem& w : windows) {
        const bool shadowed = std::any_of(kept.begin(), kept.end(), [&](const WindowItem& k) {
            if (k.ownerPID != w.ownerPID || k.layer != w.layer)
                return false;
            // Relies on the declaration order of TitleQuality. A window that isTitled accepts is
            // not dropped here unless the enum ranks it below accessibilityRecovered.
            if (!(w.titleQuality < k.titleQuality && w.titleQuality < WindowItem::TitleQuality::accessibilityRecovered))
                return false;
            // Each value is compared by itself: frames (100, 100, 800, 600) and (106, 100, 800,
            // 592) match, while x = 109 would not.
            if (std::abs(k.bounds.x() - w.bounds.x()) > 8 || std::abs(k.bounds.y() - w.bounds.y()) > 8
                || std::abs(k.bounds.width() - w.bounds.width()) > 8 || std::abs(k.bounds.height() - w.bounds.height()) > 8)
                return false;
            // Two off-screen windows must also share a desktop; without that, equal frames on
            // different desktops stay separate.
            if (k.isOnScreen || w.isOnScreen)
                return true;
            return std::any_of(k.spaceIDs.begin(), k.spaceIDs.end(), [&](std::uint64_t s) {
                return std::find(w.spaceIDs.begin(), w.spaceIDs.end(), s) != w.spaceIDs.end();
            });
        });
        if (!shadowed)
            kept.push_back(std::move(w));
    }
    return kept;
}

std::vector<WindowItem> mergeDuplicates(std::vector<WindowItem> windows)
{
    sortIntoDisplayOrder(windows);
    std::set<std::uint32_t> seenIds;
    std::vector<WindowItem> out;
    // Holds indexes into out, not pointers, because push_back may move the elements.
    std::map<QString, std::size_t> positions;
    for (WindowItem& w : windows) {
        if (!seenIds.insert(w.id).second)
            continue;
        const QString key = mergeKey(w);
        const auto it = positions.find(key);
        if (it == positions.end()) {
            positions.emplace(key, out.size());
            out.push_back(std::move(w));
            continue;
        }
        WindowItem& kept = out[it->second];
        // Both can be seen, so both stay. The key still points to the first, and later off-screen
        // duplicates merge into that one.
        if (kept.isOnScreen && w.isOnScreen) {
            out.push_back(std::move(w));
            continue;
        }
        // The entry keeps the first window's id, so later actions reach that window. An on-screen
        // one on desktop 1 and a hidden one on desktop 2 become one entry with desktops 1 and 2.
        WindowItem merged = kept;
        merged.isOnScreen = kept.isOnScreen || w.isOnScreen;
        for (std::uint64_t s : w.spaceIDs)
            if (std::find(merged.spaceIDs.begin(), merged.spaceIDs.end(), s) == merged.spaceIDs.end())
                merged.spaceIDs.push_back(s);
        merged.titleQuality = std::max(kept.titleQuality, w.titleQuality);
        merged.isTitleFallback = false;
        merged.finderPath.reset();
        kept = std::move(merged);
    }
    return out;
}

void sortGroupsByPlainName(std::vector<AppGroup>& groups)
{
    // Compares code units, so "Zed" sorts before "alpha".
    std::stable_sort(groups.begin(), groups.end(),
                     [](const AppGroup& a, const AppGroup& b) { return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0; });
}

void sortGroups(std::vector<AppGroup>& groups, WindowSortOption option)
{
    switch (option) {
    case WindowSortOption::name: {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(groups.begin(), groups.end(),
                         [&](const AppGroup& a, const AppGroup& b) { return collator.compare(a.name, b.name) < 0; });
        break;
    }
    case WindowSortOption::cpu:
        std::stable_sort(groups.begin(), groups.end(),
                         [](const AppGroup& a, const AppGroup& b) { return groupCpu(a) > groupCpu(b); });
        break;
    case WindowSortOption::memory:
        std::stable_sort(groups.begin(), groups.end(),
                         [](const AppGroup& a, const AppGroup& b) { return groupMemory(a) > groupMemory(b); });
        break;
    }
}

} // namespace orvo::windowlist
