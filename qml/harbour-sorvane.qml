import QtQuick 2.0
import harbour.sorvane 1.0

// A first window: the real user interface is built on top of the same module.
Rectangle {
    id: root
    width: 540
    height: 960
    color: "#1c1f26"

    FileManager {
        id: fileManager
    }

    Column {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 24

        Text {
            text: "Sorvane Reader"
            color: "#ffffff"
            font.pixelSize: 40
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            color: "#d0d4dc"
            font.pixelSize: 24
            text: "Summaries in the library: " + fileManager.summaryList.length
        }
        Text {
            width: parent.width
            wrapMode: Text.WrapAnywhere
            color: "#d0d4dc"
            font.pixelSize: 24
            text: "Reading folder: " + fileManager.defaultFolderPath
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            color: "#d0d4dc"
            font.pixelSize: 24
            text: "Text files in the folder: " + fileManager.fileList.length
        }
    }
}
