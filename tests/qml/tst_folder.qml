import QtQuick 2.6

AppTestCase {
    name: "ReadingFolder"

    function folder() {
        return app.fileManager.defaultFolderPath
    }

    function test_listsFilesWithMarksAndReadsOne() {
        startApp(null, { "wordsPerMinute": 1200 })
        waitForPage("accountPage")
        tap("libraryButton")
        waitForPage("libraryPage")
        // Written after the start, so that the one-shot migration leaves them in the folder.
        verify(control.writeFile(folder() + "/notes.txt", "Short notes for the trip."))
        verify(control.writeFile(folder() + "/guide.md", "# Guide\n\nRead [this](https://g.example) first."))
        verify(control.writeFile(folder() + "/image.png", "not text"))
        app.fileManager.markFileAsRead("guide.md")
        tap("folderButton")
        waitForPage("folderPage")
        tap("refreshButton")
        var list = item("fileList")
        tryCompare(list, "count", 2)
        var names = []
        var marks = {}
        for (var i = 0; i < list.contentItem.children.length; ++i) {
            var row = list.contentItem.children[i]
            if (row.fileName !== undefined) {
                names.push(row.fileName)
                marks[row.fileName] = row.read
            }
        }
        compare(names.sort(), ["guide.md", "notes.txt"])
        compare(marks, { "guide.md": true, "notes.txt": false })
        shot("reading-folder")

        var notes = null
        for (var j = 0; j < list.contentItem.children.length; ++j) {
            if (list.contentItem.children[j].fileName === "notes.txt")
                notes = list.contentItem.children[j]
        }
        mouseClick(notes)
        waitForPage("speedReaderPage")
        compare(page().units, ["Short", "notes", "for", "the", "trip"])
        tap("playButton")
        tryCompare(page(), "finished", true, 10000)
        verify(app.fileManager.isFileRead("notes.txt"))
        verify(config().readFiles.indexOf("notes.txt") >= 0)
        page().stack.pop()
        waitForPage("folderPage")
        tryCompare(notes, "read", true)
    }

    function test_missingFileIsReported() {
        startApp()
        waitForPage("accountPage")
        app.openPage("SpeedReaderPage", { "filePath": "/nonexistent/gone.txt", "fileName": "gone.txt" })
        waitForPage("speedReaderPage")
        compare(page().units.length, 0)
        tryCompare(findChild(app, "notice"), "text", "The file cannot be read: /nonexistent/gone.txt")
        compare(item("playButton").enabled, false)
    }
}
