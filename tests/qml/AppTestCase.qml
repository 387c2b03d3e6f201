import QtQuick 2.6
import QtTest 1.1
import "../../qml"
import "../../qml/components"

// A test case that runs the whole application in the test window, with helpers to find,
// tap and read its items.
TestCase {
    // The test case item is invisible: the application goes beside it.
    id: testCase

    width: 540
    height: 960
    when: windowShown

    property var app: null

    Component {
        id: appComponent
        App {}
    }

    function configPath() {
        return control.dataDir() + "/config.json"
    }
    function config() {
        return control.readJson(configPath()) || {}
    }
    function summaryPath(id) {
        return control.dataDir() + "/summaries/" + id + ".json"
    }

    // Starts the application in a fresh home; a token makes it start logged in. routes, a
    // list of [method, target, status, body, delay], are set up before it starts. language:
    // "es", "pseudo" (a translation 40 % longer than English) or English when not given.
    // files: texts by path, written before the start.
    function startApp(token, extraConfig, routes, language, files) {
        control.reset()
        for (var path in files)
            verify(control.writeFile(path, files[path]))
        verify(control.setLanguage(language || ""), "the texts in " + (language || "English"))
        for (var i = 0; routes && i < routes.length; ++i)
            control.route(routes[i][0], routes[i][1], routes[i][2], routes[i][3], routes[i][4] || 0)
        var stored = extraConfig || {}
        if (token)
            stored.token = token
        if (token || extraConfig)
            control.writeFile(configPath(), JSON.stringify(stored))
        app = createTemporaryObject(appComponent, testCase.parent, { "width": testCase.width, "height": testCase.height })
        verify(app, "the application starts")
        waitForRendering(app)
        return app
    }

    // Closes the application and starts it again on the same home, as after a restart.
    function restartApp() {
        app.destroy()
        app = null
        wait(0)
        app = createTemporaryObject(appComponent, testCase.parent, { "width": testCase.width, "height": testCase.height })
        verify(app, "the application starts again")
        waitForRendering(app)
        return app
    }

    function page() {
        return app.stack.currentPage
    }
    function waitForPage(name) {
        tryVerify(function() { return page() && page().objectName === name }, 10000,
                  "page " + name + " is shown")
        tryVerify(function() { return page().x === 0 }, 10000, "page " + name + " has slid in")
        return page()
    }
    function item(name, parent) {
        var found = findChild(parent || page(), name)
        verify(found, "item " + name + " exists")
        return found
    }
    function tap(name, parent) {
        var target = item(name, parent)
        verify(target.visible, name + " is visible")
        verify(target.enabled, name + " is enabled")
        mouseClick(target)
        return target
    }
    function type(name, text) {
        var field = item(name)
        mouseClick(field)
        field.text = ""
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
        compare(field.text, text)
        return field
    }
    function noticeText() {
        var notice = findChild(app, "notice")
        return notice.visible ? notice.text : ""
    }
    function lastBody(method, path) {
        var list = control.requests()
        for (var i = list.length - 1; i >= 0; --i) {
            if (list[i].method === method && list[i].path === path)
                return list[i].body.length > 0 ? JSON.parse(list[i].body) : null
        }
        return undefined
    }
    function shot(name) {
        waitForRendering(app)
        verify(control.saveScreenshot(app, name), "screenshot " + name + " saved")
    }

    // The delegate of a list that shows the given summary, once it is laid out.
    function rowOf(list, summaryId) {
        // A list model's rows get their delegates at the next layout.
        list.forceLayout()
        var children = list.contentItem.children
        for (var i = 0; i < children.length; ++i) {
            if (children[i].summaryId === summaryId) {
                var row = children[i]
                tryVerify(function() { return row.height > Theme.touchSize }, 5000, "the row is laid out")
                return row
            }
        }
        return null
    }

    function summary(id, fields) {
        var record = { "id": id, "title": "Title " + id, "markdown_summary": "# Title " + id + "\n\nText of " + id + ".",
                       "source": "https://example.org/" + id, "created_at": "2026-03-01T09:15:00Z", "version": 1 }
        for (var key in fields)
            record[key] = fields[key]
        return record
    }
}
