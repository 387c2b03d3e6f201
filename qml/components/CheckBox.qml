import QtQuick 2.6

// A labelled on/off switch.
Item {
    id: box

    property string text
    property bool checked: false
    signal toggled()

    implicitWidth: row.implicitWidth
    implicitHeight: Theme.touchSize
    activeFocusOnTab: true
    opacity: enabled ? 1.0 : 0.45

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checked: checked

    function toggle() {
        checked = !checked
        toggled()
    }

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacing
        Rectangle {
            width: 30
            height: 30
            radius: 6
            anchors.verticalCenter: parent.verticalCenter
            color: box.checked ? Theme.accent : Theme.surface
            border.color: box.activeFocus ? Theme.text : Theme.border
            border.width: box.activeFocus ? 2 : 1
            Text {
                anchors.centerIn: parent
                text: "\u2713"
                visible: box.checked
                color: Theme.accentText
                font.pixelSize: Theme.fontNormal
                font.bold: true
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, box.width - 30 - Theme.spacing)
            text: box.text
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.fontNormal
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: box.enabled
        onClicked: box.toggle()
    }
    Keys.onSpacePressed: if (enabled) toggle()
}
