import QtQuick 2.6

AppTestCase {
    name: "Settings"

    function openSettings(stored) {
        startApp(null, stored || { "wordsPerMinute": 300, "fontSize": 50 })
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
        compare(app.settings.wordsPerMinute, 1500)
        compare(config().wordsPerMinute, 1500)
        speed.forceActiveFocus()
        keyClick(Qt.Key_Left)
        compare(config().wordsPerMinute, 1475)
        var font = item("fontSlider")
        mouseClick(font, 1, font.height / 2)
        compare(app.settings.fontSize, 16)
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

    // The speed reader and this page share the limits: a speed or size the speed reader set
    // at its top steps down by one step here.
    function test_stepDownFromTheTop_data() {
        return [
            { tag: "speed", key: "wordsPerMinute", slider: "speedSlider", top: 1500, below: 1475 },
            { tag: "font size", key: "fontSize", slider: "fontSlider", top: 160, below: 158 }
        ]
    }
    function test_stepDownFromTheTop(data) {
        var stored = {}
        stored[data.key] = data.top
        openSettings(stored)
        var slider = item(data.slider)
        compare(slider.to, data.top)
        compare(slider.value, data.top)
        slider.forceActiveFocus()
        keyClick(Qt.Key_Left)
        compare(app.settings[data.key], data.below)
        compare(config()[data.key], data.below)
    }

    // Keys of the interface's own, such as the images setting, stay in the file through a
    // change of the reading folder and a restart.
    function test_imagesSettingSurvives() {
        openSettings()
        tap("imagesCheckBox")
        compare(config().loadImages, true)
        var wanted = control.dataDir() + "/other texts"
        type("folderField", wanted)
        tap("folderButton")
        compare(config().defaultFolderPath, wanted)
        compare(config().loadImages, true)
        restartApp()
        compare(app.settings.loadImages, true)
        waitForPage("accountPage")
        tap("libraryButton")
        waitForPage("libraryPage")
        tap("settingsButton")
        waitForPage("settingsPage")
        compare(item("imagesCheckBox").checked, true)
    }
}
