import QtQuick 2.6

// A row of a list that reacts to a tap, a click or Return; holding it (or a right click)
// asks for its actions.
Rectangle {
    id: item

    default property alias content: holder.data
    property bool highlighted: false
    signal clicked()
    signal actionsRequested()

    implicitHeight: Math.max(Theme.touchSize + 16, holder.childrenRect.height + 2 * Theme.spacing)
    color: area.pressed || highlighted ? Theme.pressed : (area.containsMouse || activeFocus ? Theme.surfaceRaised : "transparent")
    activeFocusOnTab: true

    Item {
        id: holder
        anchors.fill: parent
        anchors.leftMargin: Theme.margin
        anchors.rightMargin: Theme.margin
        anchors.topMargin: Theme.spacing
        anchors.bottomMargin: Theme.spacing
    }

    Rectangle {
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Theme.margin
        height: 1
        color: Theme.border
        opacity: 0.6
    }

    MouseArea {
        id: area
        anchors.fill: parent
        z: -1
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: {
            if (mouse.button === Qt.RightButton)
                item.actionsRequested()
            else
                item.clicked()
        }
        onPressAndHold: item.actionsRequested()
    }

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onMenuPressed: actionsRequested()
}
