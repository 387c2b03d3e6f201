import QtQuick 2.6

// Going back by the phone's and the laptop's habits, and notices that stay with their page.
AppTestCase {
    name: "Navigation"

    function openSettings() {
        startApp("token-1", null, [["GET", "/me", 200, "{}"]])
        waitForPage("libraryPage")
        tryVerify(function() { return !app.queue.busy })
        app.openPage("SettingsPage")
        return waitForPage("settingsPage")
    }

    function test_keysGoBack_data() {
        return [ { tag: "Esc", key: Qt.Key_Escape }, { tag: "Backspace", key: Qt.Key_Backspace } ]
    }
    function test_keysGoBack(data) {
        openSettings()
        keyClick(data.key)
        waitForPage("libraryPage")
        compare(app.stack.depth, 1)
        // On the first page there is nowhere to go back to.
        keyClick(data.key)
        compare(page().objectName, "libraryPage")
    }

    function test_backspaceInAFieldEditsTheText() {
        openSettings()
        var field = item("folderField")
        mouseClick(field)
        keyClick(Qt.Key_End)
        var before = field.text
        keyClick(Qt.Key_Backspace)
        compare(field.text, before.substring(0, before.length - 1))
        compare(page().objectName, "settingsPage")
    }

    function test_swipeFromTheLeftEdge_data() {
        return [ { tag: "far enough", to: 400, back: true }, { tag: "let go early", to: 80, back: false } ]
    }
    function test_swipeFromTheLeftEdge(data) {
        openSettings()
        var edge = findChild(app, "backSwipeArea")
        verify(edge.enabled)
        var y = app.height / 2
        mousePress(app, 3, y)
        for (var x = 3; x <= data.to; x += 40)
            mouseMove(app, x, y)
        mouseMove(app, data.to, y)
        verify(page().x > 0, "the page follows the finger")
        mouseRelease(app, data.to, y)
        if (data.back) {
            waitForPage("libraryPage")
            compare(app.stack.depth, 1)
            verify(!edge.enabled, "no swipe on the first page")
        } else {
            tryCompare(page(), "x", 0)
            compare(page().objectName, "settingsPage")
        }
    }

    function test_noticesStayWithTheirPageAndLapse() {
        openSettings()
        var notice = findChild(app, "notice")
        app.showNote("A note")
        compare(noticeText(), "A note")
        page().stack.pop()
        waitForPage("libraryPage")
        compare(noticeText(), "", "the note stays with its page")
        app.showNote("Another note")
        verify(notice.visible)
        tryCompare(notice, "visible", false, notice.noteTimeout + 3000)
        app.showError("An error")
        wait(notice.noteTimeout + 200)
        compare(noticeText(), "An error", "an error stays longer than a note")
        tryCompare(notice, "visible", false, notice.errorTimeout)
    }
}
