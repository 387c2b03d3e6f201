import QtQuick 2.6

// A message strip: an error in red or a note; a tap dismisses it.
Rectangle {
    id: notice

    property string text
    property bool error: false

    function showError(message) {
        error = true
        text = message
    }
    function showNote(message) {
        error = false
        text = message
    }
    function clear() {
        text = ""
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
