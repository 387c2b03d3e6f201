import QtQuick 2.6

AppTestCase {
    name: "SpeedReader"

    function openSummary(markdown, settings) {
        startApp("token-1", settings || { "wordsPerMinute": 600 },
                 [["GET", "/me", 200, "{}"], ["POST", "/summaries/status", 200, "{}"]])
        waitForPage("libraryPage")
        verify(app.fileManager.saveSummary(summary("s", { "markdown_summary": markdown, "version": 5 })))
        tryVerify(function() { return !app.requestRunning })
        control.takeMceCalls()
        app.openPage("ReaderPage", { "summaryId": "s" })
        waitForPage("readerPage")
        tap("speedReadButton")
        return waitForPage("speedReaderPage")
    }

    function test_playsEveryUnitThenMarksRead() {
        openSummary("# Sea\n\nThe [tide](https://t.example) rises, slowly again.")
        compare(page().units, ["Sea", "The", "tide", "rises", "slowly", "again"])
        compare(item("unitDisplay").text, "Sea")
        compare(item("positionText").text, "1 of 6")
        shot("speed-reader")
        tap("playButton")
        compare(item("playButton").text, "Pause")
        tryCompare(app.screenSaver, "screenSaverEnabled", false)
        tryCompare(page(), "finished", true, 10000)
        compare(page().index, 5)
        compare(item("unitDisplay").text, "again")
        tryCompare(app.screenSaver, "screenSaverEnabled", true)
        compare(control.takeMceCalls(), ["req_display_blanking_pause", "req_display_cancel_blanking_pause"])
        tryVerify(function() { return control.count("POST", "/summaries/status") === 1 })
        compare(lastBody("POST", "/summaries/status"), { "updates": [{ "id": "s", "version": 5 }], "status": "read" })
        compare(control.readJson(summaryPath("s")).status, "read")
    }

    function test_pauseStepAndSeek() {
        openSummary("one two three four five six seven eight", { "wordsPerMinute": 60 })
        tap("forwardButton")
        tap("forwardButton")
        compare(page().index, 2)
        tap("backButton")
        compare(item("unitDisplay").text, "two")
        keyClick(Qt.Key_Right)
        compare(page().index, 2)
        var bar = item("positionBar")
        mouseClick(bar, bar.width - 2, bar.height / 2)
        compare(page().index, 7)
        compare(item("positionText").text, "8 of 8")
        mouseClick(bar, 2, bar.height / 2)
        compare(page().index, 0)
        tap("playButton")
        tryCompare(app, "speedReading", true)
        tap("playButton")
        compare(page().playing, false)
        compare(app.screenSaver.screenSaverEnabled, true)
    }

    function test_speedAndFontSizeAreSaved() {
        openSummary("a few words", { "wordsPerMinute": 300, "fontSize": 40 })
        tap("fasterButton")
        tap("fasterButton")
        compare(item("speedText").text, "350 wpm")
        compare(config().wordsPerMinute, 350)
        tap("slowerButton")
        compare(config().wordsPerMinute, 325)
        keyClick(Qt.Key_Up)
        compare(config().wordsPerMinute, 350)
        tap("largerButton")
        compare(config().fontSize, 44)
        tap("smallerButton")
        tap("smallerButton")
        compare(config().fontSize, 36)
        compare(app.fontSize, 36)
    }

    function test_leavingWhilePlayingLetsTheDisplayBlank() {
        openSummary("one two three four five six seven eight nine ten", { "wordsPerMinute": 60 })
        tap("playButton")
        tryCompare(app.screenSaver, "screenSaverEnabled", false)
        page().stack.pop()
        waitForPage("readerPage")
        tryCompare(app.screenSaver, "screenSaverEnabled", true)
        compare(control.takeMceCalls(), ["req_display_blanking_pause", "req_display_cancel_blanking_pause"])
    }
}
