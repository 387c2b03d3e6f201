import QtQuick 2.6
import "../qml"

// The whole road against the real local service, as a person walks it: register, add an
// article, sync, open it, speed-read, request and download its narration and play it.
AppTestCase {
    name: "Road"

    function test_walkTheRoad() {
        startApp()
        waitForPage("accountPage")
        shot("road-1-account")
        type("handleField", "walker")
        type("passwordField", "a long enough password")
        tap("registerButton")
        waitForPage("libraryPage")
        tryCompare(app, "loggedIn", true)
        tryCompare(app.sync, "running", false, 30000)

        // An article served from loopback; the service summarizes it in the background.
        var article = control.articleUrl("/ordinary.html")
        item("addressField").text = article
        tap("addButton")
        tryVerify(function() { return app.jobs.pending }, 30000, "the summary is awaited")
        shot("road-2-library-waiting")
        tryVerify(function() { return app.jobs.jobs.length === 0 }, 120000, control.serviceLog())
        var list = item("summaryList")
        tryCompare(list, "count", 1)
        var record = app.fileManager.summaryList[0]
        verify(record.title.length > 0)
        verify(app.fileManager.hasSummaryForSource(article))
        shot("road-3-library")

        mouseClick(rowOf(list, record.id), 60, 20)
        waitForPage("readerPage")
        verify(page().blocks.length > 1, "the reader shows the text")
        shot("road-4-reader")

        tap("speedReadButton")
        waitForPage("speedReaderPage")
        verify(page().units.length > 10)
        tap("playButton")
        tryVerify(function() { return page().index >= 3 }, 30000, "a few units are shown")
        tap("playButton")
        compare(page().playing, false)
        shot("road-5-speed-reader")
        page().stack.pop()
        waitForPage("readerPage")

        tap("listenButton")
        waitForPage("listenPage")
        tap("requestNarrationButton")
        tryVerify(function() { return app.jobs.pending
                                || app.fileManager.summaryHasLocalAudio(app.fileManager.getSummaryById(record.id),
                                                                        app.settings.preferredSummaryLanguage) },
                  30000, "the narration is awaited")
        tryVerify(function() { return app.fileManager.summaryHasLocalAudio(app.fileManager.getSummaryById(record.id),
                                                                           app.settings.preferredSummaryLanguage) },
                  180000, control.serviceLog())
        tryCompare(app.player, "fetching", false, 60000)
        tryCompare(item("narrationState"), "text", "The narration is on this phone.", 30000)
        verify(app.fileManager.localAudioFileDurationMs(
                   app.fileManager.audioCachePath(record.id, app.player.narrationLanguage(app.fileManager.getSummaryById(record.id)))) > 0)
        // A person taps Play on a page at rest: no sync is moving the rows around.
        tryVerify(function() { return !app.jobs.pending && !app.sync.running }, 60000,
                  "nothing is awaited")
        // ... and where the button no longer moves: a tap computed before the page's last
        // layout would land where the button was.
        var playButton = item("playSummaryButton")
        var lastPlace = ""
        tryVerify(function() {
            var centre = playButton.mapToItem(null, playButton.width / 2, playButton.height / 2)
            var place = Math.round(centre.x) + "," + Math.round(centre.y)
            var steady = place === lastPlace
            lastPlace = place
            return steady
        }, 10000, "the Play button stays where it is")
        wait(200)
        tap("playSummaryButton")
        compare(app.player.summaryId, record.id, "the tap on Play reached the player")
        // Waited for by hand, so that a failure tells what the narration went through.
        for (var waited = 0; !app.player.playing && waited < 90000; waited += 100)
            wait(100)
        verify(app.player.playing, "playing; the narration's status " + app.player.narration.status
               + ", error \"" + app.player.narration.errorString + "\"")
        compare(control.run(playerctlPath, ["--player=harbour-sorvane", "status"]), "Playing")
        shot("road-6-listen")
        control.run(playerctlPath, ["--player=harbour-sorvane", "pause"])
        tryCompare(app.player, "playing", false, 30000)
    }
}
