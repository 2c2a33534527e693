pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style
import Orvo.Style as OrvoStyle

// Privacy & Notifications drawn from plain values: `values` holds the permission states
// (accessibilityGranted, helperToolInstalled, notificationsGranted), whether the helper can be
// installed here and is being installed, the note under its row, and the four notification
// switches. A switch reports its flip through `edited(key, on)`, a button its press through its
// signal; what is shown changes only with the owner's next values. Disk access and automation need
// no permission on this desktop, and the rows say so instead of offering a button.
Flickable {
    id: root

    property var values: ({})

    signal edited(string key, bool on)
    signal requestAccessibility()
    signal installHelper()
    signal checkNotifications()

    function value(key) { return root.values ? root.values[key] === true : false }
    function text(key) { return root.values && typeof root.values[key] === "string" ? root.values[key] : "" }
    // True unless the owner says it is not: values that do not name it offer it.
    function unlessDenied(key) { return !root.values || root.values[key] !== false }

    readonly property color granted: Theme.readableColor("green")

    contentWidth: width
    contentHeight: form.implicitHeight + 2 * Theme.pagePadding
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: OverflowScrollBar {}

    component PermissionRow: Item {
        id: row
        property string symbol
        property string title
        property string description
        // What went wrong or stands in the way, under the description; empty: nothing.
        property string note
        property bool busy: false
        // "granted" (status in green with a checkmark), "notNeeded" (a grey status) or "missing" (the button).
        property string status: "missing"
        property string statusText
        property string buttonText
        property bool prominent: false
        signal pressed()

        Layout.fillWidth: true
        implicitHeight: Math.max(texts.implicitHeight, trailing.height) + 12

        ColumnLayout {
            id: texts
            anchors.left: parent.left
            anchors.right: trailing.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            RowLayout {
                spacing: 6
                OrvoStyle.Symbol {
                    name: row.symbol
                    pointSize: Theme.bodySize
                    color: Theme.selection
                }
                Text {
                    Layout.fillWidth: true
                    text: row.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.bodySize
                    color: Theme.text
                }
            }
            Text {
                Layout.fillWidth: true
                text: row.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.captionSize
                color: Theme.secondaryText
            }
            Text {
                objectName: "note"
                Layout.fillWidth: true
                visible: row.note !== ""
                text: row.note
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.captionSize
                color: Theme.caution
            }
        }
        Item {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: row.status === "missing" ? button.implicitWidth : statusRow.implicitWidth
            height: row.status === "missing" ? button.implicitHeight : statusRow.implicitHeight
            RowLayout {
                id: statusRow
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: row.status !== "missing"
                spacing: 4
                Text {
                    objectName: "status"
                    text: row.statusText
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.bodySize
                    color: row.status === "granted" ? root.granted : Theme.secondaryText
                }
                OrvoStyle.Symbol {
                    visible: row.status === "granted"
                    name: "checkmark.circle.fill"
                    pointSize: Theme.bodySize
                    color: root.granted
                }
            }
            Button {
                id: button
                objectName: "button"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: row.status === "missing"
                enabled: !row.busy
                text: row.buttonText
                font.pixelSize: Theme.captionSize
                highlighted: row.prominent
                onClicked: row.pressed()
            }
        }
    }

    component NotificationSwitchRow: SettingRow {
        id: switchRow
        property string key
        Layout.fillWidth: true
        SettingSwitch {
            objectName: switchRow.key + "Switch"
            value: root.value(switchRow.key)
            onToggledTo: on => root.edited(switchRow.key, on)
        }
    }

    ColumnLayout {
        id: form
        x: Theme.pagePadding
        y: Theme.pagePadding
        width: root.width - 2 * Theme.pagePadding
        spacing: 18

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("Core Privileges")
            PermissionRow {
                objectName: "accessibilityRow"
                symbol: "hand.raised.fill"
                title: Theme.tr("Accessibility")
                description: Theme.tr("Allows Orvo to read active window states and respond to your designated shortcuts.")
                status: root.value("accessibilityGranted") ? "granted" : "missing"
                statusText: Theme.tr("Active")
                buttonText: Theme.tr("Check Again")
                prominent: true
                onPressed: root.requestAccessibility()
            }
            PermissionRow {
                objectName: "fullDiskAccessRow"
                symbol: "internaldrive.fill"
                title: Theme.tr("Full Disk Access")
                description: Theme.tr("Linux asks for no disk permission before Orvo manages applications, so there is nothing to grant here.")
                status: "notNeeded"
                statusText: Theme.tr("Not Needed")
            }
            PermissionRow {
                objectName: "automationRow"
                symbol: "applescript.fill"
                title: Theme.tr("Automation")
                description: Theme.tr("Orvo closes windows and quits applications through the window manager; this desktop asks for no separate permission.")
                status: "notNeeded"
                statusText: Theme.tr("Not Needed")
            }
            PermissionRow {
                objectName: "helperRow"
                symbol: "shield.fill"
                title: Theme.tr("Privileged Helper")
                description: Theme.tr("Installs a privileged helper to ensure Orvo can reliably force quit stubborn background processes.")
                // Offered only where an installation can start; elsewhere the note says why not.
                status: root.value("helperToolInstalled") ? "granted" : root.unlessDenied("helperInstallable") ? "missing" : "notNeeded"
                statusText: root.value("helperToolInstalled") ? Theme.tr("Installed") : Theme.tr("Unavailable")
                note: root.text("helperNote")
                busy: root.value("helperInstalling")
                buttonText: busy ? Theme.tr("Installing...") : Theme.tr("Install Helper")
                onPressed: root.installHelper()
            }
            Text {
                objectName: "permissionNote"
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                visible: !root.value("accessibilityGranted")
                text: Theme.tr("On this desktop the permission means an X11 display with the XTEST extension and a window manager that follows the EWMH conventions.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.captionSize
                color: Theme.secondaryText
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("Notifications")
            footer: Theme.tr("Turning off notifications does not affect the actual functionality. Orvo will still eject disks and guard processes silently.")
            PermissionRow {
                objectName: "notificationsRow"
                symbol: "bell.badge.fill"
                title: Theme.tr("Alerts & Badges (Notifications)")
                description: Theme.tr("Allows Orvo to deliver important status updates and warnings.")
                status: root.value("notificationsGranted") ? "granted" : "missing"
                statusText: Theme.tr("Active")
                buttonText: Theme.tr("Check Again")
                onPressed: root.checkNotifications()
            }
            NotificationSwitchRow {
                key: "notifyInstallerEjected"
                label: Theme.tr("Auto-Eject Installers")
                caption: Theme.tr("Notifies when a disk image is successfully ejected.")
            }
            NotificationSwitchRow {
                key: "notifyQuitFailed"
                label: Theme.tr("Quit Failures & Blocks")
                caption: Theme.tr("Notifies when Orvo cannot quit an app or is blocked by an unsaved file.")
            }
            NotificationSwitchRow {
                key: "notifySystemEvents"
                label: Theme.tr("System Events")
                caption: Theme.tr("Notifies about startup status and permission changes.")
            }
            NotificationSwitchRow {
                key: "notifySmartSuggestions"
                label: Theme.tr("Smart Suggestions")
                caption: Theme.tr("Suggests one-click protection when Orvo notices downloads or media playback without a matching rule.")
            }
        }
    }
}
