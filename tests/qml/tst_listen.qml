import QtQuick 2.6

AppTestCase {
    name: "Listen"

    function playerctl(command) {
        return control.run(playerctlPath, ["--player=harbour-sorvane", command])
    }

    function start(records, routes) {
        startApp("token-1", null, [["GET", "/me", 200, "{}"]].concat(routes || []))
        waitForPage("libraryPage")
        for (var i = 0; i < records.length; ++i)
            verify(app.fileManager.saveSummary(records[i]))
        tryVerify(function() { return !app.queue.busy })
        control.takeMceCalls()
    }

    function test_nothingToDownloadIsSaid() {
        start([summary("quiet", { "language": "en" })])
        app.openPage("ListenPage", { "summaryId": "quiet" })
        waitForPage("listenPage")
        tap("fetchButton")
        compare(noticeText(), "Nothing to download: every narration the service has made is already on this phone.")
        compare(app.player.fetching, false)
    }

    // The download starts at once with its progress shown, and ends saying how it went.
    function test_downloadShowsProgressAndOutcome_data() {
        return [
            { tag: "all, English", language: "", broken: false, progress: "Downloading narrations: 0 of 3",
              note: "3 narrations downloaded." },
            { tag: "all, Spanish", language: "es", broken: false, progress: "Descargando narraciones: 0 de 3",
              note: "3 narraciones descargadas." },
            { tag: "one fails, English", language: "", broken: true, progress: "Downloading narrations: 0 of 3",
              note: "1 narration could not be downloaded. Check the connection and try again." },
            { tag: "one fails, Spanish", language: "es", broken: true, progress: "Descargando narraciones: 0 de 3",
              note: "1 narración no se pudo descargar. Comprueba la conexión e inténtalo de nuevo." }
        ]
    }
    function test_downloadShowsProgressAndOutcome(data) {
        startApp("token-1", null, [["GET", "/me", 200, "{}"]], data.language)
        waitForPage("libraryPage")
        var ids = ["n1", "n2", "n3"]
        for (var i = 0; i < ids.length; ++i) {
            verify(app.fileManager.saveSummary(summary(ids[i], { "language": "en", "audio_languages": ["en"] })))
            control.routeAudio("/summaries/" + ids[i] + "/audio?lang=en", 2000, 700)
        }
        if (data.broken) {
            control.unroute("GET", "/summaries/n2/audio?lang=en")
            control.routeBroken("GET", "/summaries/n2/audio?lang=en")
            ignoreWarning(/^\[SummaryAudioCacheFetcher\] Network error for "n2" "en" : .+/)
        }
        tryVerify(function() { return !app.queue.busy })
        app.openPage("ListenPage", { "summaryId": "n1" })
        waitForPage("listenPage")
        tap("fetchButton")
        // At once, before the first narration has come.
        verify(app.player.fetching)
        verify(item("fetchProgress").visible)
        compare(item("fetchProgress").label, data.progress)
        verify(!item("fetchButton").enabled)
        shot("listen-downloading-" + (data.language || "en"))
        tryCompare(app.player, "fetching", false, 30000)
        compare(app.player.fetchCompleted, 3)
        compare(noticeText(), data.note)
        verify(!item("fetchProgress").visible)
        compare(control.exists(app.fileManager.audioCachePath("n2", "en")), !data.broken)
        verify(control.exists(app.fileManager.audioCachePath("n3", "en")))
    }

    function test_fetchPlayAndMediaKeys() {
        start([summary("n1", { "title": "First narration", "language": "en", "audio_languages": ["en"],
                               "created_at": "2026-03-02T00:00:00Z" }),
               summary("c2", { "title": "Second narration", "language": "en", "audio_languages": ["en"],
                               "created_at": "2026-03-01T00:00:00Z" }),
               summary("b", { "title": "Oldest narration", "language": "en", "audio_languages": ["en"],
                              "created_at": "2026-02-01T00:00:00Z" }),
               summary("quiet", { "language": "en" })])
        control.routeAudio("/summaries/n1/audio?lang=en", 20000)
        control.routeAudio("/summaries/c2/audio?lang=en", 20000)
        control.routeAudio("/summaries/b/audio?lang=en", 20000)
        app.openPage("ListenPage", { "summaryId": "n1" })
        waitForPage("listenPage")
        compare(item("narrationState").text, "The service has a narration; download it to listen.")
        tap("fetchButton")
        tryCompare(app.player, "fetching", false, 30000)
        compare(app.player.fetchCompleted, 3)
        compare(app.player.fetchTotal, 3)
        verify(control.exists(app.fileManager.audioCachePath("n1", "en")))
        tryCompare(item("narrationState"), "text", "The narration is on this phone.")

        tap("playSummaryButton")
        tryCompare(app.player, "playing", true, 90000)
        compare(item("nowPlaying").text, "First narration")
        var mpris = app.player.mpris
        compare(mpris.available, true)
        compare(mpris.playing, true)
        compare(mpris.title, "First narration")
        compare(mpris.artist, "example.org")
        compare(mpris.trackId, "/org/sorvane/track/n1")
        tryVerify(function() { return mpris.duration > 19000000 && mpris.duration < 21000000 }, 30000)
        tryVerify(function() { return mpris.position > 0 }, 30000)
        tryCompare(app.screenSaver, "screenSaverEnabled", false)
        compare(playerctl("status"), "Playing")
        compare(playerctl("metadata") .indexOf("First narration") >= 0, true)
        shot("listen")

        playerctl("pause")
        tryCompare(app.player, "playing", false, 30000)
        compare(playerctl("status"), "Paused")
        tryCompare(app.screenSaver, "screenSaverEnabled", true)
        playerctl("play")
        tryCompare(app.player, "playing", true, 90000)
        // Next goes by the library's order, newest first (not by file name: b would follow).
        playerctl("next")
        tryCompare(app.player, "summaryId", "c2", 30000)
        tryCompare(app.player, "playing", true, 90000)
        compare(mpris.title, "Second narration")
        playerctl("play-pause")
        tryCompare(app.player, "playing", false, 30000)
        // Blanking paused while playing and let go when paused; switching to the next
        // narration may let go for a moment in between.
        var calls = control.takeMceCalls()
        verify(calls.length >= 4, calls)
        for (var i = 0; i < calls.length; ++i)
            compare(calls[i], i % 2 === 0 ? "req_display_blanking_pause" : "req_display_cancel_blanking_pause")
    }

    function test_requestNarrationThenItArrives() {
        var plain = summary("r1", { "title": "To be narrated", "language": "en" })
        start([plain], [["POST", "/summaries/r1/tts", 202, "{\"status\":\"queued\",\"job_id\":\"21\"}"],
                        ["GET", "/jobs", 200, JSON.stringify({ "jobs": [{ "id": "21", "state": "running" }] })],
                        ["GET", "/summaries", 200, JSON.stringify({ "items": [plain] })]])
        app.openPage("ListenPage", { "summaryId": "r1" })
        waitForPage("listenPage")
        compare(item("narrationState").text, "There is no narration yet in English.")
        tap("requestNarrationButton")
        tryVerify(function() { return control.count("POST", "/summaries/r1/tts") === 1 })
        compare(lastBody("POST", "/summaries/r1/tts"), { "language": "en" })
        tryCompare(findChild(app, "notice"), "text", "Narration requested. It is downloaded when the service has made it.")
        compare(page().work.length, 1)
        // The service has made it: its job says so, the summary comes with the language, and
        // the audio is fetched.
        var narrated = JSON.parse(JSON.stringify(plain))
        narrated.audio_languages = ["en"]
        control.routeAudio("/summaries/r1/audio?lang=en", 3000)
        control.route("GET", "/summaries/r1", 200, JSON.stringify(narrated))
        control.route("GET", "/jobs", 200, JSON.stringify({ "jobs": [{ "id": "21", "state": "done", "summary_id": "r1" }] }))
        tryVerify(function() { return control.exists(app.fileManager.audioCachePath("r1", "en")) }, 20000)
        tryCompare(item("narrationState"), "text", "The narration is on this phone.", 10000)
        compare(page().work.length, 0)
    }

    function test_requestRefused() {
        start([summary("r2", { "language": "de" })], [["POST", "/summaries/r2/tts", 404, ""]])
        app.openPage("ListenPage", { "summaryId": "r2" })
        waitForPage("listenPage")
        tap("requestNarrationButton")
        tryCompare(findChild(app, "notice"), "text", "The narration could not be requested. The service no longer has this summary. Sync the library and try again.")
        compare(lastBody("POST", "/summaries/r2/tts"), { "language": "de" })
        compare(page().work.length, 0)
    }

    // A narration on the phone in another language than the preferred one stays listed and
    // plays; those in the language each summary is read in come first.
    function test_narrationInAnotherLanguageStaysPlayable() {
        start([summary("en1", { "title": "English only", "language": "en", "audio_languages": ["en"],
                                "translation_languages": ["es"],
                                "translations": { "es": { "markdown": "# Solo inglés\n\nTexto." } },
                                "created_at": "2026-03-02T00:00:00Z" }),
               summary("es1", { "title": "En español", "language": "es", "audio_languages": ["es"],
                                "created_at": "2026-03-01T00:00:00Z" })])
        control.routeAudio("/summaries/en1/audio?lang=en", 3000)
        control.routeAudio("/summaries/es1/audio?lang=es", 3000)
        app.openPage("ListenPage", { "summaryId": "en1" })
        waitForPage("listenPage")
        tap("fetchButton")
        tryCompare(app.player, "fetching", false, 30000)
        verify(control.exists(app.fileManager.audioCachePath("en1", "en")))
        verify(control.exists(app.fileManager.audioCachePath("es1", "es")))
        compare(page().narrated.map(function(entry) { return entry.id }), ["en1", "es1"])

        app.settings.preferredSummaryLanguage = "es"
        page().reload()
        compare(page().narrated.map(function(entry) { return entry.id + ":" + entry.lang + ":" + entry.local }),
                ["es1:es:true", "en1:en:true"])
        compare(item("narrationState").text, "A narration in English is on this phone; there is none in Spanish yet.")
        verify(item("requestNarrationButton").visible)
        var row = item("narrated_en1")
        compare(findChild(row, "narratedText").text, "English only  \u00b7  in English")
        compare(findChild(item("narrated_es1"), "narratedText").text, "En español")
        shot("listen-other-language")
        tap("narrated_en1")
        tryCompare(app.player, "playing", true, 90000)
        compare(app.player.summaryId, "en1")
        compare(app.player.language, "en")
        compare(item("nowPlaying").text, "English only")
        // Next goes round to the Spanish one and back to the English one.
        verify(app.player.next())
        tryCompare(app.player, "summaryId", "es1")
        compare(app.player.language, "es")
        verify(app.player.next())
        tryCompare(app.player, "summaryId", "en1")
        app.player.stop()
    }

    // Narrations follow one another as the library lists them: newest first by the time
    // itself, not as it is written (s2's time is the oldest but one), and those made in the
    // same second by id.
    function test_nextGoesByTheLibrarysOrder() {
        var times = { "s3": "2026-03-01T00:00:00Z", "s1": "2026-03-01T00:00:00Z",
                      "s2": "2026-03-01T00:30:00+01:00", "s4": "2026-02-28T23:00:00Z" }
        var records = []
        for (var id in times)
            records.push(summary(id, { "title": "Title " + id, "language": "en", "audio_languages": ["en"],
                                       "created_at": times[id] }))
        start(records)
        for (id in times)
            control.routeAudio("/summaries/" + id + "/audio?lang=en", 3000)
        app.openPage("ListenPage")
        waitForPage("listenPage")
        tap("fetchButton")
        tryCompare(app.player, "fetching", false, 30000)
        verify(app.player.play("s1"))
        var order = []
        for (var step = 0; step < 4; ++step) {
            verify(app.player.next())
            order.push(app.player.summaryId)
        }
        compare(order, ["s3", "s2", "s4", "s1"])
        app.player.stop()
        page().stack.pop()
        waitForPage("libraryPage")
        var list = item("summaryList")
        list.forceLayout()
        var titles = []
        for (var row = 0; row < list.count; ++row)
            titles.push(list.itemAtIndex(row).title)
        compare(titles, ["Title s1", "Title s3", "Title s2", "Title s4"])
    }
}
