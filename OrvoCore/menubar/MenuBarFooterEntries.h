#pragma once

#include "presentation/OrvoMenuBarAction.h"
#include "vocabulary/ShellWindow.h"

#include <QString>
#include <QVariantList>

#include <set>
#include <vector>

namespace orvo {

// What the footer menu shows depends on.
struct MenuBarFooterInputs {
    // Alt is held while the popover is open (the tray's menu never sees it).
    bool altHeld = false;
    bool helperInstalled = false;
    bool showHiddenApps = false;
    bool showBackgroundApps = false;
    // An updater is there to ask.
    bool canCheckForUpdates = false;
    // The windows that exist; an entry whose window does not is left out.
    std::set<ShellWindow> windows;
};

// One entry of the footer menu: a string-table key, a symbol and what choosing it does; an entry
// without a title is a divider.
struct MenuBarFooterEntry {
    QString titleKey;
    QString icon;
    OrvoMenuBarAction action = OrvoMenuBarAction::terminate();
    bool isDivider() const { return titleKey.isEmpty(); }
};

// The popover's footer menu, and the tray icon's menu after its scenes, made once for both: the
// windows' entries of vocabulary/ShellWindow.h in their order (those shown while Alt is held first,
// set apart by a divider), then the list's two switches, a divider, the update check and "Quit Orvo".
std::vector<MenuBarFooterEntry> menuBarFooterEntries(const MenuBarFooterInputs& inputs);

// The entries as the shell's footer menu reads them: [{kind: "action" | "divider", titleKey, icon,
// action, invoke, argument}], where `invoke` names the invokable of the footer's sink
// (MenuBarActionEmitter) that choosing it calls, with `argument` when it has one, and `action`
// tells the entries apart.
QVariantList menuBarFooterEntriesForView(const std::vector<MenuBarFooterEntry>& entries);

} // namespace orvo
