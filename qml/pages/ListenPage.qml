import QtQuick 2.6
import QtMultimedia 5.6
import harbour.sorvane 1.0
import "../components"

// Narrations: ask the service for one, download what is missing, and play them.
Page {
    id: page

    objectName: "listenPage"
    title: qsTr("Listen")

    // The summary the page was opened for, if any.
    property string summaryId
    property var record: ({})
    property var narrated: []
    readonly property var player: app.player

    SummaryLibrary { id: library; fileManager: page.app.fileManager }

    function reload() {
        record = summaryId.length > 0 ? app.fileManager.getSummaryById(summaryId) : {}
        localLanguage = record.id ? library.playableLanguage(record.id, app.settings.preferredSummaryLanguage) : ""
        var list = library.narrated(app.settings.preferredSummaryLanguage)
        var result = []
        for (var i = 0; i < list.length; ++i)
            result.push({ "id": list[i].id, "title": list[i].title || qsTr("Untitled"), "local": list[i].local,
                          "lang": list[i].lang, "preferred": list[i].preferred })
        narrated = result
    }

    function timeText(ms) {
        var seconds = Math.max(0, Math.round(ms / 1000))
        return Math.floor(seconds / 60) + ":" + ("0" + seconds % 60).slice(-2)
    }

    // The language of the record's narration on the phone, when it is not the one it is read in.
    property string localLanguage

    readonly property string recordState: {
        if (!record.id)
            return ""
        if (app.fileManager.summaryHasLocalAudio(record, app.settings.preferredSummaryLanguage))
            return "local"
        if (localLanguage.length > 0)
            return "other"
        if (app.fileManager.summaryHasNarration(record, app.settings.preferredSummaryLanguage))
            return "remote"
        return "none"
    }

    // This summary's narrations that are being made or failed.
    readonly property var work: {
        var list = []
        var all = app.jobs.jobs
        for (var i = 0; i < all.length; ++i) {
            if (all[i].kind === "narrate" && all[i].summaryId === summaryId && summaryId.length > 0 && all[i].language)
                list.push(all[i])
        }
        return list
    }

    Component.onCompleted: {
        reload()
        // A narration of this summary still being made: the service is asked at once.
        for (var i = 0; i < work.length; ++i) {
            if (work[i].state !== "failed") {
                app.jobs.checkNow()
                break
            }
        }
    }
    Connections {
        target: page.app.fileManager
        onSummaryListChanged: page.reload()
        onAudioCacheChanged: page.reload()
    }
    Connections {
        target: page.app.fetcher
        onFetchAllFinished: page.reload()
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
            width: parent.width - 2 * Theme.margin
            spacing: Theme.spacing

            // The player.
            Rectangle {
                width: parent.width
                height: playerColumn.height + 2 * Theme.margin
                radius: Theme.radius
                color: Theme.surface
                border.color: Theme.border

                Column {
                    id: playerColumn
                    x: Theme.margin
                    y: Theme.margin
                    width: parent.width - 2 * Theme.margin
                    spacing: Theme.spacing / 2

                    Text {
                        objectName: "nowPlaying"
                        width: parent.width
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        color: Theme.text
                        font.pixelSize: Theme.fontLarge
                        font.bold: true
                        text: page.player.loaded ? page.player.title : qsTr("Nothing is playing")
                    }
                    Text {
                        visible: page.player.loaded
                        color: Theme.secondaryText
                        font.pixelSize: Theme.fontSmall
                        text: page.player.artist
                    }
                    Slider {
                        objectName: "playerPosition"
                        width: parent.width
                        enabled: page.player.loaded
                        from: 0
                        to: Math.max(1, page.player.narration.duration > 0 ? page.player.narration.duration
                                                                       : page.player.durationMs)
                        stepSize: 1000
                        value: page.player.narration.position
                        onMoved: page.player.narration.seek(newValue)
                    }
                    Item {
                        width: parent.width
                        height: elapsed.height
                        Text {
                            id: elapsed
                            objectName: "elapsedText"
                            text: page.timeText(page.player.narration.position)
                            color: Theme.secondaryText
                            font.pixelSize: Theme.fontSmall
                        }
                        Text {
                            anchors.right: parent.right
                            text: page.timeText(page.player.narration.duration > 0 ? page.player.narration.duration
                                                                               : page.player.durationMs)
                            color: Theme.secondaryText
                            font.pixelSize: Theme.fontSmall
                        }
                    }
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: Theme.spacing
                        Button {
                            objectName: "playPauseButton"
                            primary: true
                            width: 150
                            enabled: page.player.loaded
                            text: page.player.playing ? qsTr("Pause") : qsTr("Play")
                            onClicked: page.player.toggle()
                        }
                        Button {
                            objectName: "nextButton"
                            text: qsTr("Next")
                            enabled: page.narrated.length > 0
                            onClicked: {
                                if (!page.player.next())
                                    page.app.showNote(qsTr("No other narration is downloaded."))
                            }
                        }
                    }
                }
            }

            // The summary the page was opened for.
            Column {
                visible: !!page.record.id
                width: parent.width
                spacing: Theme.spacing / 2
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    color: Theme.text
                    font.pixelSize: Theme.fontNormal
                    font.bold: true
                    text: page.record.title || ""
                }
                Text {
                    objectName: "narrationState"
                    width: parent.width
                    wrapMode: Text.Wrap
                    color: Theme.secondaryText
                    font.pixelSize: Theme.fontSmall
                    text: page.recordState === "local" ? qsTr("The narration is on this phone.")
                        : page.recordState === "other" ? qsTr("A narration in %1 is on this phone; there is none in %2 yet.")
                                                         .arg(page.app.service.languageName(page.localLanguage))
                                                         .arg(page.app.service.languageName(page.player.requestLanguage(page.record)))
                        : page.recordState === "remote" ? qsTr("The service has a narration; download it to listen.")
                        : qsTr("There is no narration yet in %1.").arg(page.app.service.languageName(page.player.requestLanguage(page.record)))
                }
                Repeater {
                    model: page.work
                    JobNote {
                        objectName: "workNote"
                        width: parent.width
                        job: modelData
                        title: page.record.title || page.summaryId
                        languageName: page.app.service.languageName(modelData.language)
                        onRetryRequested: page.app.jobs.retry(modelData.key)
                        onDismissRequested: page.app.jobs.dismiss(modelData.key)
                    }
                }
                Row {
                    spacing: Theme.spacing / 2
                    Button {
                        objectName: "requestNarrationButton"
                        visible: page.recordState === "none" || page.recordState === "other"
                        enabled: page.app.loggedIn
                        primary: true
                        text: qsTr("Request a narration")
                        onClicked: page.player.requestNarration(page.record.id)
                    }
                    Button {
                        objectName: "playSummaryButton"
                        visible: page.recordState === "local" || page.recordState === "other"
                        primary: true
                        text: page.player.summaryId === page.record.id && page.player.playing ? qsTr("Playing")
                                                                                              : qsTr("Play this")
                        onClicked: page.player.play(page.record.id)
                    }
                }
            }

            Button {
                objectName: "fetchButton"
                width: parent.width
                text: qsTr("Download missing narrations")
                enabled: page.app.loggedIn && !page.player.fetching
                onClicked: page.player.fetchAll()
            }
            ProgressBar {
                objectName: "fetchProgress"
                width: parent.width
                visible: page.player.fetching
                value: page.player.fetchCompleted
                maximum: Math.max(1, page.player.fetchTotal)
                label: qsTr("Downloading narrations: %1 of %2").arg(page.player.fetchCompleted).arg(page.player.fetchTotal)
            }

            Text {
                text: qsTr("Narrated summaries")
                color: Theme.secondaryText
                font.pixelSize: Theme.fontSmall
                font.bold: true
                topPadding: Theme.spacing
            }
            Text {
                visible: page.narrated.length === 0
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.faintText
                font.pixelSize: Theme.fontNormal
                text: qsTr("None yet. Open a summary and request a narration.")
            }
            Repeater {
                model: page.narrated
                ListItem {
                    objectName: "narrated_" + modelData.id
                    width: column.width
                    highlighted: page.player.summaryId === modelData.id
                    onClicked: {
                        if (modelData.local)
                            page.player.play(modelData.id)
                        else
                            page.app.showNote(qsTr("Download the narrations first."))
                    }
                    Text {
                        objectName: "narratedText"
                        width: parent.width
                        anchors.top: parent.top
                        wrapMode: Text.Wrap
                        color: modelData.local ? Theme.text : Theme.secondaryText
                        font.pixelSize: Theme.fontNormal
                        text: (page.player.summaryId === modelData.id && page.player.playing ? "\u266a " : "")
                              + modelData.title + (modelData.local ? "" : "  \u00b7  " + qsTr("not downloaded"))
                              + (modelData.preferred ? "" : "  \u00b7  " + qsTr("in %1").arg(page.app.service.languageName(modelData.lang)))
                    }
                }
            }
        }
    }
}
