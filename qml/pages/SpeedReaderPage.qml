import QtQuick 2.6
import harbour.sorvane 1.0
import "../components"

// Flashes a text unit by unit at the stored reading speed and font size. The text is a
// summary in the chosen language or a file of the reading folder.
Page {
    id: page

    objectName: "speedReaderPage"

    property string summaryId
    property string language: app.settings.preferredSummaryLanguage
    property string filePath
    property string fileName
    property var units: []
    property int index: 0
    property bool playing: false
    property bool finished: false
    readonly property string unit: units.length > 0 ? units[Math.min(index, units.length - 1)] : ""
    // A unit too wide for the page at the smallest readable size is flashed in parts, each but
    // the last ending in a hyphen; part is the one shown, for the unit at partIndex only, so
    // that every other unit starts at its first part.
    property int partValue: 0
    property int partIndex: -1
    readonly property int part: partIndex === index ? partValue : 0
    readonly property int minimumFontSize: Math.min(app.settings.fontSize, Theme.fontLarge)
    readonly property real availableWidth: Math.max(1, stage.width - 2 * Theme.margin)
    readonly property var parts: splitToFit(unit, availableWidth)
    // Worked out from the index itself, so that a change of unit never shows, even for a
    // moment, the new part number of the previous unit.
    readonly property string shown: {
        var list = splitToFit(units.length > 0 ? units[Math.min(index, units.length - 1)] : "", availableWidth)
        return list[Math.min(partIndex === index ? partValue : 0, list.length - 1)]
    }

    function showPart(value) {
        partIndex = index
        partValue = value
    }
    // The font shrinks for a unit that does not fit at the chosen size.
    readonly property int unitFontSize: fittedSize(shown, availableWidth)
    // The letter the eye rests on sits a little left of the middle of a unit.
    readonly property int pivot: shown.length <= 1 ? 0 : Math.floor((shown.length - 1) / 3)
    readonly property string placeKey: summaryId.length > 0 ? summaryId : "file:" + filePath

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
        var place = app.place(placeKey)
        index = place.word > 0 && place.word < units.length ? place.word : 0
    }

    // The width of a text at a font size, with room for the bold letter the eye rests on.
    function textWidth(text, size) {
        return metrics.advanceWidth(text) * size / metrics.font.pixelSize * 1.06
    }
    function fittedSize(text, width) {
        var natural = textWidth(text, app.settings.fontSize)
        if (natural <= width)
            return app.settings.fontSize
        return Math.max(minimumFontSize, Math.floor(app.settings.fontSize * width / natural))
    }
    function splitToFit(text, width) {
        if (text.length <= 1 || textWidth(text, minimumFontSize) <= width)
            return [text]
        var result = []
        var rest = text
        while (rest.length > 1 && textWidth(rest, minimumFontSize) > width) {
            var length = 1
            while (length + 1 < rest.length && textWidth(rest.substring(0, length + 1) + "-", minimumFontSize) <= width)
                ++length
            result.push(rest.substring(0, length) + "-")
            rest = rest.substring(length)
        }
        result.push(rest)
        return result
    }
    // A text read to the end starts again from its first word.
    function savePlace() {
        if (units.length > 0)
            app.savePlace(placeKey, { "word": finished ? 0 : index })
    }

    function play() {
        if (units.length === 0)
            return
        if (index >= units.length - 1 && part >= parts.length - 1)
            index = 0
        finished = false
        playing = true
    }
    function pause() {
        playing = false
        savePlace()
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
    // The settings hold both within their limits.
    function changeSpeed(delta) {
        app.settings.wordsPerMinute += delta
    }
    function changeFontSize(delta) {
        app.settings.fontSize += delta
    }
    function finish() {
        playing = false
        finished = true
        savePlace()
        if (fileName.length > 0) {
            app.fileManager.markFileAsRead(fileName)
        } else if (summaryId.length > 0) {
            var record = app.fileManager.getSummaryById(summaryId)
            if (record.id && record.status !== "read" && record.status !== "keep")
                app.setStatus(summaryId, "read", 1)
        }
    }

    onPlayingChanged: app.speedReading = playing
    // A pop hides the page at once; it is destroyed a little later.
    onVisibleChanged: {
        if (!visible) {
            playing = false
            savePlace()
        }
    }
    Component.onCompleted: load()
    Component.onDestruction: {
        app.speedReading = false
        savePlace()
    }

    FileReader { id: reader }
    FontMetrics {
        id: metrics
        font.pixelSize: 100
    }

    Timer {
        id: ticker
        interval: Math.max(20, Math.round(60000 / Math.max(1, page.app.settings.wordsPerMinute)))
        repeat: true
        running: page.playing
        onTriggered: {
            if (page.part < page.parts.length - 1)
                page.showPart(page.part + 1)
            else if (page.index < page.units.length - 1)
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
            // The pivot letter's centre stays in the middle of the page, unless that would
            // push a long unit over an edge.
            x: Math.max(Theme.margin, Math.min(parent.width - Theme.margin - width,
                                               parent.width / 2 - before.width - pivotText.width / 2))
            property string text: page.shown
            property int fontSize: page.unitFontSize
            Text {
                id: before
                text: page.shown.substring(0, page.pivot)
                color: Theme.text
                font.pixelSize: word.fontSize
            }
            Text {
                id: pivotText
                text: page.shown.charAt(page.pivot)
                color: Theme.accent
                font.pixelSize: word.fontSize
                font.bold: true
            }
            Text {
                text: page.shown.substring(page.pivot + 1)
                color: Theme.text
                font.pixelSize: word.fontSize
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
                        var seconds = Math.round(left * 60 / Math.max(1, page.app.settings.wordsPerMinute))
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
                    width: Math.max(140, implicitWidth)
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
                    text: qsTr("%1 wpm").arg(page.app.settings.wordsPerMinute)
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
