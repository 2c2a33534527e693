import QtQuick
import QtQuick.Controls.Fusion

// A page's scroll bar, shown for as long as the content is taller than the page (not only while
// it moves), so nothing sits below the fold unseen.
ScrollBar {
    objectName: "overflowScrollBar"
    policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
}
