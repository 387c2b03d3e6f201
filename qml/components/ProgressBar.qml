import QtQuick 2.6

// A thin bar: filled to value of maximum, or a moving stripe while the amount is unknown.
Item {
    id: bar

    property real value: 0
    property real maximum: 1
    property bool indeterminate: false
    property string label

    implicitHeight: (label.length > 0 ? caption.implicitHeight + 4 : 0) + 8
    implicitWidth: 200

    Accessible.role: Accessible.ProgressBar
    Accessible.name: label

    Text {
        id: caption
        visible: bar.label.length > 0
        text: bar.label
        width: parent.width
        // A status says all of itself, on more lines where it must.
        wrapMode: Text.Wrap
        color: Theme.secondaryText
        font.pixelSize: Theme.fontSmall
    }
    Rectangle {
        id: track
        anchors.bottom: parent.bottom
        width: parent.width
        height: 6
        radius: 3
        color: Theme.surfaceRaised
        clip: true
        Rectangle {
            visible: !bar.indeterminate
            height: parent.height
            radius: 3
            color: Theme.accent
            width: bar.maximum > 0 ? parent.width * Math.max(0, Math.min(1, bar.value / bar.maximum)) : 0
        }
        Rectangle {
            id: stripe
            visible: bar.indeterminate
            height: parent.height
            radius: 3
            width: parent.width / 3
            color: Theme.accent
            NumberAnimation on x {
                running: bar.indeterminate && bar.visible
                loops: Animation.Infinite
                from: -track.width / 3
                to: track.width
                duration: 1200
            }
        }
    }
}
