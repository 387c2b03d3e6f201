import QtQuick 2.6

AppTestCase {
    name: "Settings"

    function openSettings() {
        startApp(null, { "wordsPerMinute": 300, "fontSize": 50 })
        waitForPage("accountPage")
        tap("libraryButton")
        waitForPage("libraryPage")
        tap("settingsButton")
        return waitForPage("settingsPage")
    }

    function test_speedAndFontSize() {
        openSettings()
        compare(item("speedLabel").text, "Reading speed: 300 words a minute")
        shot("settings")
        var speed = item("speedSlider")
        mouseClick(speed, speed.width - 1, speed.height / 2)
        compare(app.wordsPerMinute, 1000)
        compare(config().wordsPerMinute, 1000)
        speed.forceActiveFocus()
        keyClick(Qt.Key_Left)
        compare(config().wordsPerMinute, 975)
        var font = item("fontSlider")
        mouseClick(font, 1, font.height / 2)
        compare(app.fontSize, 16)
        compare(config().fontSize, 16)
        compare(item("fontLabel").text, "Font size of the speed reader: 16")
    }

    function test_readingFolder() {
        openSettings()
        var wanted = control.dataDir() + "/my texts"
        type("folderField", wanted)
        tap("folderButton")
        compare(app.fileManager.defaultFolderPath, wanted)
        compare(config().defaultFolderPath, wanted)
        verify(control.exists(wanted))
        tryCompare(findChild(app, "notice"), "text", "The reading folder is now " + wanted + ".")
    }

    function test_unusableFolderIsRefused() {
        openSettings()
        var before = app.fileManager.defaultFolderPath
        verify(control.writeFile(control.dataDir() + "/plain-file", "x"))
        var wanted = control.dataDir() + "/plain-file/inside"
        type("folderField", wanted)
        tap("folderButton")
        compare(app.fileManager.defaultFolderPath, before)
        tryCompare(findChild(app, "notice"), "text", "This folder cannot be used: " + wanted)
        compare(item("folderField").text, before)
    }
}
