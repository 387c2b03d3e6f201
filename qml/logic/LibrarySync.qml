import QtQuick 2.6
import harbour.sorvane 1.0

// The library sync as the pages see it. The sync itself (pages, changes only after a
// completed sync, deletions, resumption, the sync at start and after a failure) is the
// LibrarySyncer's; this shows what the user asked for. Work the service accepted for later
// (summaries, translations, narrations) is the job watcher's.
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
            sync.finished(ok)
        }
    }

    Connections {
        target: sync.app.writer
        onSaveProgress: sync.savedCount = completed
    }
}
