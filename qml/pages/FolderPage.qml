import QtQuick 2.6
import "../components"

// The text and Markdown files of the reading folder, with their read marks; a file opens in
// the speed reader.
Page {
    id: page

    objectName: "folderPage"
    title: qsTr("Reading folder")

    PageHeader {
        id: header
        width: parent.width
        title: page.title
        onBackClicked: page.stack.pop()
        Button {
            objectName: "refreshButton"
            compact: true
            text: qsTr("Refresh")
            onClicked: page.app.fileManager.refreshFileList()
        }
    }

    // Files put into the folder since the list was last read show at once.
    Component.onCompleted: app.fileManager.refreshFileList()

    // Every file listed goes into the library, as at the first start.
    function importAll() {
        var result = app.fileManager.importFiles(app.fileManager.fileList)
        var text = app.importText(result)
        if (result.failed > 0)
            app.showError(text)
        else if (text.length > 0)
            app.showNote(text)
    }

    Text {
        id: folderText
        objectName: "folderText"
        anchors.top: header.bottom
        x: Theme.margin
        width: parent.width - 2 * Theme.margin
        topPadding: Theme.spacing
        bottomPadding: Theme.spacing
        // A path breaks after a slash, not inside a name.
        wrapMode: Text.Wrap
        color: Theme.secondaryText
        font.pixelSize: Theme.fontSmall
        text: qsTr("Files in %1").arg(String(page.app.fileManager.defaultFolderPath).replace(/\//g, "/\u200b"))
    }

    Button {
        id: importButton
        objectName: "importButton"
        anchors.top: folderText.bottom
        x: Theme.margin
        width: parent.width - 2 * Theme.margin
        visible: list.count > 0
        text: qsTr("Add all to the library")
        onClicked: page.importAll()
    }

    ListView {
        id: list
        objectName: "fileList"
        anchors.top: importButton.visible ? importButton.bottom : folderText.bottom
        anchors.topMargin: importButton.visible ? Theme.spacing / 2 : 0
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: page.app.fileManager.fileList
        delegate: ListItem {
            id: row
            property string fileName: modelData
            // Re-read whenever the list is announced again, which is also when a mark is added.
            property bool read: {
                page.app.fileManager.fileList
                return page.app.fileManager.isFileRead(fileName)
            }
            width: list.width
            onClicked: page.app.openPage("SpeedReaderPage", {
                "filePath": page.app.fileManager.defaultFolderPath + "/" + fileName,
                "fileName": fileName })
            Text {
                width: parent.width - mark.width - Theme.spacing
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideMiddle
                color: row.read ? Theme.secondaryText : Theme.text
                font.pixelSize: Theme.fontNormal
                font.bold: !row.read
                text: row.fileName
            }
            Text {
                id: mark
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                color: row.read ? Theme.read : Theme.accent
                font.pixelSize: Theme.fontSmall
                text: row.read ? qsTr("\u2713 Read") : qsTr("New")
            }
        }

        Text {
            anchors.centerIn: parent
            width: parent.width - 4 * Theme.margin
            visible: list.count === 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.faintText
            font.pixelSize: Theme.fontNormal
            text: qsTr("No text files here. Put .txt, .text or .md files into this folder, or choose another folder in the settings.")
        }
    }
}
