import QtQuick 2.6

// A horizontal slider for touch and mouse; arrow keys step it. It shows value and asks for a
// change with moved(newValue); the owner decides, so a binding on value is never broken.
Item {
    id: slider

    property real value: 0
    property real from: 0
    property real to: 100
    property real stepSize: 1
    signal moved(real newValue)

    implicitHeight: Theme.touchSize - 8
    implicitWidth: 240
    activeFocusOnTab: true

    Accessible.role: Accessible.Slider

    function setFromUser(newValue) {
        var stepped = from + Math.round((newValue - from) / stepSize) * stepSize
        stepped = Math.max(from, Math.min(to, stepped))
        if (stepped !== value)
            moved(stepped)
    }

    readonly property real fraction: to > from ? Math.max(0, Math.min(1, (value - from) / (to - from))) : 0

    Rectangle {
        id: track
        anchors.verticalCenter: parent.verticalCenter
        x: knob.width / 2
        width: parent.width - knob.width
        height: 6
        radius: 3
        color: Theme.surfaceRaised
        Rectangle {
            width: parent.width * slider.fraction
            height: parent.height
            radius: 3
            color: Theme.accent
        }
    }
    Rectangle {
        id: knob
        width: 28
        height: 28
        radius: 14
        anchors.verticalCenter: parent.verticalCenter
        x: track.width * slider.fraction
        color: area.pressed ? Theme.text : Theme.accent
        border.width: slider.activeFocus ? 3 : 0
        border.color: Theme.text
    }
    MouseArea {
        id: area
        anchors.fill: parent
        preventStealing: true
        function update(mouseX) {
            var f = Math.max(0, Math.min(1, (mouseX - knob.width / 2) / track.width))
            slider.setFromUser(slider.from + f * (slider.to - slider.from))
        }
        onPressed: update(mouse.x)
        onPositionChanged: if (pressed) update(mouse.x)
    }
    Keys.onLeftPressed: setFromUser(value - stepSize)
    Keys.onRightPressed: setFromUser(value + stepSize)
}
