import QtQuick 2.6
import QtMultimedia 5.6
import harbour.sorvane 1.0

// Plays the narrations kept on the phone and mirrors the playback into the phone's media
// controls, whose requests it obeys.
Item {
    id: player

    property var app
    property string summaryId
    // The language of the narration loaded.
    property string language
    property string title
    property string artist
    property alias narration: narration
    readonly property bool loaded: summaryId.length > 0
    readonly property bool playing: narration.playbackState === Audio.PlayingState
    property int fetchCompleted: 0
    property int fetchTotal: 0
    readonly property bool fetching: app.fetcher.busy
    property real durationMs: 0
    property alias mpris: mpris

    function narrationLanguage(record) {
        return app.fileManager.audioTargetLang(record, app.settings.preferredSummaryLanguage)
    }

    // The language to ask the service to narrate in: what the user reads.
    function requestLanguage(record) {
        var lang = app.fileManager.effectiveReadingLang(record, app.settings.preferredSummaryLanguage)
        if (lang.length !== 2)
            lang = String(record.language || "")
        return lang.length === 2 ? lang : "en"
    }

    function trackIdFor(id) {
        var element = String(id).replace(/[^A-Za-z0-9_]/g, "_")
        return "/org/sorvane/track/" + (element.length > 0 ? element : "none")
    }

    function play(id) {
        var record = app.fileManager.getSummaryById(id)
        if (!record.id)
            return false
        // The narration in the language the summary is read in, or one in another language
        // that is on the phone when that one is not.
        var lang = library.playableLanguage(record.id, app.settings.preferredSummaryLanguage)
        // The index may not yet have taken in a summary saved a moment ago: the record itself
        // then decides, as the page that offered Play did.
        if (lang.length === 0 && app.fileManager.summaryHasLocalAudio(record, app.settings.preferredSummaryLanguage))
            lang = narrationLanguage(record)
        if (lang.length === 0) {
            app.showError(qsTr("The narration of this summary is not downloaded yet."))
            return false
        }
        var path = app.fileManager.audioCachePath(record.id, lang)
        if (summaryId !== record.id || language !== lang) {
            narration.stop()
            summaryId = record.id
            language = lang
            title = record.title || qsTr("Untitled")
            artist = library.hostOf(String(record.source || "")) || qsTr("Sorvane Reader")
            durationMs = app.fileManager.localAudioFileDurationMs(path)
            narration.source = "file://" + encodeURI(path)
        }
        narration.play()
        return true
    }

    function pause() {
        narration.pause()
    }

    function resume() {
        if (loaded)
            narration.play()
    }

    function toggle() {
        if (playing)
            pause()
        else
            resume()
    }

    function stop() {
        narration.stop()
        narration.source = ""
        summaryId = ""
        language = ""
        title = ""
        artist = ""
        durationMs = 0
    }

    SummaryLibrary { id: library; fileManager: player.app.fileManager }

    // The next summary after the current one, in the library's order (newest first), whose
    // narration is on the phone.
    function next() {
        var id = library.nextNarrated(summaryId, app.settings.preferredSummaryLanguage)
        return id.length > 0 ? play(id) : false
    }

    function fetchAll() {
        if (app.fetcher.busy)
            return
        fetchCompleted = 0
        fetchTotal = 0
        app.fetcher.fetchMissingForAllSummaries(app.fileManager, app.settings.preferredSummaryLanguage)
        // The fetcher counts what is missing at once: nothing missing, nothing starts.
        if (!app.fetcher.busy && fetchTotal === 0)
            app.showNote(qsTr("Nothing to download: every narration the service has made is already on this phone."))
    }

    // Asks the service for a narration; the job watcher waits for it, and it is downloaded
    // when the service has made it.
    function requestNarration(id) {
        var record = app.fileManager.getSummaryById(id)
        if (!record.id)
            return
        var lang = requestLanguage(record)
        var pending = {}
        pending[record.id] = lang
        // Set first: a request that cannot be sent is refused at once.
        pendingRequests = pending
        if (!app.jobs.narrate(record.id, lang)) {
            pendingRequests = {}
            app.showNote(qsTr("This narration has been asked for already."))
        }
    }
    // The narration asked for whose request the service has not answered yet: { id: language }.
    property var pendingRequests: ({})

    Connections {
        target: player.app.jobs
        onJobsChanged: {
            var ids = Object.keys(player.pendingRequests)
            if (ids.length === 0)
                return
            var job = player.app.jobs.jobFor("narrate", ids[0], player.pendingRequests[ids[0]])
            if (job.state === "queued" || job.state === "running") {
                player.pendingRequests = {}
                player.app.showNote(qsTr("Narration requested. It is downloaded when the service has made it."))
            }
        }
        onNarrationReady: {
            // Another summary's request may still be on its way: only this one's is over.
            if (player.pendingRequests[summaryId] === language)
                player.pendingRequests = {}
            player.fetchAll()
        }
        onRequestError: {
            if (kind !== "narrate" || player.pendingRequests[summaryId] !== language)
                return
            player.pendingRequests = {}
            player.app.showError(qsTr("The narration could not be requested. %1")
                                 .arg(player.app.failureText("narrate", errorMessage, language)))
        }
    }

    Connections {
        target: player.app.fetcher
        onFetchProgress: {
            player.fetchCompleted = completed
            player.fetchTotal = total
        }
        // Says how it went: every narration here, or how many are still missing.
        onFetchAllFinished: {
            if (player.fetchTotal === 0)
                return
            var missing = library.narrated(player.app.settings.preferredSummaryLanguage).filter(function(entry) {
                return !entry.local
            }).length
            if (missing === 0)
                player.app.showNote(qsTr("%n narration(s) downloaded.", "", player.fetchTotal))
            else
                player.app.showError(qsTr("%n narration(s) could not be downloaded. Check the connection and try again.", "", missing))
        }
    }

    Audio {
        id: narration
        autoLoad: true
        onError: {
            console.warn("[Narration] Cannot play", source, ":", errorString)
            player.app.showError(qsTr("The narration cannot be played: %1").arg(errorString))
        }
    }

    MprisService {
        id: mpris
        available: player.loaded
        playing: player.playing
        position: narration.position * 1000
        duration: (narration.duration > 0 ? narration.duration : Math.max(0, player.durationMs)) * 1000
        title: player.title
        artist: player.artist
        trackId: player.loaded ? player.trackIdFor(player.summaryId) : "/org/mpris/MediaPlayer2/Track/0"
        onPlayRequested: player.resume()
        onPauseRequested: player.pause()
        onPlayPauseRequested: player.toggle()
        onNextRequested: player.next()
    }
}
