import QtQuick 2.6
import "../components"

// One summary in the library list. It reads only role-like properties, so that it fits a
// list model as well as a list of records.
ListItem {
    id: row

    property string summaryId
    property string title
    property string source
    property string host
    property bool localFile: false
    property string status
    property string createdTime
    property string languages
    property bool hasNarration: false
    property bool expanded: false
    property bool confirmDelete: false

    signal openRequested()
    signal statusRequested(string status)
    signal deleteRequested()

    // Where the summary comes from: the host of its page, the reading folder, or the source
    // as it stands when it is no address.
    readonly property string origin: localFile ? qsTr("Reading folder") : host.length > 0 ? host : source

    function dateOf(iso) {
        var date = new Date(iso)
        if (isNaN(date.getTime()))
            return ""
        return date.toLocaleDateString(Qt.locale(), Locale.ShortFormat)
    }

    function statusText(value) {
        if (value === "read")
            return qsTr("Read")
        if (value === "keep")
            return qsTr("Kept")
        if (value === "pick")
            return qsTr("Suggested")
        return qsTr("New")
    }

    width: ListView.view ? ListView.view.width : implicitWidth
    implicitHeight: body.height + 2 * Theme.spacing
    onClicked: openRequested()
    onActionsRequested: expanded = !expanded
    onExpandedChanged: if (!expanded) confirmDelete = false

    Column {
        id: body
        width: parent.width
        spacing: 6

        // The actions button may reach down beside the details line: a one-line title leaves
        // no gap under it.
        Item {
            objectName: "titleRow"
            width: parent.width
            height: titleText.height
            Rectangle {
                id: dot
                width: 10
                height: 10
                radius: 5
                y: (Theme.fontNormal + 6 - height) / 2
                color: row.status === "keep" ? Theme.keep : (row.status === "read" ? "transparent" : Theme.accent)
                border.color: row.status === "read" ? Theme.read : color
            }
            Text {
                id: titleText
                anchors.left: dot.right
                anchors.leftMargin: Theme.spacing
                anchors.right: more.left
                anchors.rightMargin: Theme.spacing / 2
                text: row.title.length > 0 ? row.title : qsTr("Untitled")
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                color: row.status === "read" ? Theme.secondaryText : Theme.text
                font.pixelSize: Theme.fontNormal
                font.bold: row.status !== "read"
            }
            Button {
                id: more
                objectName: "moreButton"
                anchors.right: parent.right
                compact: true
                text: row.expanded ? "\u2715" : "\u22ee"
                Accessible.name: qsTr("Actions")
                onClicked: row.expanded = !row.expanded
            }
        }
        Text {
            objectName: "detailsText"
            x: dot.width + Theme.spacing
            width: parent.width - x - more.width - Theme.spacing / 2
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            font.pixelSize: Theme.fontSmall
            text: {
                var parts = [row.origin]
                var date = row.dateOf(row.createdTime)
                if (date.length > 0)
                    parts.push(date)
                if (row.languages.length > 0)
                    parts.push(row.languages)
                parts.push(row.statusText(row.status))
                if (row.hasNarration)
                    parts.push("\u266a")
                // A line breaks between the parts, not inside a date.
                for (var i = 0; i < parts.length; ++i)
                    parts[i] = String(parts[i]).replace(/ /g, "\u00a0")
                return parts.join("  \u00b7  ")
            }
        }
        Flow {
            visible: row.expanded
            x: dot.width + Theme.spacing
            width: parent.width - x
            spacing: Theme.spacing / 2
            Button {
                objectName: "openAction"
                compact: true
                text: qsTr("Open")
                onClicked: row.openRequested()
            }
            Button {
                objectName: "readAction"
                compact: true
                text: qsTr("Mark read")
                visible: row.status !== "read" && row.status !== "keep"
                onClicked: {
                    row.expanded = false
                    row.statusRequested("read")
                }
            }
            Button {
                objectName: "unreadAction"
                compact: true
                text: qsTr("Mark unread")
                visible: row.status === "read" || row.status === "keep"
                onClicked: {
                    row.expanded = false
                    row.statusRequested("unread")
                }
            }
            Button {
                objectName: "keepAction"
                compact: true
                text: qsTr("Keep")
                enabled: row.status !== "keep"
                onClicked: {
                    row.expanded = false
                    row.statusRequested("keep")
                }
            }
            Button {
                objectName: "deleteAction"
                compact: true
                text: row.confirmDelete ? qsTr("Really delete") : qsTr("Delete")
                onClicked: {
                    if (!row.confirmDelete) {
                        row.confirmDelete = true
                        return
                    }
                    row.expanded = false
                    row.deleteRequested()
                }
            }
        }
    }
}
