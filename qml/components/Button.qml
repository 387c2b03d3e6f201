import QtQuick 2.6

// A push button for touch, mouse and keyboard (Space or Return when it has focus).
Rectangle {
    id: button

    property string text
    property bool primary: false
    property bool compact: false
    signal clicked()

    implicitWidth: Math.max(compact ? Theme.touchSize - 8 : Theme.touchSize * 1.6,
                            label.implicitWidth + (compact ? 2 : 4) * Theme.spacing)
    implicitHeight: compact ? Theme.touchSize - 12 : Theme.touchSize
    radius: Theme.radius
    opacity: enabled ? 1.0 : 0.45
    activeFocusOnTab: true
    color: area.pressed ? (primary ? Qt.darker(Theme.accent, 1.3) : Theme.pressed)
                        : (primary ? Theme.accent : (area.containsMouse ? Theme.surfaceRaised : Theme.surface))
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? Theme.text : (primary ? Theme.accent : Theme.border)

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()

    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - Theme.spacing)
        text: button.text
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        color: button.primary ? Theme.accentText : Theme.text
        font.pixelSize: button.compact ? Theme.fontSmall : Theme.fontNormal
        font.bold: button.primary
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        onClicked: button.clicked()
    }

    Keys.onPressed: {
        if (button.enabled && (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                               || event.key === Qt.Key_Enter)) {
            event.accepted = true
            button.clicked()
        }
    }
}
