import QtQuick 2.6

AppTestCase {
    name: "SpeedReader"

    function openSummary(markdown, settings) {
        startApp("token-1", settings || { "wordsPerMinute": 600 },
                 [["GET", "/me", 200, "{}"], ["POST", "/summaries/status", 200, "{}"]])
        waitForPage("libraryPage")
        verify(app.fileManager.saveSummary(summary("s", { "markdown_summary": markdown, "version": 5 })))
        tryVerify(function() { return !app.queue.busy })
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
        compare(lastBody("POST", "/summaries/status"), { "updates": [{ "id": "s", "version": 5, "progress": 1 }], "status": "read" })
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
        compare(app.settings.fontSize, 36)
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

    // Each flash lies inside the window, at no less than the smallest readable size.
    function checkFits(minimum) {
        var word = item("unitDisplay")
        waitForRendering(word)
        verify(word.x >= 0 && word.x + word.width <= page().width,
               "\"" + word.text + "\" from " + word.x + " to " + (word.x + word.width) + " fits in " + page().width)
        verify(word.fontSize >= minimum, word.text + " at " + word.fontSize + " px")
    }

    function test_aWordAlwaysFits_data() {
        var longWord = "Donaudampfschifffahrtselektrizitaetenhauptbetriebswerkbauunterbeamtengesellschaft"
        return [
            { tag: "short at 120", fontSize: 120, word: "Understand", flashes: ["Understand"], shrinks: true },
            { tag: "short at 40", fontSize: 40, word: "read", flashes: ["read"], shrinks: false },
            { tag: "long at 50", fontSize: 50, word: "Dampfschifffahrtsgesellschaft", flashes: ["Dampfschifffahrtsgesellschaft"], shrinks: true },
            { tag: "too long at 80", fontSize: 80, word: longWord, flashes: 3, shrinks: true }
        ]
    }
    function test_aWordAlwaysFits(data) {
        openSummary("first " + data.word + " last", { "wordsPerMinute": 1500, "fontSize": data.fontSize })
        compare(page().units, ["first", data.word, "last"])
        var word = item("unitDisplay")
        var seen = []
        var record = function() { if (seen[seen.length - 1] !== word.text) seen.push(word.text) }
        word.textChanged.connect(record)
        tap("forwardButton")
        checkFits(26)
        compare(word.fontSize < data.fontSize, data.shrinks)
        shot("speed-reader-fit-" + data.fontSize)
        tap("backButton")
        seen = []
        tap("playButton")
        tryCompare(page(), "finished", true, 10000)
        word.textChanged.disconnect(record)
        var parts = seen.slice(0, seen.length - 1)
        if (typeof data.flashes === "number") {
            verify(parts.length >= 2 && parts.length <= data.flashes, parts.join(" | "))
            var joined = ""
            for (var i = 0; i < parts.length; ++i) {
                verify(i === parts.length - 1 || parts[i].charAt(parts[i].length - 1) === "-", parts[i])
                joined += i === parts.length - 1 ? parts[i] : parts[i].substring(0, parts[i].length - 1)
            }
            compare(joined, data.word)
        } else {
            compare(parts, data.flashes)
        }
        compare(seen[seen.length - 1], "last")
        // Every part of a split word fits as well.
        page().index = 1
        for (var p = 0; p < page().parts.length; ++p) {
            page().showPart(p)
            checkFits(26)
        }
    }

    function test_thePlaceIsKept() {
        openSummary("one two three four five six seven eight nine ten", { "wordsPerMinute": 60 })
        for (var i = 0; i < 4; ++i)
            tap("forwardButton")
        page().stack.pop()
        waitForPage("readerPage")
        tap("speedReadButton")
        waitForPage("speedReaderPage")
        compare(page().index, 4)
        compare(item("positionText").text, "5 of 10")
        tap("forwardButton")
        tap("playButton")
        tap("playButton")
        var index = page().index
        verify(index >= 5)
        restartApp()
        waitForPage("libraryPage")
        app.openPage("SpeedReaderPage", { "summaryId": "s" })
        waitForPage("speedReaderPage")
        compare(page().index, index)
        // Read to the end, the next reading starts from the first word.
        page().index = 9
        app.settings.wordsPerMinute = 1500
        tap("playButton")
        tryCompare(page(), "finished", true, 10000)
        page().stack.pop()
        waitForPage("libraryPage")
        app.openPage("SpeedReaderPage", { "summaryId": "s" })
        waitForPage("speedReaderPage")
        compare(page().index, 0)
    }
}
