import QtQuick
import Orvo.Style

// A stand-in for the popover bridge: the same properties, row roles and invokables, driven by
// the test. It filters its rows by the search text, keeps the selection, and records every call.
QtObject {
    id: bridge

    property ListModel apps: ListModel {}
    property int appCount: apps.count
    property string searchText: ""
    property int selectionCount: 0
    property string centerContent: selectionCount > 0 ? "quitSelection" : (showUsageTips ? "tip" : "none")
    property string quitSelectionText: tr("Quit %lld Selected").replace("%lld", String(selectionCount))
    property string currentTip: "Hover a row to see why an app is kept open."
    property bool tipHovered: false
    property bool showOnboardingMenuItem: false
    property bool helperInstalled: true
    property bool showHiddenApps: false
    property bool showBackgroundApps: true
    property bool updateAvailable: false
    property bool reduceMotion: false
    property bool visible: true
    property bool showUsageTips: true
    property int menuPid: 0
    property var menuItems: []
    property bool footerMenuOpen: false
    property int highlightedIndex: -1
    property bool compositing: true
    property bool canOpenSettings: true
    property bool canOpenAbout: true
    property bool canOpenOnboarding: true
    property bool canOpenMaintenance: true
    property bool canCheckForUpdates: true

    property var calls: []
    property var allApps: []
    property var selected: ({})

    signal systemAppBlacklistConfirmationRequested(int pid, string title, string message, string cancelText, string confirmText)
    signal closeMenusRequested()

    property QtObject actions: QtObject {
        function record(name, value) { bridge.record("actions." + name, value) }
        function setHiddenApps(show) { record("setHiddenApps", show) }
        function setBackgroundApps(show) { record("setBackgroundApps", show) }
        function openSettings() { record("openSettings") }
        function openWindow(id) { record("openWindow", id) }
        function checkForUpdates() { record("checkForUpdates") }
        function terminate() { record("terminate") }
    }

    function record(name, value) {
        const list = calls.slice()
        list.push(value === undefined ? name : name + ":" + value)
        calls = list
    }

    function tr(key) { return Theme.tr(key) }

    // The footer menu as the real bridge makes it from the inputs above.
    readonly property var footerEntries: fixture.footerEntries({
        altHeld: showOnboardingMenuItem, helperInstalled: helperInstalled, showHiddenApps: showHiddenApps,
        showBackgroundApps: showBackgroundApps, canCheckForUpdates: canCheckForUpdates,
        windows: [canOpenSettings ? "settings" : "", canOpenAbout ? "about" : "", canOpenOnboarding ? "onboarding" : "",
                  canOpenMaintenance ? "maintenance" : ""]
    })

    // The field table, as the real bridge has it: one map of the values, one setValue.
    readonly property var values: ({
        appCount: appCount, searchText: searchText, selectionCount: selectionCount, centerContent: centerContent,
        quitSelectionText: quitSelectionText, currentTip: currentTip, tipHovered: tipHovered,
        footerEntries: footerEntries, updateAvailable: updateAvailable,
        reduceMotion: reduceMotion, visible: visible, menuPid: menuPid, menuItems: menuItems, footerMenuOpen: footerMenuOpen,
        highlightedIndex: highlightedIndex, compositing: compositing, canOpenSettings: canOpenSettings
    })
    function setValue(key, value) { bridge[key] = value }

    // Rows as plain objects; missing roles take the values of a plain, unprotected row.
    function setApps(list) {
        allApps = list.map(function (app, i) {
            return Object.assign({
                rowKey: String(app.pid || i + 1), pid: i + 1, name: "", bundleIdentifier: "", iconSource: "",
                iconOpacity: 1.0, iconGrayscale: 0.0, showBaseRing: true, ringHasProgress: false,
                ringProgress: 0.0, ringColor: "#3d8be6", ringLabel: "", ringProtected: false,
                badgeIcon: "", badgeColor: "#007aff", badgeEmphasis: "normal", badgeHelpText: "",
                statusText: "", statusIsLease: false, resourceText: "", isHidden: false,
                isSelected: false, isSelectionMode: false, menuItems: [],
                dissolvePhase: "idle", iconFlash: false, showSmoke: false, dissolveScale: 1.0,
                dissolveOpacity: 1.0, maskOpacity: 0.0, failureReason: "", shakeCount: 0, isQuitting: false
            }, app)
        })
        refresh()
    }

    function refresh() {
        const needle = searchText.toLowerCase()
        const shown = allApps.filter(function (app) {
            return needle.length === 0 || app.name.toLowerCase().indexOf(needle) >= 0
                || (app.bundleIdentifier.length > 0 && app.bundleIdentifier.toLowerCase().indexOf(needle) >= 0)
        })
        let count = 0
        for (const key in selected) if (selected[key]) ++count
        selectionCount = count
        apps.clear()
        for (const app of shown) {
            const row = Object.assign({}, app)
            row.isSelected = selected[app.pid] === true
            row.isSelectionMode = count > 0
            apps.append(row)
        }
    }

    // Changes roles of one shown row, as the model's dataChanged would.
    function updateRow(pid, changes) {
        for (let i = 0; i < apps.count; ++i) {
            if (apps.get(i).pid === pid) {
                for (const key in changes)
                    apps.setProperty(i, key, changes[key])
            }
        }
    }

    onSearchTextChanged: { record("searchText", searchText); refresh() }

    function toggleSelect(pid) {
        record("toggleSelect", pid)
        const next = Object.assign({}, selected)
        next[pid] = !next[pid]
        selected = next
        refresh()
    }
    function requestQuit(pid) { record("requestQuit", pid) }
    function setMoreHovered(pid, hovered) { if (hovered) record("setMoreHovered", pid) }
    function clickMore(pid) { record("clickMore", pid) }
    function setMenuHovered(hovered) {}
    // What the real bridge does once the pointer has rested: the menu of that row opens.
    function openMenu(pid, items) { menuItems = items; menuPid = pid }
    function chooseMenuItem(action) { record("chooseMenuItem", menuPid + "/" + action); menuPid = 0 }
    function closeMenus() {
        const open = menuPid !== 0 || footerMenuOpen
        menuPid = 0
        if (footerMenuOpen) { footerMenuOpen = false; closeMenusRequested() }
        return open
    }
    function menuOrigin(anchor, size) { return Qt.point(anchor.x, anchor.y + anchor.height + 2) }
    function moveHighlight(step) { record("moveHighlight", step) }
    function activateHighlighted() { record("activateHighlighted") }
    function activateOrHide(pid) { record("activateOrHide", pid) }
    function quitSelection() { record("quitSelection") }
    function clickTip() { record("clickTip") }
    function tipLineShown() { record("tipLineShown") }
    function confirmBlacklist(pid) { record("confirmBlacklist", pid) }
}
