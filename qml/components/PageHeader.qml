import QtQuick 2.6

// The title bar of a page, with a back button when the page can be left, and room for tools
// on the right.
Rectangle {
    id: header

    property string title
    property bool showBack: true
    default property alias tools: toolRow.data
    signal backClicked()

    implicitHeight: Theme.headerHeight
    color: Theme.surface

    Button {
        id: back
        visible: header.showBack
        anchors.left: parent.left
        anchors.leftMargin: Theme.spacing / 2
        anchors.verticalCenter: parent.verticalCenter
        compact: true
        text: "\u2190"
        Accessible.name: qsTr("Back")
        onClicked: header.backClicked()
    }
    Text {
        anchors.left: header.showBack ? back.right : parent.left
        anchors.leftMargin: Theme.margin
        anchors.right: toolRow.left
        anchors.rightMargin: Theme.spacing
        anchors.verticalCenter: parent.verticalCenter
        // A long title takes more lines at a smaller size before it is cut.
        height: parent.height - Theme.spacing / 2
        verticalAlignment: Text.AlignVCenter
        text: header.title
        wrapMode: Text.Wrap
        fontSizeMode: Text.Fit
        minimumPixelSize: Theme.fontSmall
        elide: Text.ElideRight
        color: Theme.text
        font.pixelSize: Theme.fontLarge
        font.bold: true
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Row {
        id: toolRow
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacing / 2
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacing / 2
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.border
    }
}
