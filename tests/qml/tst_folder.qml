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

    // A text as the pseudo-translation gives it, with its count.
    function pseudo(text, count) {
        var extra = Math.max(2, Math.floor((text.length * 4 + 9) / 10)) - 2
        var filling = ""
        for (var i = 0; i < extra; ++i)
            filling += "\u00e9"
        return ("[" + text + filling + "]").replace("%n", count)
    }

    // The first start moves the folder's text files into the library and says how many.
    function test_firstStartSaysWhatItMoved_data() {
        return [
            { tag: "three, English", language: "", names: ["a.txt", "b.md", "c.text"],
              note: "3 files from the reading folder moved into your library." },
            { tag: "one, English", language: "", names: ["a.txt"],
              note: "1 file from the reading folder moved into your library." },
            { tag: "three, Spanish", language: "es", names: ["a.txt", "b.md", "c.text"],
              note: "3 archivos de la carpeta de lectura se han movido a tu biblioteca." },
            { tag: "one, Spanish", language: "es", names: ["a.txt"],
              note: "1 archivo de la carpeta de lectura se ha movido a tu biblioteca." },
            { tag: "pseudo", language: "pseudo", names: ["a.txt", "b.md"],
              note: pseudo("%n file(s) from the reading folder moved into your library.", 2) },
            { tag: "nothing there", language: "", names: [], note: "" }
        ]
    }
    function test_firstStartSaysWhatItMoved(data) {
        var files = {}
        var folderPath = control.dataDir() + "/harbour-sorvane-reader-texts"
        for (var i = 0; i < data.names.length; ++i)
            files[folderPath + "/" + data.names[i]] = "# Text " + i + "\n\nWords of text " + i + "."
        startApp(null, null, null, data.language, files)
        waitForPage("accountPage")
        compare(noticeText(), data.note)
        for (var j = 0; j < data.names.length; ++j) {
            verify(!control.exists(folderPath + "/" + data.names[j]))
            verify(control.exists(summaryPath(Qt.md5(data.names[j]))))
        }
        if (data.names.length > 0)
            shot("first-start-import-" + (data.language || "en") + "-" + data.names.length)
        // Said once: the next start has nothing to say.
        restartApp()
        waitForPage("accountPage")
        compare(noticeText(), "")
    }

    // Files put into the folder later show when the page opens and go into the library
    // from it, with what became of them said.
    function test_laterFilesGoIntoTheLibrary_data() {
        return [
            { tag: "English", language: "", note: "2 files from the reading folder moved into your library." },
            { tag: "Spanish", language: "es", note: "2 archivos de la carpeta de lectura se han movido a tu biblioteca." },
            { tag: "pseudo", language: "pseudo", note: pseudo("%n file(s) from the reading folder moved into your library.", 2) }
        ]
    }
    function test_laterFilesGoIntoTheLibrary(data) {
        startApp("token-1", null, [["GET", "/me", 200, "{}"]], data.language)
        waitForPage("libraryPage")
        verify(control.writeFile(folder() + "/later.txt", "# Later notes\n\nWritten after the first start."))
        verify(control.writeFile(folder() + "/more.md", "More words."))
        app.openPage("FolderPage")
        waitForPage("folderPage")
        var list = item("fileList")
        tryCompare(list, "count", 2)
        verify(item("importButton").visible)
        shot("folder-later-files-" + (data.language || "en"))
        tap("importButton")
        tryCompare(list, "count", 0)
        compare(noticeText(), data.note)
        verify(!item("importButton").visible)
        verify(!control.exists(folder() + "/later.txt"))
        compare(control.readJson(summaryPath(Qt.md5("later.txt"))).title, "Later notes")
        compare(control.readJson(summaryPath(Qt.md5("more.md"))).source, "local file")
        page().stack.pop()
        waitForPage("libraryPage")
        tryVerify(function() { return item("summaryList").count === 2 }, 5000, "both are in the library")
    }
}
