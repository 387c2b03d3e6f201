import QtQuick 2.6

// A small selectable label, used for filters and language choices.
Rectangle {
    id: chip

    property string text
    property bool checked: false
    signal clicked()

    implicitWidth: label.implicitWidth + 2 * Theme.spacing + 4
    implicitHeight: Theme.touchSize - 14
    radius: height / 2
    activeFocusOnTab: true
    color: checked ? Theme.accent : (area.pressed ? Theme.pressed : Theme.surface)
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? Theme.text : (checked ? Theme.accent : Theme.border)

    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.checked: checked

    Text {
        id: label
        anchors.centerIn: parent
        text: chip.text
        color: chip.checked ? Theme.accentText : Theme.text
        font.pixelSize: Theme.fontSmall
        font.bold: chip.checked
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: chip.clicked()
    }
    Keys.onSpacePressed: clicked()
    Keys.onReturnPressed: clicked()
}
