import QtQuick 2.6
import harbour.sorvane 1.0
import "../components"

// Flashes a text unit by unit at the stored reading speed and font size. The text is a
// summary in the chosen language or a file of the reading folder.
Page {
    id: page

    objectName: "speedReaderPage"

    property string summaryId
    property string language: app.preferredLanguage
    property string filePath
    property string fileName
    property var units: []
    property int index: 0
    property bool playing: false
    property bool finished: false
    readonly property string unit: units.length > 0 ? units[Math.min(index, units.length - 1)] : ""
    // The letter the eye rests on sits a little left of the middle of a unit.
    readonly property int pivot: unit.length <= 1 ? 0 : Math.floor((unit.length - 1) / 3)

    title: qsTr("Speed reader")

    function load() {
        if (summaryId.length > 0) {
            var record = app.fileManager.getSummaryById(summaryId)
            if (!record.id) {
                app.showError(qsTr("This summary is no longer in the library."))
                return
            }
            title = record.title || qsTr("Speed reader")
            var text = app.markdown.parseMarkdown(app.fileManager.markdownForDisplay(record, language))
            units = reader.splitByWhitespace(text)
        } else if (filePath.length > 0) {
            title = fileName.length > 0 ? fileName : filePath
            if (!reader.loadFile(filePath)) {
                app.showError(qsTr("The file cannot be read: %1").arg(filePath))
                return
            }
            units = reader.words
        }
        index = 0
    }

    function play() {
        if (units.length === 0)
            return
        if (index >= units.length - 1)
            index = 0
        finished = false
        playing = true
    }
    function pause() {
        playing = false
    }
    function toggle() {
        if (playing)
            pause()
        else
            play()
    }
    function step(delta) {
        if (units.length === 0)
            return
        index = Math.max(0, Math.min(units.length - 1, index + delta))
    }
    function changeSpeed(delta) {
        app.wordsPerMinute = Math.max(50, Math.min(1500, app.wordsPerMinute + delta))
        app.saveSettings()
    }
    function changeFontSize(delta) {
        app.fontSize = Math.max(16, Math.min(160, app.fontSize + delta))
        app.saveSettings()
    }
    function finish() {
        playing = false
        finished = true
        if (fileName.length > 0) {
            app.fileManager.markFileAsRead(fileName)
        } else if (summaryId.length > 0) {
            var record = app.fileManager.getSummaryById(summaryId)
            if (record.id && record.status !== "read" && record.status !== "keep")
                app.setStatus(summaryId, "read")
        }
    }

    onPlayingChanged: app.speedReading = playing
    Component.onCompleted: load()
    Component.onDestruction: app.speedReading = false

    FileReader { id: reader }

    Timer {
        id: ticker
        interval: Math.max(20, Math.round(60000 / Math.max(1, page.app.wordsPerMinute)))
        repeat: true
        running: page.playing
        onTriggered: {
            if (page.index < page.units.length - 1)
                page.index += 1
            else
                page.finish()
        }
    }

    Keys.onSpacePressed: toggle()
    Keys.onLeftPressed: step(-1)
    Keys.onRightPressed: step(1)
    Keys.onUpPressed: changeSpeed(25)
    Keys.onDownPressed: changeSpeed(-25)

    PageHeader {
        id: header
        width: parent.width
        title: page.title
        onBackClicked: page.stack.pop()
    }

    Item {
        id: stage
        anchors.top: header.bottom
        anchors.bottom: controls.top
        width: parent.width

        MouseArea {
            anchors.fill: parent
            onClicked: page.toggle()
        }
        // A thin guide over and under the letter the eye rests on.
        Rectangle {
            x: parent.width / 2 - 1
            y: word.y - 22
            width: 2
            height: 14
            color: Theme.accent
            visible: page.units.length > 0
        }
        Rectangle {
            x: parent.width / 2 - 1
            y: word.y + word.height + 8
            width: 2
            height: 14
            color: Theme.accent
            visible: page.units.length > 0
        }
        Row {
            id: word
            objectName: "unitDisplay"
            y: (parent.height - height) / 2
            // The pivot letter's centre stays in the middle of the page.
            x: parent.width / 2 - before.width - pivotText.width / 2
            property string text: page.unit
            Text {
                id: before
                text: page.unit.substring(0, page.pivot)
                color: Theme.text
                font.pixelSize: page.app.fontSize
            }
            Text {
                id: pivotText
                text: page.unit.charAt(page.pivot)
                color: Theme.accent
                font.pixelSize: page.app.fontSize
                font.bold: true
            }
            Text {
                text: page.unit.substring(page.pivot + 1)
                color: Theme.text
                font.pixelSize: page.app.fontSize
            }
        }
        Text {
            anchors.centerIn: parent
            width: parent.width - 4 * Theme.margin
            visible: page.units.length === 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.faintText
            font.pixelSize: Theme.fontNormal
            text: qsTr("There is nothing to read.")
        }
        Text {
            objectName: "finishedNote"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: Theme.margin
            visible: page.finished
            text: qsTr("Finished. Tap to read again.")
            color: Theme.secondaryText
            font.pixelSize: Theme.fontNormal
        }
    }

    Rectangle {
        id: controls
        anchors.bottom: parent.bottom
        width: parent.width
        height: controlColumn.height + 2 * Theme.spacing
        color: Theme.surface
        Rectangle { width: parent.width; height: 1; color: Theme.border }

        Column {
            id: controlColumn
            x: Theme.margin
            y: Theme.spacing
            width: parent.width - 2 * Theme.margin
            spacing: Theme.spacing / 2

            Slider {
                id: position
                objectName: "positionBar"
                width: parent.width
                from: 0
                to: Math.max(1, page.units.length - 1)
                value: page.index
                onMoved: page.index = Math.round(newValue)
            }
            Item {
                width: parent.width
                height: positionText.height
                Text {
                    id: positionText
                    objectName: "positionText"
                    text: qsTr("%1 of %2").arg(Math.min(page.index + 1, page.units.length)).arg(page.units.length)
                    color: Theme.secondaryText
                    font.pixelSize: Theme.fontSmall
                }
                Text {
                    anchors.right: parent.right
                    text: {
                        var left = Math.max(0, page.units.length - page.index - 1)
                        var seconds = Math.round(left * 60 / Math.max(1, page.app.wordsPerMinute))
                        return qsTr("%1:%2 left").arg(Math.floor(seconds / 60)).arg(("0" + seconds % 60).slice(-2))
                    }
                    color: Theme.secondaryText
                    font.pixelSize: Theme.fontSmall
                }
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: Theme.spacing
                Button {
                    objectName: "backButton"
                    text: "\u25c0"
                    Accessible.name: qsTr("Previous word")
                    onClicked: page.step(-1)
                }
                Button {
                    objectName: "playButton"
                    primary: true
                    width: 140
                    text: page.playing ? qsTr("Pause") : qsTr("Play")
                    enabled: page.units.length > 0
                    onClicked: page.toggle()
                }
                Button {
                    objectName: "forwardButton"
                    text: "\u25b6"
                    Accessible.name: qsTr("Next word")
                    onClicked: page.step(1)
                }
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: Theme.spacing / 2
                Button {
                    objectName: "slowerButton"
                    compact: true
                    text: "\u2212"
                    Accessible.name: qsTr("Slower")
                    onClicked: page.changeSpeed(-25)
                }
                Text {
                    objectName: "speedText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 120
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("%1 wpm").arg(page.app.wordsPerMinute)
                    color: Theme.text
                    font.pixelSize: Theme.fontSmall
                }
                Button {
                    objectName: "fasterButton"
                    compact: true
                    text: "+"
                    Accessible.name: qsTr("Faster")
                    onClicked: page.changeSpeed(25)
                }
                Item { width: Theme.spacing; height: 1 }
                Button {
                    objectName: "smallerButton"
                    compact: true
                    text: qsTr("A\u2212")
                    Accessible.name: qsTr("Smaller text")
                    onClicked: page.changeFontSize(-4)
                }
                Button {
                    objectName: "largerButton"
                    compact: true
                    text: qsTr("A+")
                    Accessible.name: qsTr("Larger text")
                    onClicked: page.changeFontSize(4)
                }
            }
        }
    }
}
