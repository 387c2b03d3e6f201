import QtQuick 2.6

// Base of every page: the page stack sets app and stack when it shows the page.
FocusScope {
    id: page

    property var app
    property Item stack
    property string title
    // False while another page lies on top of this one.
    property bool active: true

    // Emitted when the page comes to the top of the stack.
    signal pageShown()

    width: parent ? parent.width : 0
    height: parent ? parent.height : 0

    Rectangle {
        anchors.fill: parent
        color: Theme.background
        z: -10
    }
    // Taps must not fall through to the page below during the slide.
    MouseArea {
        anchors.fill: parent
        z: -9
    }
}
