import QtQuick 2.6
import harbour.sorvane 1.0
import "../components"

// The library: every summary with its state, filters, a search on titles, sync and adding a
// web address.
Page {
    id: page

    objectName: "libraryPage"
    title: qsTr("Library")

    property string filter: "all"
    property string search: ""
    // The rows of the library, kept up to date by id as the store changes.
    SummaryListModel {
        id: library
        fileManager: app.fileManager
        statusFilter: page.filter === "all" ? "" : page.filter
        searchText: page.search
    }

    function languagesOf(language, translated) {
        var codes = []
        function add(code) {
            code = String(code || "").toLowerCase()
            if (code.length === 2 && codes.indexOf(code) < 0)
                codes.push(code)
        }
        add(language)
        for (var i = 0; i < translated.length; ++i)
            add(translated[i])
        return codes.join(" ").toUpperCase()
    }

    function addAddress() {
        var address = addressField.text.trim()
        if (address.length === 0)
            return
        // The service gets a bare host name with https:// in front; so does the comparison.
        if (!/^[a-z][a-z0-9+.-]*:/i.test(address))
            address = "https://" + address
        if (app.fileManager.hasSummaryForSource(address)) {
            app.showNote(qsTr("This page is already in your library."))
            return
        }
        if (!app.loggedIn) {
            app.showError(qsTr("Please log in to summarize web pages."))
            return
        }
        // Cleared first: a failure to send puts the address back.
        addressField.text = ""
        if (!app.jobs.summarize(address, app.settings.preferredSummaryLanguage, false)) {
            addressField.text = address
            app.showNote(qsTr("This page is being summarized already."))
        }
    }
    // The pages being added, newest first, as the job watcher lists them.
    readonly property var addJobs: {
        var list = []
        var all = app.jobs.jobs
        for (var i = 0; i < all.length; ++i) {
            if (all[i].kind === "summarize")
                list.push(all[i])
        }
        return list
    }

    readonly property var otherJobs: {
        var list = []
        var all = app.jobs.jobs
        for (var i = 0; i < all.length; ++i) {
            if (all[i].kind !== "summarize" && all[i].language && all[i].state !== "failed")
                list.push(all[i])
        }
        return list
    }

    function openSummary(id) {
        app.openPage("ReaderPage", { "summaryId": id })
    }

    Connections {
        target: page.app.jobs
        onSummaryReady: page.app.showNote(qsTr("The summary of %1 is ready.").arg(source))
        onSummarizeError: {
            // The address is not lost: it goes back into an empty field.
            if (addressField.text.length === 0)
                addressField.text = source
            page.app.showError(qsTr("The page cannot be summarized. %1").arg(page.app.failureText("summarize", errorMessage)))
        }
    }

    // The laptop's keys for the library's commands, while the library is the page shown:
    // Ctrl+R syncs, Ctrl+N goes to the address field to add a summary, Ctrl+, opens settings.
    readonly property bool shown: page.app.stack.currentPage === page
    // Back on the library with pages still being added: the service is asked at once.
    onShownChanged: if (shown && addJobs.length > 0) page.app.jobs.checkNow()
    Shortcut {
        sequence: "Ctrl+R"
        enabled: page.shown && page.app.loggedIn && !page.app.sync.running
        onActivated: page.app.sync.start()
    }
    Shortcut {
        sequence: "Ctrl+N"
        enabled: page.shown
        onActivated: addressField.forceActiveFocus()
    }
    Shortcut {
        sequence: "Ctrl+,"
        enabled: page.shown
        onActivated: page.app.openPage("SettingsPage")
    }

    PageHeader {
        id: header
        width: parent.width
        title: page.title
        showBack: false
        Button {
            objectName: "syncButton"
            compact: true
            text: qsTr("Sync")
            enabled: page.app.loggedIn && !page.app.sync.running
            onClicked: page.app.sync.start()
        }
    }

    Column {
        id: top
        anchors.top: header.bottom
        width: parent.width
        spacing: Theme.spacing
        topPadding: Theme.spacing

        Row {
            x: Theme.margin
            width: parent.width - 2 * Theme.margin
            spacing: Theme.spacing / 2
            TextField {
                id: addressField
                objectName: "addressField"
                width: parent.width - addButton.width - parent.spacing
                placeholderText: qsTr("Paste a web address to summarize")
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                onAccepted: page.addAddress()
            }
            Button {
                id: addButton
                objectName: "addButton"
                primary: true
                text: qsTr("Add")
                enabled: addressField.text.trim().length > 0
                onClicked: page.addAddress()
            }
        }

        Flow {
            x: Theme.margin
            width: parent.width - 2 * Theme.margin
            spacing: Theme.spacing / 2
            Repeater {
                model: [
                    { "key": "all", "name": qsTr("All") },
                    { "key": "unread", "name": qsTr("New") },
                    { "key": "read", "name": qsTr("Read") },
                    { "key": "keep", "name": qsTr("Kept") }
                ]
                Chip {
                    objectName: "filter_" + modelData.key
                    text: modelData.name
                    checked: page.filter === modelData.key
                    onClicked: page.filter = modelData.key
                }
            }
        }
        TextField {
            id: searchField
            objectName: "searchField"
            x: Theme.margin
            width: parent.width - 2 * Theme.margin
            placeholderText: qsTr("Search the library")
            onTextChanged: page.search = text
        }
    }

    // The pull-down menu, as on the phone: pulling the list down beyond its top reveals Sync,
    // Add and Settings, one more for each step pulled; letting go on one runs it.
    Column {
        id: pullMenu
        objectName: "pullMenu"
        readonly property real pulled: Math.max(0, list.originY - list.contentY)
        readonly property real step: Theme.fontNormal * 2.5
        readonly property var entries: [
            { "key": "sync", "text": qsTr("Sync"), "enabled": page.app.loggedIn && !page.app.sync.running },
            { "key": "add", "text": qsTr("Add"), "enabled": true },
            { "key": "settings", "text": qsTr("Settings"), "enabled": true }
        ]
        // The entry the pull has reached, counted from the one nearest the list; -1 for none.
        readonly property int highlighted: {
            if (pulled < step)
                return -1
            var index = Math.min(entries.length - 1, Math.floor(pulled / step) - 1)
            return entries[index].enabled ? index : -1
        }
        function run(index) {
            var key = entries[index].key
            if (key === "sync")
                page.app.sync.start()
            else if (key === "add")
                addressField.forceActiveFocus()
            else
                page.app.openPage("SettingsPage")
        }
        anchors.top: list.top
        width: parent.width
        visible: pulled > 0
        z: 1
        Repeater {
            // The entry nearest the list comes last, so it shows first.
            model: pullMenu.entries.length
            Rectangle {
                readonly property int entry: pullMenu.entries.length - 1 - index
                objectName: "pull_" + pullMenu.entries[entry].key
                width: pullMenu.width
                height: pullMenu.step
                color: pullMenu.highlighted === entry ? Theme.accent : Theme.surface
                visible: (entry + 1) * pullMenu.step <= pullMenu.pulled
                Text {
                    anchors.centerIn: parent
                    text: pullMenu.entries[parent.entry].text
                    color: pullMenu.entries[parent.entry].enabled ? Theme.text : Theme.faintText
                    font.pixelSize: Theme.fontNormal
                    font.bold: pullMenu.highlighted === parent.entry
                }
            }
        }
        transform: Translate { y: pullMenu.pulled - pullMenu.height }
    }

    // What is under way (a sync, pages being made) shows below the list, never above it: the
    // list's top stays put, so rows never move under the user's finger as these come and go.
    Column {
        id: statusArea
        objectName: "statusArea"
        anchors.bottom: bottomBar.top
        readonly property bool shown: library.busy || page.app.sync.running || page.app.writer.busy
                                      || page.addJobs.length > 0 || page.otherJobs.length > 0
        width: parent.width
        height: shown ? implicitHeight : 0
        visible: shown
        spacing: Theme.spacing / 2
        topPadding: Theme.spacing / 2
        bottomPadding: Theme.spacing / 2

        // A first start of a large library builds its index: the rows come when it is done.
        ProgressBar {
            objectName: "libraryOpening"
            x: Theme.margin
            width: parent.width - 2 * Theme.margin
            visible: library.busy
            indeterminate: true
            label: qsTr("Opening the library\u2026")
        }

        ProgressBar {
            objectName: "syncProgress"
            x: Theme.margin
            width: parent.width - 2 * Theme.margin
            visible: page.app.sync.running || page.app.writer.busy
            // How many a sync brings is known only at its end: the bar shows no total.
            indeterminate: true
            label: page.app.writer.busy
                   ? qsTr("Saving summaries: %1").arg(page.app.sync.saved)
                   : qsTr("Syncing, page %1\u2026").arg(Math.max(1, page.app.sync.page))
        }

        Repeater {
            model: page.addJobs
            JobNote {
                objectName: "jobNote"
                x: Theme.margin
                width: statusArea.width - 2 * Theme.margin
                job: modelData
                onRetryRequested: page.app.jobs.retry(modelData.key)
                onDismissRequested: page.app.jobs.dismiss(modelData.key)
            }
        }
        // Translations and narrations being made; a failed one is shown where it was asked for.
        Repeater {
            model: page.otherJobs
            JobNote {
                objectName: "workNote"
                x: Theme.margin
                width: statusArea.width - 2 * Theme.margin
                job: modelData
                title: page.app.fileManager.getSummaryById(modelData.summaryId).title || modelData.summaryId
                languageName: page.app.service.languageName(modelData.language)
            }
        }
    }

    ListView {
        id: list
        objectName: "summaryList"
        anchors.top: top.bottom
        anchors.topMargin: Theme.spacing / 2
        anchors.bottom: statusArea.top
        width: parent.width
        clip: true
        model: library
        // Pulled down beyond its top, the list reveals the pull-down menu.
        boundsBehavior: Flickable.DragOverBounds
        onDraggingChanged: {
            if (!dragging && pullMenu.highlighted >= 0)
                pullMenu.run(pullMenu.highlighted)
        }
        delegate: SummaryDelegate {
            summaryId: model.summaryId
            title: model.title
            source: model.source
            host: model.host
            localFile: model.localFile
            status: model.status
            createdTime: model.createdAt
            languages: page.languagesOf(model.language, model.translationLanguages)
            hasNarration: model.narrationLanguages.length > 0
            onOpenRequested: page.openSummary(summaryId)
            onStatusRequested: page.app.setStatus(summaryId, status)
            onDeleteRequested: {
                if (page.app.queue.deleteSummary(summaryId))
                    page.app.showNote(qsTr("Deleted \u201c%1\u201d.").arg(title))
            }
        }

        Text {
            objectName: "emptyText"
            anchors.centerIn: parent
            width: parent.width - 4 * Theme.margin
            // While a summary is being made, its note above says what is coming.
            visible: list.count === 0 && !library.busy && page.otherJobs.length === 0 && page.addJobs.length === 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.faintText
            font.pixelSize: Theme.fontNormal
            // Unfiltered and unsearched, an empty list is an empty library; a search that finds
            // nothing says what was searched.
            text: library.searchText.trim().length > 0
                  ? qsTr("No summary matches \u201c%1\u201d").arg(library.searchText.trim())
                  : library.statusFilter === ""
                    ? qsTr("Your library is empty. Paste the address of an article above, or sync to get the summaries of your account.")
                    : qsTr("No summary matches.")
        }
    }

    Rectangle {
        id: bottomBar
        anchors.bottom: parent.bottom
        width: parent.width
        height: Theme.touchSize + Theme.spacing
        color: Theme.surface
        Rectangle { width: parent.width; height: 1; color: Theme.border }
        Row {
            anchors.centerIn: parent
            spacing: Theme.spacing / 2
            Button {
                objectName: "listenButton"
                compact: true
                text: page.app.player.playing ? qsTr("\u266a Listen") : qsTr("Listen")
                onClicked: page.app.openPage("ListenPage")
            }
            Button {
                objectName: "folderButton"
                compact: true
                text: qsTr("Reading folder")
                onClicked: page.app.openPage("FolderPage")
            }
            Button {
                objectName: "settingsButton"
                compact: true
                text: qsTr("Settings")
                onClicked: page.app.openPage("SettingsPage")
            }
            Button {
                objectName: "accountButton"
                compact: true
                text: qsTr("Account")
                onClicked: page.app.openPage("AccountPage")
            }
        }
    }
}
