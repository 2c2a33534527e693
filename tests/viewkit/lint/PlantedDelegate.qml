import QtQuick

// A delegate that reaches its file's id and a role it does not declare: the lint must fail on both.
Item {
    id: root
    property real rowHeight: 20

    ListView {
        anchors.fill: parent
        model: 3
        delegate: Item {
            width: 100
            height: root.rowHeight
            objectName: "row" + index
        }
    }
}
