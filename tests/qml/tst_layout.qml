import QtQuick 2.6
import QtQuick.Window 2.2

// Every page at 540 pixels wide holds its texts whole, in Spanish and in a pseudo-translation
// 40 % longer than English: no text is elided, cut or reaches past the window's edges.
AppTestCase {
    name: "Layout"

    // The texts of the page that are shown, with what is wrong with each.
    function faults(root) {
        var found = []
        function visit(item) {
            if (!item || !item.visible || item.opacity === 0)
                return
            if (item.hasOwnProperty("truncated") && item.hasOwnProperty("elide") && String(item.text).length > 0) {
                var where = item.mapToItem(app, 0, 0)
                var shownWidth = Math.min(item.width, item.contentWidth)
                var left = where.x + (item.horizontalAlignment === Text.AlignRight ? item.width - shownWidth
                                    : item.horizontalAlignment === Text.AlignHCenter ? (item.width - shownWidth) / 2 : 0)
                if (item.truncated)
                    found.push("elided: " + item.text)
                else if (item.wrapMode === Text.NoWrap && item.contentWidth > item.width + 1)
                    found.push("wider than its box (" + Math.round(item.contentWidth) + " > " + Math.round(item.width) + "): " + item.text)
                else if (left < -0.5 || left + shownWidth > app.width + 0.5)
                    found.push("outside the window (" + Math.round(left) + " to " + Math.round(left + shownWidth) + "): " + item.text)
            }
            for (var i = 0; i < item.children.length; ++i)
                visit(item.children[i])
        }
        visit(root)
        return found
    }
    property var found: []
    function checkPage(name, language) {
        var current = waitForPage(name)
        waitForRendering(app)
        var list = faults(current)
        for (var i = 0; i < list.length; ++i)
            found.push(name + ": " + list[i])
        if (language === "es")
            shot(name + "-es")
    }

    function test_pagesHoldTheirTexts_data() {
        return [ { tag: "Spanish", language: "es" }, { tag: "pseudo-translation", language: "pseudo" } ]
    }
    function test_pagesHoldTheirTexts(data) {
        found = []
        startApp(null, null, null, data.language)
        checkPage("accountPage", data.language)

        startApp("token-1", null, [["GET", "/me", 200, "{}"], ["GET", "/languages", 200,
                  "{\"translations\":[{\"from\":\"en\",\"to\":\"es\"},{\"from\":\"en\",\"to\":\"fr\"}],\"voices\":[\"en\"]}"]],
                 data.language)
        checkPage("libraryPage", data.language)
        verify(app.fileManager.saveSummary(summary("a", {
            "title": "A title long enough to need two lines in a narrow window of a phone",
            "language": "en", "translation_languages": ["de"],
            "translations": { "de": { "markdown": "# Titel\n\nText." } },
            "markdown_summary": "# Title\n\nA paragraph with a [link](https://example.org/x).\n\n![a picture](https://example.org/p.png)" })))
        tryVerify(function() { return !app.queue.busy })
        checkPage("libraryPage", data.language)

        app.openPage("ReaderPage", { "summaryId": "a" })
        checkPage("readerPage", data.language)
        tap("translateChip")
        checkPage("readerPage", data.language)
        tap("readButton")
        checkPage("readerPage", data.language)

        tap("speedReadButton")
        checkPage("speedReaderPage", data.language)
        page().stack.pop()
        waitForPage("readerPage")
        tap("listenButton")
        checkPage("listenPage", data.language)

        app.openPage("SettingsPage")
        checkPage("settingsPage", data.language)
        app.openPage("FolderPage")
        checkPage("folderPage", data.language)
        app.openPage("AccountPage")
        checkPage("accountPage", data.language)
        verify(found.length === 0, "\n" + found.join("\n"))
    }

    // At laptop size the reader is a readable column in the middle of the window; every page
    // is shot in English and in Spanish for people to look at.
    function test_laptopSize_data() {
        return [ { tag: "English", language: "" }, { tag: "Spanish", language: "es" } ]
    }
    function test_laptopSize(data) {
        var window = Window.window
        var oldWidth = window.width
        var oldHeight = window.height
        window.width = 1280
        window.height = 800
        startApp("token-1", null, [["GET", "/me", 200, "{}"], ["GET", "/languages", 200,
                  "{\"translations\":[{\"from\":\"en\",\"to\":\"es\"},{\"from\":\"en\",\"to\":\"fr\"}],\"voices\":[\"en\"]}"]],
                 data.language)
        app.width = 1280
        app.height = 800
        var suffix = "-1280-" + (data.language || "en")
        waitForPage("libraryPage")
        verify(app.fileManager.saveSummary(summary("w", { "language": "en",
            "markdown_summary": "# Wide\n\nA paragraph long enough to show where the column of text ends on a wide screen, "
                                + "which should be no wider than a comfortable line of reading.\n\n- one\n- two" })))
        tryVerify(function() { return !app.queue.busy })
        shot("library" + suffix)
        app.openPage("ReaderPage", { "summaryId": "w" })
        waitForPage("readerPage")
        var flick = item("readerFlick")
        var column = flick.contentItem.children[0]
        verify(column.width <= 760, "a readable column")
        fuzzyCompare(column.x, (flick.width - column.width) / 2, 1)
        shot("reader" + suffix)
        tap("speedReadButton")
        waitForPage("speedReaderPage")
        shot("speed-reader" + suffix)
        app.openPage("ListenPage", { "summaryId": "w" })
        waitForPage("listenPage")
        shot("listen" + suffix)
        app.openPage("SettingsPage")
        waitForPage("settingsPage")
        shot("settings" + suffix)
        app.openPage("FolderPage")
        waitForPage("folderPage")
        shot("folder" + suffix)
        app.openPage("AccountPage")
        waitForPage("accountPage")
        shot("account" + suffix)
        window.width = oldWidth
        window.height = oldHeight
    }

    // A title cut short in the header shows whole after a tap, and a status line wraps
    // rather than being cut, in Spanish and in the longer pseudo-translation.
    function test_cutTextsShowWhole_data() {
        return [{ tag: "Spanish", language: "es" }, { tag: "pseudo", language: "pseudo" }]
    }
    function test_cutTextsShowWhole(data) {
        startApp("token-1", null, [["GET", "/me", 200, "{}"]], data.language)
        waitForPage("libraryPage")
        var title = "A very long title of a summary about the keepers of the northern lighthouses and the logbooks they kept through the storms of three winters"
        verify(app.fileManager.saveSummary(summary("long", { "title": title })))
        app.openPage("ReaderPage", { "summaryId": "long" })
        waitForPage("readerPage")
        var heading = item("headerTitle")
        tryCompare(heading, "truncated", true)
        var collapsed = heading.height
        mouseClick(heading)
        tryCompare(heading, "truncated", false)
        compare(heading.text, title)
        verify(heading.height > collapsed)
        var where = heading.mapToItem(app, 0, 0)
        verify(where.y >= 0 && where.y + heading.height <= app.height)
        shot("reader-long-title-" + data.language)
        mouseClick(heading)
        tryCompare(heading, "truncated", true)
        compare(heading.height, collapsed)

        var bar = createTemporaryQmlObject("import QtQuick 2.6; import \"../../qml/components\"; ProgressBar { width: 200 }",
                                           app, Qt.resolvedUrl("tst_layout.qml"))
        bar.label = qsTranslate("LibraryPage", "Syncing, page %1\u2026").arg(12345678)
        waitForRendering(app)
        var caption = null
        for (var i = 0; i < bar.children.length; ++i) {
            if (bar.children[i].text === bar.label)
                caption = bar.children[i]
        }
        verify(caption)
        verify(!caption.truncated)
        verify(caption.lineCount > 1, "the status takes more lines: " + caption.lineCount)
        verify(bar.implicitHeight >= caption.implicitHeight)
    }
}
