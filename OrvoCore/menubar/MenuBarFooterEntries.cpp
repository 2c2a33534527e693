/*
 * Builds the footer menu in two steps: first a typed list of entries, then the same list as plain
 * variant maps for the view. The first step filters and orders the window declarations by the
 * inputs passed in, then appends the switches and the closing entries. The second turns each typed
 * action into an invokable's name with an optional argument. No state is kept between calls, so a
 * changed input shows only after the list is built again.
 */
#include "menubar/MenuBarFooterEntries.h"

#include <QVariantMap>

#include <type_traits>

namespace orvo {

namespace {

bool shown(const ShellWindowDeclaration& row, const MenuBarFooterInputs& inputs)
{
    // Comes before the visibility rule, so even an entry marked as always shown is dropped while
    // its window is absent from the set.
    if (!inputs.windows.count(row.window))
        return false;
    switch (row.entryShown) {
    case WindowEntryShown::never:
        return false;
    case WindowEntryShown::always:
        return true;
    case WindowEntryShown::withHelper:
        return inputs.helperInstalled;
    case WindowEntryShown::whileAltHeld:
        return inputs.altHeld;
    }
    return false;
}

MenuBarFooterEntry windowEntry(const ShellWindowDeclaration& row)
{
    return {QString::fromLatin1(row.entryTitle), QString::fromLatin1(row.entryIcon), OrvoMenuBarAction::openWindow(row.window)};
}

} // namespace

std::vector<MenuBarFooterEntry> menuBarFooterEntries(const MenuBarFooterInputs& inputs)
{
    std::vector<MenuBarFooterEntry> entries;
    for (const auto& row : kShellWindows)
        if (row.entryShown == WindowEntryShown::whileAltHeld && shown(row, inputs))
            entries.push_back(windowEntry(row));
    // An empty title is what makes an entry a divider. It is added only after at least one Alt
    // entry, so the menu never starts with a divider.
    if (!entries.empty())
        entries.push_back({});
    for (const auto& row : kShellWindows)
        if (row.entryShown != WindowEntryShown::whileAltHeld && shown(row, inputs))
            entries.push_back(windowEntry(row));
    // Title and action both name the state a choice leads to: with showHiddenApps true the entry
    // reads "Hide Hidden Apps" and carries setHiddenApps(false).
    entries.push_back({inputs.showHiddenApps ? QStringLiteral("Hide Hidden Apps") : QStringLiteral("Show Hidden Apps"),
                       inputs.showHiddenApps ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                       OrvoMenuBarAction::setHiddenApps(!inputs.showHiddenApps)});
    entries.push_back({inputs.showBackgroundApps ? QStringLiteral("Hide Background Apps") : QStringLiteral("Show Background Apps"),
                       QStringLiteral("server.rack"), OrvoMenuBarAction::setBackgroundApps(!inputs.showBackgroundApps)});
    entries.push_back({});
    if (inputs.canCheckForUpdates)
        entries.push_back({QStringLiteral("Check for Updates..."), QStringLiteral("arrow.clockwise.circle"), OrvoMenuBarAction::checkForUpdates()});
    entries.push_back({QStringLiteral("Quit Orvo"), QStringLiteral("power"), OrvoMenuBarAction::terminate()});
    return entries;
}

QVariantList menuBarFooterEntriesForView(const std::vector<MenuBarFooterEntry>& entries)
{
    QVariantList list;
    for (const auto& entry : entries) {
        // Must be tested before the action is read: a divider still holds the default terminate
        // action and would otherwise become an entry that quits.
        if (entry.isDivider()) {
            list.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("divider")}});
            continue;
        }
        QString invoke;
        QVariant argument;
        // A new kind of action needs its own branch here; without one this still compiles and
        // invoke stays empty.
        std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, OrvoMenuBarAction::OpenWindow>) {
                    invoke = QStringLiteral("openWindow");
                    argument = QString::fromLatin1(declaration(a.window).id);
                } else if constexpr (std::is_same_v<A, OrvoMenuBarAction::SetHiddenApps>) {
                    invoke = QStringLiteral("setHiddenApps");
                    argument = a.show;
                } else if constexpr (std::is_same_v<A, OrvoMenuBarAction::SetBackgroundApps>) {
                    invoke = QStringLiteral("setBackgroundApps");
                    argument = a.show;
                } else if constexpr (std::is_same_v<A, OrvoMenuBarAction::CheckForUpdates>) {
                    invoke = QStringLiteral("checkForUpdates");
                } else if constexpr (std::is_same_v<A, OrvoMenuBarAction::Terminate>) {
                    invoke = QStringLiteral("terminate");
                }
            },
            entry.action.value);
        // The argument is joined on to keep entries with the same invokable distinct: a false
        // switch gives "setHiddenApps:false", while quitting gives just "terminate".
        QVariantMap item{{QStringLiteral("kind"), QStringLiteral("action")},
                         {QStringLiteral("titleKey"), entry.titleKey},
                         {QStringLiteral("icon"), entry.icon},
                         {QStringLiteral("invoke"), invoke},
                         {QStringLiteral("action"), argument.isValid() ? invoke + QLatin1Char(':') + argument.toString() : invoke}};
        if (argument.isValid())
            item.insert(QStringLiteral("argument"), argument);
        list.append(item);
    }
    return list;
}

} // namespace orvo
