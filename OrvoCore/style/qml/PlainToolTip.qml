import QtQuick
import QtQuick.Controls.Fusion

// A tool tip whose text is shown as it stands: names and reasons come from applications and
// agents, and markup in them must not render.
ToolTip {
    id: tip
    delay: 500
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        color: tip.palette.toolTipText
        wrapMode: Text.Wrap
    }
}
