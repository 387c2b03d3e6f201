import QtQuick 2.6
import harbour.sorvane 1.0

// Brings the library up to date with the service: pages of summaries are saved through the
// batched writer, local summaries that the service no longer lists are removed, and the sync
// state is kept in the configuration. Work accepted by the service for later (summaries,
// translations, narrations) is waited for with a sync every few seconds.
Item {
    id: sync

    property var app
    property bool running: false
    property int page: 0
    property int saved: 0
    property int toSave: 0
    readonly property bool saving: app.writer.busy
    property string lastError
    property var seen: ({})

    // Things the service is still working on: { key, note, arrived(), done() }.
    property var waiting: []
    property int attempts: 0
    readonly property int maxAttempts: 60
    readonly property var waitingNotes: {
        var notes = []
        for (var i = 0; i < waiting.length; ++i)
            notes.push(waiting[i].note)
        return notes
    }

    signal finished(bool ok)

    function start() {
        if (running)
            return false
        if (!app.loggedIn) {
            app.showError(qsTr("Please log in to sync your library."))
            return false
        }
        running = true
        page = 0
        lastError = ""
        seen = {}
        app.fileManager.saveSyncState("", "", true, "")
        app.request(function() { app.client.getSummaries(50, "") })
        return true
    }

    function wait(key, note, arrived, done) {
        var list = waiting.slice()
        for (var i = 0; i < list.length; ++i) {
            if (list[i].key === key)
                return
        }
        list.push({ "key": key, "note": note, "arrived": arrived, "done": done })
        waiting = list
        attempts = 0
        pollTimer.restart()
    }

    function checkWaiting() {
        var still = []
        var arrived = []
        for (var i = 0; i < waiting.length; ++i) {
            if (waiting[i].arrived())
                arrived.push(waiting[i])
            else
                still.push(waiting[i])
        }
        waiting = still
        for (var j = 0; j < arrived.length; ++j) {
            if (arrived[j].done)
                arrived[j].done()
        }
    }

    SummaryLibrary { id: library; fileManager: sync.app.fileManager }

    function finish(ok, message) {
        if (ok) {
            // Summaries made from the reading folder's files live only on the phone: never stale.
            var stale = library.idsNotSeen(seen)
            if (stale.length > 0)
                app.fileManager.deleteSummaries(stale)
            var now = new Date().toISOString().replace(/\.\d+Z$/, "Z")
            app.fileManager.saveSyncState(now, "", false, "")
        } else {
            lastError = message
            app.fileManager.saveSyncState("", "", false, message)
            app.showError(qsTr("The library could not be synced. %1").arg(app.failureText("sync", message)))
        }
        running = false
        page = 0
        app.requestDone()
        if (!app.writer.busy)
            checkWaiting()
        finished(ok)
    }

    Connections {
        target: sync.app.client
        onSummariesReceived: {
            if (!sync.running)
                return
            var list = []
            for (var i = 0; i < items.length; ++i) {
                var item = items[i]
                if (item && item.id !== undefined) {
                    sync.seen[String(item.id)] = true
                    list.push(item)
                }
            }
            if (list.length > 0)
                sync.app.writer.enqueue(sync.app.fileManager, list)
            if (nextCursor.length > 0)
                sync.app.fileManager.saveSyncState("", nextCursor, true, "")
            else
                sync.finish(true, "")
        }
        onGetSummariesProgress: if (currentPage > 0) sync.page = currentPage
        onGetSummariesError: if (sync.running) sync.finish(false, errorMessage)
    }

    Connections {
        target: sync.app.writer
        onSaveProgress: {
            sync.saved = completed
            sync.toSave = total
        }
        onSaveAllFinished: if (!sync.running) sync.checkWaiting()
    }

    Timer {
        id: pollTimer
        interval: 4000
        repeat: true
        running: sync.waiting.length > 0 && sync.app.loggedIn
        onTriggered: {
            if (sync.running || sync.app.writer.busy)
                return
            if (++sync.attempts > sync.maxAttempts) {
                sync.waiting = []
                sync.app.showNote(qsTr("The service has not finished yet. Sync later to see the result."))
                return
            }
            sync.start()
        }
    }
}
