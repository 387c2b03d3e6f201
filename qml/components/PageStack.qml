import QtQuick 2.6

// A stack of pages: the top one is shown, the others wait below it. Pages are QML files
// whose root is a Page; push creates one, pop destroys it.
Item {
    id: stack

    // Handed to every page as its app property.
    property var app
    property int depth: 0
    property Item currentPage: null
    property var pages: []

    // Emitted as the shown page is about to change, before a new page is made.
    signal leaving()

    clip: true

    function push(source, properties) {
        leaving()
        var component = Qt.createComponent(source)
        if (component.status !== Component.Ready) {
            console.warn("Cannot load page", source, component.errorString())
            return null
        }
        var props = properties || {}
        props.app = stack.app
        props.stack = stack
        var page = component.createObject(stack, props)
        if (!page) {
            console.warn("Cannot create page", source)
            return null
        }
        var below = currentPage
        var list = pages
        list.push(page)
        pages = list
        depth = list.length
        currentPage = page
        if (below) {
            below.active = false
            slideIn.target = page
            page.x = stack.width
            slideIn.restart()
            hideBelow.restart()
        }
        page.forceActiveFocus()
        page.pageShown()
        return page
    }

    function pop() {
        if (pages.length <= 1)
            return false
        leaving()
        var list = pages
        var page = list.pop()
        pages = list
        depth = list.length
        currentPage = list[list.length - 1]
        currentPage.visible = true
        currentPage.active = true
        currentPage.x = 0
        // Gone at once: destroy() only takes effect later, and a tap meanwhile must reach
        // the page below.
        page.visible = false
        page.enabled = false
        page.destroy()
        currentPage.forceActiveFocus()
        currentPage.pageShown()
        return true
    }

    // Leaves only a new page on the stack.
    function clear(source, properties) {
        var list = pages
        pages = []
        depth = 0
        currentPage = null
        for (var i = list.length - 1; i >= 0; --i) {
            list[i].visible = false
            list[i].enabled = false
            list[i].destroy()
        }
        return push(source, properties)
    }

    // The topmost page for which predicate holds, or null.
    function find(predicate) {
        for (var i = pages.length - 1; i >= 0; --i) {
            if (predicate(pages[i]))
                return pages[i]
        }
        return null
    }

    NumberAnimation {
        id: slideIn
        property: "x"
        to: 0
        duration: 180
        easing.type: Easing.OutCubic
    }
    Timer {
        id: hideBelow
        interval: 200
        onTriggered: {
            for (var i = 0; i < stack.pages.length - 1; ++i)
                stack.pages[i].visible = false
        }
    }

    // A drag from the left edge of the window (below the page's header) takes the page away,
    // as on the phone; let go early and the page slides back.
    MouseArea {
        id: edge
        objectName: "backSwipeArea"
        z: 1000
        y: Theme.headerHeight
        width: Theme.spacing
        height: stack.height - y
        enabled: stack.depth > 1
        property real startX: 0
        onPressed: {
            startX = mouse.x
            stack.pages[stack.pages.length - 2].visible = true
            hideBelow.stop()
        }
        onPositionChanged: {
            if (stack.currentPage)
                stack.currentPage.x = Math.max(0, mouse.x - startX)
        }
        function finish() {
            if (stack.currentPage && stack.currentPage.x > stack.width / 3) {
                stack.pop()
            } else if (stack.currentPage) {
                slideIn.target = stack.currentPage
                slideIn.restart()
                hideBelow.restart()
            }
        }
        onReleased: finish()
        onCanceled: finish()
    }

    Keys.onEscapePressed: event.accepted = pop()
    Keys.onBackPressed: event.accepted = pop()
    // Backspace goes back too, unless a text field takes it first.
    Keys.onPressed: {
        if (event.key === Qt.Key_Backspace)
            event.accepted = pop()
    }
}
