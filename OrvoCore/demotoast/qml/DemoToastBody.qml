import QtQuick
import Orvo.Style

// The capture toast: a camera, "Screenshot Saved" and the picture's file name, on a rounded card.
Rectangle {
    id: root

    property string fileName: ""

    implicitWidth: Math.max(280, row.implicitWidth + 2 * Theme.spacingWide)
    implicitHeight: row.implicitHeight + 2 * Theme.spacingMedium
    radius: Theme.radiusLarge
    color: Theme.background
    border.color: Theme.separator
    border.width: Theme.hairline

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.spacingMedium

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "camera.fill"
            size: Theme.title2Size
            color: Theme.systemColor("blue")
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.spacingSmall

            Text {
                objectName: "toastTitle"
                text: Theme.tr("Screenshot Saved")
                color: Theme.text
                font.pixelSize: Theme.headlineSize
                font.bold: true
            }
            Text {
                objectName: "toastFileName"
                visible: root.fileName.length > 0
                width: Math.min(implicitWidth, 320)
                text: Theme.oneLine(root.fileName)
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                color: Theme.secondaryText
                font.pixelSize: Theme.captionSize
            }
        }
    }
}
