import QtQuick 2.6
import "../components"

// Reading speed, font size and the reading folder, saved as they change.
Page {
    id: page

    objectName: "settingsPage"
    title: qsTr("Settings")

    function applyFolder() {
        var path = folderField.text.trim()
        if (path === app.fileManager.defaultFolderPath)
            return
        app.fileManager.defaultFolderPath = path
        var now = app.fileManager.defaultFolderPath
        if (now !== path && now + "/" !== path) {
            app.showError(qsTr("This folder cannot be used: %1").arg(path))
            folderField.text = now
            return
        }
        app.fileManager.saveConfigValue("defaultFolderPath", now)
        folderField.text = now
        app.showNote(qsTr("The reading folder is now %1.").arg(now))
    }

    PageHeader {
        id: header
        width: parent.width
        title: page.title
        onBackClicked: page.stack.pop()
    }

    Flickable {
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.height + 2 * Theme.margin
        clip: true

        Column {
            id: column
            x: Theme.margin
            y: Theme.margin
            width: Math.min(parent.width - 2 * Theme.margin, 640)
            spacing: Theme.spacing

            Text {
                objectName: "speedLabel"
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTr("Reading speed: %1 words a minute").arg(page.app.settings.wordsPerMinute)
                color: Theme.text
                font.pixelSize: Theme.fontNormal
            }
            Slider {
                objectName: "speedSlider"
                width: parent.width
                from: page.app.settings.minimum("wordsPerMinute")
                to: page.app.settings.maximum("wordsPerMinute")
                stepSize: 25
                value: page.app.settings.wordsPerMinute
                onMoved: page.app.settings.wordsPerMinute = newValue
            }

            Text {
                objectName: "fontLabel"
                width: parent.width
                wrapMode: Text.Wrap
                topPadding: Theme.spacing
                text: qsTr("Font size of the speed reader: %1").arg(page.app.settings.fontSize)
                color: Theme.text
                font.pixelSize: Theme.fontNormal
            }
            Slider {
                objectName: "fontSlider"
                width: parent.width
                from: page.app.settings.minimum("fontSize")
                to: page.app.settings.maximum("fontSize")
                stepSize: 2
                value: page.app.settings.fontSize
                onMoved: page.app.settings.fontSize = newValue
            }
            Item {
                width: parent.width
                height: Math.min(page.app.settings.fontSize * 1.4, 170)
                clip: true
                Text {
                    anchors.centerIn: parent
                    text: qsTr("Sample")
                    color: Theme.text
                    font.pixelSize: page.app.settings.fontSize
                }
            }

            CheckBox {
                objectName: "imagesCheckBox"
                width: parent.width
                text: qsTr("Load the images of summaries without asking (uses mobile data)")
                checked: page.app.settings.loadImages
                // The box shows what is saved, also when saving fails.
                onToggled: {
                    page.app.settings.loadImages = checked
                    checked = Qt.binding(function() { return page.app.settings.loadImages })
                }
            }

            TextField {
                id: folderField
                objectName: "folderField"
                width: parent.width
                label: qsTr("Reading folder")
                text: page.app.fileManager.defaultFolderPath
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onAccepted: page.applyFolder()
            }
            Button {
                objectName: "folderButton"
                text: qsTr("Use this folder")
                enabled: folderField.text.trim() !== page.app.fileManager.defaultFolderPath
                onClicked: page.applyFolder()
            }
        }
    }
}
