import QtQuick 2.6
import harbour.sorvane 1.0
import "components"
import "logic"

// The whole application: the back-end objects, the shared state and the page stack. The
// main file only places it in the window.
Rectangle {
    id: app

    color: Theme.background

    property alias fileManager: fileManager
    property alias client: client
    property alias queue: serviceQueue
    property alias writer: writer
    property alias fetcher: fetcher
    property alias markdown: markdown
    property alias urlOpener: urlOpener
    property alias screenSaver: screenSaver
    property alias sync: librarySync
    property alias jobs: jobWatcher
    property alias player: player
    property alias stack: stack
    property alias notice: notice
    property alias service: serviceInfo

    // The settings kept in the configuration file, bound to by the pages.
    property alias settings: settings
    property string userHandle: ""

    // True while the speed reader flashes words; with a narration playing it keeps the display lit.
    property bool speedReading: false

    readonly property bool loggedIn: client.token.length > 0

    // Where the user left each summary: the reader's scroll and the speed reader's word,
    // kept by summary id in the setting readingPlaces as one JSON text (a value from QML
    // reaches the file only as text, a number or a flag).
    function places() {
        try {
            var stored = JSON.parse(settings.readingPlaces || "{}")
            return stored && typeof stored === "object" ? stored : {}
        } catch (error) {
            return {}
        }
    }
    function place(summaryId) {
        var entry = places()[summaryId]
        return entry && typeof entry === "object" ? entry : {}
    }
    function savePlace(summaryId, fields) {
        var all = places()
        var entry = all[summaryId] && typeof all[summaryId] === "object" ? all[summaryId] : {}
        for (var key in fields)
            entry[key] = fields[key]
        all[summaryId] = entry
        var text = JSON.stringify(all)
        settings.readingPlaces = text
        return settings.readingPlaces === text
    }

    function showError(message) {
        notice.showError(message)
    }
    // A failure of the service client, told as what the user can do about it; the client's
    // own message goes to the log.
    function failureText(action, message, language) {
        return errorText.describe(action, message, language)
    }
    function showNote(message) {
        notice.showNote(message)
    }
    // What an import of reading-folder files did, from FileManager's counts; empty when
    // it did nothing.
    function importText(result) {
        var parts = []
        if (result.moved > 0)
            parts.push(qsTr("%n file(s) from the reading folder moved into your library.", "", result.moved))
        if (result.copied > 0)
            parts.push(qsTr("%n file(s) added to your library; the original(s) stay(s) in the reading folder.", "", result.copied))
        if (result.failed > 0)
            parts.push(qsTr("%n file(s) could not be added and stay in the reading folder.", "", result.failed))
        return parts.join(" ")
    }

    // Stores a read, keep or unread decision locally and sends it through the service queue's
    // outbox; progress, how much of the text was read from 0 to 1, goes with it when known.
    function setStatus(summaryId, status, progress) {
        var record = fileManager.getSummaryById(summaryId)
        if (!record.id)
            return false
        record.status = status
        if (!fileManager.saveSummary(record)) {
            showError(qsTr("The summary could not be saved."))
            return false
        }
        if (loggedIn && (status === "read" || status === "keep" || status === "unread"))
            serviceQueue.sendStatus(record.id, record.version || 0, status, progress === undefined ? null : progress)
        return true
    }

    function openLibrary() {
        stack.clear(Qt.resolvedUrl("pages/LibraryPage.qml"))
    }
    function openAccount(message) {
        stack.clear(Qt.resolvedUrl("pages/AccountPage.qml"))
        if (message)
            showError(message)
    }
    function openPage(name, properties) {
        return stack.push(Qt.resolvedUrl("pages/" + name + ".qml"), properties)
    }

    FileManager { id: fileManager }
    Settings { id: settings }
    ErrorText {
        id: errorText
        service: serviceInfo
    }
    ServiceInfo { id: serviceInfo }
    MarkdownParser { id: markdown }
    UrlOpener { id: urlOpener }
    SummaryCacheWriter {
        id: writer
        onSaveError: app.showError(message)
    }
    SummaryAudioCacheFetcher {
        id: fetcher
        onFetchError: app.showError(message)
    }
    ScreenSaver {
        id: screenSaver
        screenSaverEnabled: !(player.playing || app.speedReading)
    }

    SummarizerClient {
        id: client

        onStatusUpdateError: {
            app.showError(qsTr("The reading state could not be sent. %1").arg(app.failureText("status", errorMessage)))
        }
        onHelloError: {
            if (app.loggedIn)
                app.showNote(app.failureText("hello", errorMessage))
        }
        onHelloUnauthorized: {
            app.openAccount(qsTr("Your session has ended. Please log in again."))
        }
        // A refused login also expires the (empty) token; the account page shows that error.
        onTokenExpired: {
            if (!stack.currentPage || stack.currentPage.objectName !== "accountPage")
                app.openAccount(qsTr("Your session has ended. Please log in again."))
        }
    }

    JobWatcher {
        id: jobWatcher
        // From the queue: another account's jobs are let go before its token arrives.
        token: serviceQueue.token
        fileManager: fileManager
    }
    // Back in the foreground: what the service did meanwhile is asked at once.
    Connections {
        target: Qt.application
        onStateChanged: if (Qt.application.state === Qt.ApplicationActive && jobWatcher.pending) jobWatcher.checkNow()
    }

    // Every call to the service goes through it, one at a time; it owns the session.
    ServiceQueue {
        id: serviceQueue
        client: client
        fetcher: fetcher
        fileManager: fileManager
        onAccountChanged: jobWatcher.forgetAll()
    }

    LibrarySync {
        id: librarySync
        app: app
    }

    NarrationPlayer {
        id: player
        app: app
    }

    Column {
        id: chrome
        anchors.fill: parent

        PageStack {
            id: stack
            app: app
            width: parent.width
            height: parent.height - noticeHolder.height
            focus: true
            // A notice belongs to the page it was shown on (or shown by, as it was made).
            onLeaving: notice.clear()
        }
        Item {
            id: noticeHolder
            width: parent.width
            height: notice.visible ? notice.height + Theme.spacing : 0
            Notice {
                id: notice
                objectName: "notice"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: Theme.spacing / 2
                height: implicitHeight
            }
        }
    }

    Component.onCompleted: {
        userHandle = fileManager.loadConfig().userHandle || ""
        if (loggedIn) {
            openLibrary()
            serviceQueue.hello()
        } else {
            openAccount()
        }
        // The first start moves the reading folder's files into the library; it says so.
        var imported = importText(fileManager.importResult())
        if (imported.length > 0)
            showNote(imported)
    }
}
