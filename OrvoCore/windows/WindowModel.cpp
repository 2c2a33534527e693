/*
 * Computes what the window model derives instead of storing: memory and window totals, the text
 * and icon name of a sort option, and the numbered or full-screen label of a desktop. Totals are
 * summed afresh from the vectors on a call, so they need no upkeep when windows change. Reading a
 * sort option back from text searches the shared option list.
 */
#include "windows/WindowModel.h"

#include "platform/StringTables.h"

namespace orvo {

std::optional<WindowItem::TitleQuality> WindowItem::titleQualityFromRaw(int raw)
{
    // The bounds repeat the enumerators 0 to 3, so a new quality must widen them; 4 gives nothing.
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return TitleQuality(raw);
}

std::int64_t AppInstance::totalMemory() const
{
    std::int64_t total = 0;
    for (const WindowItem& w : windows)
        total += w.memoryUsage;
    return total;
}

std::int64_t AppGroup::totalWindows() const
{
    std::int64_t total = 0;
    for (const AppInstance& i : instances)
        total += std::int64_t(i.windows.size());
    return total;
}

QString rawValue(WindowSortOption option)
{
    switch (option) {
    case WindowSortOption::name: return QStringLiteral("Name");
    case WindowSortOption::cpu: return QStringLiteral("CPU");
    case WindowSortOption::memory: return QStringLiteral("Memory");
    }
    return {};
}

QString iconName(WindowSortOption option)
{
    switch (option) {
    case WindowSortOption::name: return QStringLiteral("textformat.abc");
    case WindowSortOption::cpu: return QStringLiteral("cpu");
    case WindowSortOption::memory: return QStringLiteral("memorychip");
    }
    return {};
}

const std::vector<WindowSortOption>& allWindowSortOptions()
{
    static const std::vector<WindowSortOption> all{WindowSortOption::name, WindowSortOption::cpu, WindowSortOption::memory};
    return all;
}

std::optional<WindowSortOption> windowSortOptionFromRaw(const QString& raw)
{
    // The match is exact, so "cpu" finds nothing, and an option left out of the list cannot be
    // read back.
    for (WindowSortOption option : allWindowSortOptions())
        if (rawValue(option) == raw)
            return option;
    return std::nullopt;
}

QString Space::displayName() const
{
    if (const auto* user = std::get_if<User>(&type)) {
        const QString prefix = localizedString(QStringLiteral("Desktop"));
        // Index 2 gives "Desktop 2"; 0 or less gives the bare word.
        return user->index >= 1 ? prefix + QLatin1Char(' ') + QString::number(user->index) : prefix;
    }
    if (const auto* full = std::get_if<FullScreen>(&type))
        return full->appName == QLatin1String("Fullscreen") ? localizedString(QStringLiteral("Full Screen")) : full->appName;
    return QStringLiteral("Space");
}

} // namespace orvo
