import QtQuick 2.6
import harbour.sorvane 1.0

// The library sync as the pages see it. The sync itself (pages, changes only after a
// completed sync, deletions, resumption, the sync at start and after a failure) is the
// LibrarySyncer's; this shows what the user asked for and waits for work the service
// accepted for later (summaries, translations, narrations) with a sync every few seconds,
// each of which costs one small request when nothing changed.
Item {
    id: sync

    property var app
    readonly property bool running: syncer.running
    readonly property int page: syncer.page
    readonly property int saved: savedCount
    readonly property bool saving: app.writer.busy
    readonly property string lastError: syncer.lastError
    property int savedCount: 0
    // True while a sync the user asked for runs: its failure is shown.
    property bool asked: false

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
        if (syncer.running)
            return false
        if (!app.loggedIn) {
            app.showError(qsTr("Please log in to sync your library."))
            return false
        }
        asked = true
        return syncer.start()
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

    LibrarySyncer {
        id: syncer
        fileManager: sync.app.fileManager
        writer: sync.app.writer
        queue: sync.app.queue
        onRunningChanged: if (running) sync.savedCount = 0
        onFinished: {
            if (!ok && sync.asked)
                sync.app.showError(qsTr("The library could not be synced. %1").arg(sync.app.failureText("sync", errorMessage)))
            sync.asked = false
            if (!sync.app.writer.busy)
                sync.checkWaiting()
            sync.finished(ok)
        }
    }

    Connections {
        target: sync.app.writer
        onSaveProgress: sync.savedCount = completed
        onSaveAllFinished: if (!syncer.running) sync.checkWaiting()
    }

    Timer {
        id: pollTimer
        interval: 4000
        repeat: true
        running: sync.waiting.length > 0 && sync.app.loggedIn
        onTriggered: {
            if (syncer.running || sync.app.writer.busy)
                return
            if (++sync.attempts > sync.maxAttempts) {
                sync.waiting = []
                sync.app.showNote(qsTr("The service has not finished yet. Sync later to see the result."))
                return
            }
            syncer.start()
        }
    }
}
