import QtQuick 2.6

// A message strip: an error in red or a note; a tap dismisses it, and it goes by itself after
// a while (an error stays longer).
Rectangle {
    id: notice

    property string text
    property bool error: false
    property int noteTimeout: 5000
    property int errorTimeout: 10000

    function showError(message) {
        error = true
        text = message
        lapse.interval = errorTimeout
        lapse.restart()
    }
    function showNote(message) {
        error = false
        text = message
        lapse.interval = noteTimeout
        lapse.restart()
    }
    function clear() {
        lapse.stop()
        text = ""
    }

    Timer {
        id: lapse
        onTriggered: notice.clear()
    }

    visible: text.length > 0
    implicitHeight: visible ? label.implicitHeight + 2 * Theme.spacing : 0
    color: error ? Theme.errorSurface : Theme.info
    border.color: error ? Theme.error : Theme.border
    radius: Theme.radius

    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Text {
        id: label
        anchors.left: parent.left
        anchors.right: close.left
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: Theme.spacing
        text: notice.text
        wrapMode: Text.Wrap
        color: notice.error ? "#ffd7d9" : Theme.text
        font.pixelSize: Theme.fontSmall + 1
    }
    Text {
        id: close
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacing
        anchors.verticalCenter: parent.verticalCenter
        text: "\u2715"
        color: Theme.secondaryText
        font.pixelSize: Theme.fontSmall
    }
    MouseArea {
        anchors.fill: parent
        onClicked: notice.clear()
    }
}
