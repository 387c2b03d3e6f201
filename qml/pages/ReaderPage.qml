import QtQuick 2.6
import "../components"

// One summary to read, in the language the user picks, with its links.
Page {
    id: page

    objectName: "readerPage"

    property string summaryId
    property var record: ({})
    // The language to read in; empty means the summary's original text.
    property string language: app.preferredLanguage
    property string pendingTranslation
    readonly property string markdownText: record.id ? app.fileManager.markdownForDisplay(record, language) : ""
    readonly property string readingLanguage: record.id ? app.fileManager.effectiveReadingLang(record, language) : ""
    readonly property var links: app.markdown.extractLinks(markdownText)
    readonly property var blocks: {
        var plain = app.markdown.parseMarkdown(markdownText)
        var parts = plain.split(/\n\s*\n/)
        var result = []
        for (var i = 0; i < parts.length; ++i) {
            var text = parts[i].trim()
            if (text.length === 0)
                continue
            var heading = /^(#{1,6})\s+([\s\S]*)$/.exec(text)
            if (heading)
                result.push({ "heading": true, "text": heading[2].replace(/\s*#+\s*$/, "") })
            else
                result.push({ "heading": false, "text": text.replace(/^[-*+]\s+/gm, "\u2022 ").replace(/\*\*|__/g, "") })
        }
        return result
    }
    // The original language and every language the service or the record holds a translation in.
    readonly property var languages: {
        var codes = []
        function add(code) {
            code = String(code || "").trim().toLowerCase().substring(0, 2)
            if (code.length === 2 && codes.indexOf(code) < 0)
                codes.push(code)
        }
        var listed = record.translation_languages
        if (listed && typeof listed !== "string") {
            for (var i = 0; i < listed.length; ++i)
                add(listed[i])
        }
        var translations = record.translations
        if (translations && typeof translations === "object" && !Array.isArray(translations)) {
            for (var key in translations)
                add(key)
        }
        if (app.preferredLanguage.length === 2 && codes.indexOf(app.preferredLanguage) < 0
                && app.fileManager.summaryHasTranslation(record, app.preferredLanguage))
            add(app.preferredLanguage)
        var original = String(record.language || "").toLowerCase()
        var index = codes.indexOf(original)
        if (index >= 0)
            codes.splice(index, 1)
        return codes
    }

    title: record.title || qsTr("Summary")

    function reload() {
        var loaded = app.fileManager.getSummaryById(summaryId)
        record = loaded
    }

    function translate(code) {
        code = code.trim().toLowerCase()
        if (code.length < 2) {
            app.showError(qsTr("Enter a two-letter language code, such as de or es."))
            return
        }
        var id = record.id
        pendingTranslation = code
        app.request(function() { app.client.translateSummary(id, code) })
    }

    function openLink(url) {
        if (!app.urlOpener.openUrl(url))
            app.showError(qsTr("The link cannot be opened: %1").arg(url))
    }

    Component.onCompleted: reload()

    Connections {
        target: page.app.fileManager
        onSummaryListChanged: page.reload()
    }

    Connections {
        target: page.app.client
        onTranslateSummarySuccess: {
            if (page.pendingTranslation.length === 0)
                return
            var merged = page.app.fileManager.getSummaryById(page.summaryId)
            for (var key in summary)
                merged[key] = summary[key]
            merged.id = page.summaryId
            var code = page.pendingTranslation
            page.pendingTranslation = ""
            if (page.app.fileManager.saveSummary(merged)) {
                page.language = code
                page.app.showNote(qsTr("Translated into %1.").arg(code.toUpperCase()))
            } else {
                page.app.showError(qsTr("The translation could not be saved."))
            }
        }
        onTranslateSummaryStarted: {
            if (page.pendingTranslation.length === 0)
                return
            var code = page.pendingTranslation
            var id = page.summaryId
            var fm = page.app.fileManager
            var title = page.record.title || id
            page.pendingTranslation = ""
            page.app.sync.wait("translation:" + id + ":" + code,
                               qsTr("Translating \u201c%1\u201d into %2\u2026").arg(title).arg(code.toUpperCase()),
                               function() { return fm.effectiveReadingLang(fm.getSummaryById(id), code) === code },
                               function() { page.app.showNote(qsTr("The %1 translation of \u201c%2\u201d is ready.").arg(code.toUpperCase()).arg(title)) })
            page.app.showNote(qsTr("Translation requested. It appears when the service has made it."))
        }
        onTranslateSummaryError: {
            if (page.pendingTranslation.length === 0)
                return
            page.pendingTranslation = ""
            page.app.showError(qsTr("Translation failed: %1").arg(errorMessage))
        }
    }

    PageHeader {
        id: header
        width: parent.width
        title: page.title
        onBackClicked: page.stack.pop()
    }

    Flickable {
        id: flick
        objectName: "readerFlick"
        anchors.top: header.bottom
        anchors.bottom: actions.top
        width: parent.width
        contentHeight: content.height + 2 * Theme.margin
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            x: Theme.margin
            y: Theme.margin
            width: Math.min(parent.width - 2 * Theme.margin, 760)
            spacing: Theme.spacing

            Text {
                objectName: "readingLanguage"
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.pixelSize: Theme.fontSmall
                text: page.readingLanguage.length > 0
                      ? qsTr("Reading in %1").arg(page.readingLanguage.toUpperCase())
                      : qsTr("Reading the original text")
            }

            Flow {
                width: parent.width
                spacing: Theme.spacing / 2
                Chip {
                    objectName: "language_original"
                    text: page.record.language ? qsTr("Original (%1)").arg(String(page.record.language).toUpperCase())
                                               : qsTr("Original")
                    checked: page.language.length === 0
                    onClicked: page.language = ""
                }
                Repeater {
                    model: page.languages
                    Chip {
                        objectName: "language_" + modelData
                        text: modelData.toUpperCase()
                        checked: page.language === modelData
                        onClicked: page.language = modelData
                    }
                }
                Chip {
                    objectName: "translateChip"
                    text: qsTr("Translate\u2026")
                    checked: translateRow.visible
                    onClicked: {
                        translateRow.visible = !translateRow.visible
                        if (translateRow.visible)
                            translateField.forceActiveFocus()
                    }
                }
            }
            Row {
                id: translateRow
                visible: false
                spacing: Theme.spacing / 2
                TextField {
                    id: translateField
                    objectName: "translateField"
                    width: 200
                    placeholderText: qsTr("Language, e.g. de")
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onAccepted: page.translate(text)
                }
                Button {
                    objectName: "translateButton"
                    text: qsTr("Translate")
                    primary: true
                    enabled: page.app.loggedIn && translateField.text.trim().length >= 2
                    onClicked: page.translate(translateField.text)
                }
            }

            Repeater {
                model: page.blocks
                Text {
                    width: content.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    color: Theme.text
                    lineHeight: modelData.heading ? 1.1 : 1.3
                    font.pixelSize: modelData.heading ? Theme.fontLarge : Theme.fontNormal
                    font.bold: modelData.heading
                    text: modelData.text
                }
            }

            Text {
                visible: page.links.length > 0 || page.record.source
                topPadding: Theme.spacing
                text: qsTr("Links")
                color: Theme.secondaryText
                font.pixelSize: Theme.fontSmall
                font.bold: true
            }
            Button {
                objectName: "sourceLink"
                visible: String(page.record.source || "").indexOf("local file") !== 0 && !!page.record.source
                width: parent.width
                compact: true
                text: qsTr("Original page: %1").arg(page.record.source || "")
                onClicked: page.openLink(page.record.source)
            }
            Repeater {
                model: page.links
                Button {
                    objectName: "link_" + index
                    width: content.width
                    compact: true
                    text: modelData.altText + "  \u2197"
                    onClicked: page.openLink(modelData.url)
                }
            }
        }
    }

    Rectangle {
        id: actions
        anchors.bottom: parent.bottom
        width: parent.width
        height: Theme.touchSize + Theme.spacing
        color: Theme.surface
        Rectangle { width: parent.width; height: 1; color: Theme.border }
        Row {
            anchors.centerIn: parent
            spacing: Theme.spacing / 2
            Button {
                objectName: "speedReadButton"
                compact: true
                primary: true
                text: qsTr("Speed read")
                onClicked: page.app.openPage("SpeedReaderPage", { "summaryId": page.summaryId, "language": page.language })
            }
            Button {
                objectName: "listenButton"
                compact: true
                text: qsTr("Listen")
                onClicked: page.app.openPage("ListenPage", { "summaryId": page.summaryId })
            }
            Button {
                objectName: "readButton"
                compact: true
                text: qsTr("Mark read")
                enabled: page.record.status !== "read"
                onClicked: page.app.setStatus(page.summaryId, "read")
            }
            Button {
                objectName: "keepButton"
                compact: true
                text: qsTr("Keep")
                enabled: page.record.status !== "keep"
                onClicked: page.app.setStatus(page.summaryId, "keep")
            }
        }
    }
}
