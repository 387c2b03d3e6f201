import QtQuick 2.6
import harbour.sorvane 1.0
import "../components"
import "../logic/Markdown.js" as Markdown

// One summary to read, in the language the user picks, with its links.
Page {
    id: page

    objectName: "readerPage"

    property string summaryId
    property var record: ({})
    // The language to read in; empty means the summary's original text.
    property string language: app.settings.preferredSummaryLanguage
    property string pendingTranslation
    readonly property string markdownText: record.id ? app.fileManager.markdownForDisplay(record, language) : ""
    readonly property string readingLanguage: record.id ? app.fileManager.effectiveReadingLang(record, language) : ""
    // The text as blocks: headings, paragraphs, lists and quotes as styled text with their
    // links, and images, each loaded only when the user allows it or taps it.
    readonly property var blocks: Markdown.blocks(markdownText)
    // Images the user asked to see, by address.
    property var shownImages: ({})
    // The scroll position to go back to once the text is laid out.
    property real restoreScroll: -1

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
        if (app.settings.preferredSummaryLanguage.length === 2 && codes.indexOf(app.settings.preferredSummaryLanguage) < 0
                && app.fileManager.summaryHasTranslation(record, app.settings.preferredSummaryLanguage))
            add(app.settings.preferredSummaryLanguage)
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

    function showImage(url) {
        var shown = shownImages
        shown[url] = true
        shownImages = shown
    }

    function restorePlace() {
        if (restoreScroll >= 0 && flick.contentHeight - flick.height >= restoreScroll) {
            flick.contentY = restoreScroll
            restoreScroll = -1
        }
    }
    function savePlace() {
        if (record.id)
            app.savePlace(summaryId, { "scroll": Math.round(flick.contentY) })
    }

    // The languages the service translates this summary into that it has no text in yet, as
    // objects with "code" and "name"; the service's list is asked for when translating starts.
    readonly property var translationTargets: {
        app.service.translations
        var original = String(record.language || "").toLowerCase()
        return app.service.targetsFrom(original).filter(function(target) {
            return target.code !== original && languages.indexOf(target.code) < 0
        })
    }
    // Why the list of languages could not be had, in words for the user.
    property string languagesError

    function languageName(code) {
        return app.service.languageName(code)
    }

    function loadLanguages() {
        languagesError = ""
        if (app.loggedIn && !app.service.loaded)
            app.service.loadLanguages(app.client.token)
    }

    // The translation is asked for and waited for by the job watcher; pendingTranslation
    // holds its language until the service has answered the request.
    function translate(code) {
        // Set first: a request that cannot be sent is refused at once.
        pendingTranslation = code
        if (!app.jobs.translate(record.id, code)) {
            pendingTranslation = ""
            app.showNote(qsTr("This translation has been asked for already."))
        }
    }

    // This summary's translations and narrations that are being made or failed.
    readonly property var work: {
        var list = []
        var all = app.jobs.jobs
        for (var i = 0; i < all.length; ++i) {
            if (all[i].kind !== "summarize" && all[i].summaryId === summaryId && all[i].language)
                list.push(all[i])
        }
        return list
    }

    function openLink(url) {
        if (!app.urlOpener.openUrl(url))
            app.showError(qsTr("The link cannot be opened: %1").arg(url))
    }

    Component.onCompleted: {
        reload()
        // Work on this summary still pending: the service is asked at once.
        for (var i = 0; i < work.length; ++i) {
            if (work[i].state !== "failed") {
                app.jobs.checkNow()
                break
            }
        }
        var place = app.place(summaryId)
        if (place.scroll > 0) {
            restoreScroll = place.scroll
            restorePlace()
        }
    }
    // The place is kept when the page goes (a pop hides it at once) and when a scroll ends.
    onVisibleChanged: if (!visible) savePlace()
    Component.onDestruction: savePlace()

    // What the record's source means (a web page or a reading-folder file).
    SummaryLibrary { id: summaryRecord }

    Connections {
        target: page.app.fileManager
        onSummaryListChanged: page.reload()
    }

    Connections {
        target: page.app.service
        onLanguagesError: page.languagesError = page.app.failureText("languages", errorMessage)
    }

    Connections {
        target: page.app.jobs
        onJobsChanged: {
            // The service took the request: the translation comes later.
            if (page.pendingTranslation.length === 0)
                return
            var job = page.app.jobs.jobFor("translate", page.summaryId, page.pendingTranslation)
            if (job.state === "queued" || job.state === "running") {
                page.pendingTranslation = ""
                page.app.showNote(qsTr("Translation requested. It appears when the service has made it."))
            }
        }
        onTranslationReady: {
            if (summaryId !== page.summaryId)
                return
            page.reload()
            if (page.pendingTranslation === language) {
                // Made already: the answer brought it.
                page.pendingTranslation = ""
                page.language = language
                page.app.showNote(qsTr("Translated into %1.").arg(page.languageName(language)))
            } else {
                page.app.showNote(qsTr("The %1 translation of \u201c%2\u201d is ready.").arg(page.languageName(language))
                                  .arg(page.record.title || summaryId))
            }
        }
        onRequestError: {
            if (kind !== "translate" || summaryId !== page.summaryId || page.pendingTranslation !== language)
                return
            page.pendingTranslation = ""
            page.app.showError(qsTr("The summary could not be translated. %1").arg(page.app.failureText("translate", errorMessage, language)))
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
        onContentHeightChanged: page.restorePlace()
        onMovementEnded: page.savePlace()

        Column {
            id: content
            // A readable column, in the middle of a wide window.
            x: (flick.width - width) / 2
            y: Theme.margin
            width: Math.min(flick.width - 2 * Theme.margin, 760)
            spacing: Theme.spacing

            Text {
                objectName: "readingLanguage"
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.pixelSize: Theme.fontSmall
                text: page.readingLanguage.length > 0
                      ? qsTr("Reading in %1").arg(page.languageName(page.readingLanguage))
                      : qsTr("Reading the original text")
            }

            Flow {
                width: parent.width
                spacing: Theme.spacing / 2
                Chip {
                    objectName: "language_original"
                    text: page.record.language ? qsTr("Original (%1)").arg(page.languageName(page.record.language))
                                               : qsTr("Original")
                    checked: page.language.length === 0
                    onClicked: page.language = ""
                }
                Repeater {
                    model: page.languages
                    Chip {
                        objectName: "language_" + modelData
                        text: page.languageName(modelData)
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
                            page.loadLanguages()
                    }
                }
            }
            // The languages to translate into, by name, or what keeps them from being offered.
            Column {
                id: translateRow
                objectName: "translatePanel"
                visible: false
                width: parent.width
                spacing: Theme.spacing / 2
                Text {
                    objectName: "translateStatus"
                    width: parent.width
                    wrapMode: Text.Wrap
                    color: Theme.secondaryText
                    font.pixelSize: Theme.fontSmall
                    text: !page.app.loggedIn ? qsTr("Log in to translate summaries.")
                        : page.languagesError.length > 0 ? page.languagesError
                        : page.app.service.loading || !page.app.service.loaded ? qsTr("Asking the service which languages it translates into\u2026")
                        : page.translationTargets.length > 0 ? qsTr("Translate into:")
                        : !page.record.language ? qsTr("The language of this summary is not known, so the service cannot translate it.")
                        : qsTr("The service translates nothing else from %1.").arg(page.languageName(page.record.language))
                }
                Flow {
                    width: parent.width
                    spacing: Theme.spacing / 2
                    visible: page.app.service.loaded && page.languagesError.length === 0
                    Repeater {
                        model: page.translationTargets
                        Chip {
                            objectName: "translateTo_" + modelData.code
                            text: modelData.name
                            enabled: page.app.loggedIn && page.pendingTranslation.length === 0
                            onClicked: page.translate(modelData.code)
                        }
                    }
                }
                Button {
                    objectName: "languagesRetryButton"
                    visible: page.languagesError.length > 0
                    compact: true
                    text: qsTr("Try again")
                    onClicked: page.loadLanguages()
                }
            }

            Repeater {
                model: page.work
                JobNote {
                    objectName: "workNote"
                    width: content.width
                    job: modelData
                    title: page.record.title || page.summaryId
                    languageName: page.languageName(modelData.language)
                    onRetryRequested: page.app.jobs.retry(modelData.key)
                    onDismissRequested: page.app.jobs.dismiss(modelData.key)
                }
            }

            Repeater {
                model: page.blocks
                Loader {
                    width: content.width
                    property var block: modelData
                    sourceComponent: modelData.kind === "image" ? imageBlock
                                   : modelData.kind === "quote" ? quoteBlock
                                   : modelData.kind === "code" ? codeBlock : textBlock
                }
            }

            Button {
                objectName: "sourceLink"
                visible: !!page.record.source && !summaryRecord.isLocalFile(String(page.record.source))
                width: parent.width
                compact: true
                text: qsTr("Original page: %1").arg(page.record.source || "")
                onClicked: page.openLink(page.record.source)
            }
        }
    }

    Component {
        id: textBlock
        Text {
            objectName: "block_" + block.kind
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
            color: Theme.text
            linkColor: Theme.accent
            lineHeight: block.kind === "heading" ? 1.1 : 1.3
            topPadding: block.kind === "heading" ? Theme.spacing / 2 : 0
            font.pixelSize: block.kind !== "heading" ? Theme.fontNormal
                          : block.level <= 1 ? Theme.fontHuge : block.level === 2 ? Theme.fontLarge : Theme.fontNormal + 2
            font.bold: block.kind === "heading"
            text: block.html
            onLinkActivated: page.openLink(link)
        }
    }
    Component {
        id: codeBlock
        Text {
            objectName: "block_code"
            wrapMode: Text.WrapAnywhere
            textFormat: Text.PlainText
            color: Theme.text
            font.family: "monospace"
            font.pixelSize: Theme.fontSmall
            text: block.html
        }
    }
    Component {
        id: quoteBlock
        Item {
            objectName: "block_quote"
            property string text: quoteText.text
            height: quoteText.height
            Rectangle {
                width: 4
                height: parent.height
                radius: 2
                color: Theme.border
            }
            Text {
                id: quoteText
                x: Theme.margin
                width: parent.width - Theme.margin
                wrapMode: Text.Wrap
                textFormat: Text.StyledText
                color: Theme.secondaryText
                linkColor: Theme.accent
                lineHeight: 1.3
                font.pixelSize: Theme.fontNormal
                font.italic: true
                text: block.html
                onLinkActivated: page.openLink(link)
            }
        }
    }
    Component {
        id: imageBlock
        Item {
            id: imageItem
            objectName: "block_image"
            readonly property bool allowed: block.url.length > 0
                                            && (page.app.settings.loadImages || page.shownImages[block.url] === true)
            property alias image: picture
            height: allowed && picture.status === Image.Ready ? picture.height
                  : block.url.length > 0 ? showButton.height : altText.height
            Image {
                id: picture
                objectName: "image"
                width: Math.min(parent.width, implicitWidth)
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                visible: status === Image.Ready
                source: imageItem.allowed ? block.url : ""
            }
            Button {
                id: showButton
                objectName: "showImageButton"
                visible: block.url.length > 0 && picture.status !== Image.Ready
                width: parent.width
                compact: true
                text: picture.status === Image.Loading ? qsTr("Loading the image…")
                    : picture.status === Image.Error ? qsTr("The image cannot be loaded: %1").arg(block.alt || block.url)
                    : block.alt.length > 0 ? qsTr("Show image: %1").arg(block.alt) : qsTr("Show image")
                onClicked: page.showImage(block.url)
            }
            Text {
                id: altText
                visible: block.url.length === 0
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.italic: true
                font.pixelSize: Theme.fontSmall
                text: qsTr("Image: %1").arg(block.alt)
            }
        }
    }

    Rectangle {
        id: actions
        anchors.bottom: parent.bottom
        width: parent.width
        height: actionFlow.height + Theme.spacing
        color: Theme.surface
        Rectangle { width: parent.width; height: 1; color: Theme.border }
        // The buttons wrap onto a second line rather than run off a narrow window.
        Flow {
            id: actionFlow
            objectName: "actionBar"
            readonly property real rowWidth: {
                var total = 0
                for (var i = 0; i < children.length; ++i) {
                    if (children[i].visible)
                        total += children[i].implicitWidth + (total > 0 ? spacing : 0)
                }
                return total
            }
            x: Math.max(Theme.spacing / 2, (parent.width - rowWidth) / 2)
            y: Theme.spacing / 2
            width: Math.min(rowWidth, parent.width - Theme.spacing)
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
                visible: page.record.status !== "read" && page.record.status !== "keep"
                text: qsTr("Mark read")
                onClicked: page.app.setStatus(page.summaryId, "read")
            }
            Button {
                objectName: "unreadButton"
                compact: true
                visible: page.record.status === "read" || page.record.status === "keep"
                text: qsTr("Mark unread")
                onClicked: page.app.setStatus(page.summaryId, "unread")
            }
            Button {
                objectName: "keepButton"
                compact: true
                text: page.record.status === "keep" ? qsTr("Kept") : qsTr("Keep")
                enabled: page.record.status !== "keep"
                onClicked: page.app.setStatus(page.summaryId, "keep")
            }
        }
    }
}
