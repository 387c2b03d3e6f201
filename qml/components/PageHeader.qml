import QtQuick 2.6

// The title bar of a page, with a back button when the page can be left, and room for tools
// on the right.
Rectangle {
    id: header

    property string title
    property bool showBack: true
    default property alias tools: toolRow.data
    // A title cut short shows whole after a tap on it, until the next tap.
    property bool expanded: false
    signal backClicked()

    onTitleChanged: expanded = false
    implicitHeight: expanded ? Math.max(Theme.headerHeight, titleText.implicitHeight + Theme.spacing) : Theme.headerHeight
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
        id: titleText
        objectName: "headerTitle"
        anchors.left: header.showBack ? back.right : parent.left
        anchors.leftMargin: Theme.margin
        anchors.right: toolRow.left
        anchors.rightMargin: Theme.spacing
        anchors.verticalCenter: parent.verticalCenter
        // A long title takes more lines at a smaller size before it is cut.
        height: header.expanded ? implicitHeight : parent.height - Theme.spacing / 2
        verticalAlignment: Text.AlignVCenter
        text: header.title
        wrapMode: Text.Wrap
        fontSizeMode: header.expanded ? Text.FixedSize : Text.Fit
        minimumPixelSize: Theme.fontSmall
        elide: header.expanded ? Text.ElideNone : Text.ElideRight
        color: Theme.text
        font.pixelSize: Theme.fontLarge
        font.bold: true
        Accessible.role: Accessible.Heading
        Accessible.name: text
        MouseArea {
            anchors.fill: parent
            enabled: titleText.truncated || header.expanded
            onClicked: header.expanded = !header.expanded
        }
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
