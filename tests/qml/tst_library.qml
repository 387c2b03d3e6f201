import QtQuick 2.6

AppTestCase {
    name: "Library"

    function seed(records) {
        for (var i = 0; i < records.length; ++i)
            verify(app.fileManager.saveSummary(records[i]))
    }
    function list() {
        return item("summaryList")
    }
    function titles() {
        var view = list()
        // A list model's rows get their delegates at the next layout.
        view.forceLayout()
        var result = []
        for (var i = 0; i < view.count; ++i)
            result.push(view.itemAtIndex(i).title)
        return result
    }
    function start(routes) {
        var all = [["GET", "/me", 200, "{}"]].concat(routes || [])
        startApp("token-1", null, all)
        waitForPage("libraryPage")
        tryVerify(function() { return control.count("GET", "/me") === 1 && !app.queue.busy })
        // The sync at start has run; what follows counts only the test's own requests.
        tryVerify(function() { return control.count("GET", "/summaries") >= 1 }, 10000)
        tryCompare(app.sync, "running", false, 10000)
        tryCompare(app.writer, "busy", false, 10000)
        control.clearRequests()
    }

    // The details follow the title at once, however many lines it takes, and wrap rather
    // than run off the row.
    function test_rowsHaveNoGap_data() {
        return [ { tag: "one-line title", title: "Short" },
                 { tag: "long title", title: "A title long enough to need two lines in a narrow window of a phone" } ]
    }
    function test_rowsHaveNoGap(data) {
        start()
        seed([summary("g", { "title": data.title, "source": "https://a-rather-long-host-name.example.org/x",
                             "translation_languages": ["de", "es", "fr", "it"] })])
        var row = null
        tryVerify(function() { row = rowOf(list(), "g"); return row !== null })
        var titleRow = findChild(row, "titleRow")
        var details = findChild(row, "detailsText")
        var gap = details.mapToItem(row, 0, 0).y - (titleRow.mapToItem(row, 0, 0).y + titleRow.height)
        verify(gap <= 8, "gap under the title: " + gap)
        compare(details.truncated, false)
        verify(details.mapToItem(app, 0, 0).x + details.width <= app.width)
        shot("library-row-" + (data.title.length > 10 ? "long" : "short"))
    }

    // Summaries made in the same second keep one order, newest first and then by id, whatever
    // order they were saved in, and keep it after a restart.
    function test_sameSecondRowsKeepTheirOrder() {
        start()
        seed([summary("m2", { "title": "Second of the minute", "created_at": "2026-03-03T10:00:00Z" }),
              summary("z9", { "title": "Newer", "created_at": "2026-03-03T10:00:01Z" }),
              summary("m3", { "title": "Third of the minute", "created_at": "2026-03-03T10:00:00Z" }),
              summary("m1", { "title": "First of the minute", "created_at": "2026-03-03T10:00:00Z" }),
              summary("a0", { "title": "Older", "created_at": "2026-03-03T09:59:59Z" })])
        var expected = ["Newer", "First of the minute", "Second of the minute", "Third of the minute", "Older"]
        tryCompare(list(), "count", 5)
        compare(titles(), expected)
        restartApp()
        waitForPage("libraryPage")
        tryCompare(list(), "count", 5)
        compare(titles(), expected)
    }

    function test_listFiltersAndSearch() {
        start()
        seed([summary("a", { "title": "Rivers of Europe", "status": "unread", "language": "en",
                             "translation_languages": ["de"], "created_at": "2026-03-03T10:00:00Z" }),
              summary("b", { "title": "Mountains", "status": "read", "created_at": "2026-03-02T10:00:00Z" }),
              summary("c", { "title": "River birds", "status": "keep", "created_at": "2026-03-01T10:00:00Z",
                             "source": "https://www.birds.example/c" })])
        tryCompare(list(), "count", 3)
        compare(titles(), ["Rivers of Europe", "Mountains", "River birds"])
        var row = rowOf(list(), "c")
        verify(row)
        compare(row.title, "River birds")
        compare(row.origin, "birds.example")
        compare(row.status, "keep")
        compare(rowOf(list(), "a").languages, "EN DE")
        shot("library")

        tap("filter_read")
        tryCompare(list(), "count", 1)
        compare(titles(), ["Mountains"])
        tap("filter_keep")
        compare(titles(), ["River birds"])
        tap("filter_unread")
        compare(titles(), ["Rivers of Europe"])
        tap("filter_all")
        type("searchField", "river")
        tryCompare(list(), "count", 2)
        compare(titles(), ["Rivers of Europe", "River birds"])
        type("searchField", "nothing like it")
        tryCompare(list(), "count", 0)
        tryCompare(item("emptyText"), "visible", true)
        compare(item("emptyText").text, "No summary matches \u201cnothing like it\u201d")
        type("searchField", "")
        tryCompare(list(), "count", 3)
        tryCompare(item("emptyText"), "visible", false)
    }

    // Ctrl+R syncs, Ctrl+N goes to the address field, Ctrl+, opens the settings.
    function test_keyboardCommands() {
        start([["GET", "/summaries", 200, JSON.stringify({ "items": [summary("k1", { "title": "Synced" })] })]])
        app.fileManager.deleteSummary("k1")
        keyClick(Qt.Key_R, Qt.ControlModifier)
        tryCompare(list(), "count", 1, 10000)
        tryCompare(app.sync, "running", false, 10000)
        compare(control.count("GET", "/summaries"), 1)
        keyClick(Qt.Key_N, Qt.ControlModifier)
        var field = item("addressField")
        tryVerify(function() { return field.activeFocus })
        keyClick(Qt.Key_A)
        compare(field.text, "a")
        keyClick(Qt.Key_Comma, Qt.ControlModifier)
        waitForPage("settingsPage")
        // Not while another page is shown.
        keyClick(Qt.Key_R, Qt.ControlModifier)
        wait(200)
        compare(control.count("GET", "/summaries"), 1)
    }

    // Pulling the list down beyond its top and letting go on an entry runs it: one step for
    // Sync, two for Add, three for Settings.
    function test_pullDownMenu() {
        start([["GET", "/summaries", 200, JSON.stringify({ "items": [summary("p1", { "title": "Pulled" })] })]])
        var view = list()
        var step = findChild(page(), "pullMenu").step
        var menu = findChild(page(), "pullMenu")
        // Pulls until the menu has been pulled out by the given length, then lets go.
        function pull(length) {
            var x = view.width / 2
            var y = 20
            mousePress(view, x, y)
            while (menu.pulled < length && y < view.height) {
                y += 5
                mouseMove(view, x, y, 10)
            }
            verify(menu.pulled >= length, "pulled out " + menu.pulled)
            if (length > 3 * step)
                shot("library-pull-menu")
            mouseRelease(view, x, y)
        }
        pull(1.5 * step)
        tryCompare(list(), "count", 1, 10000)
        tryCompare(app.sync, "running", false, 10000)
        compare(control.count("GET", "/summaries"), 1)
        tryCompare(view, "contentY", view.originY)
        pull(2.5 * step)
        tryVerify(function() { return item("addressField").activeFocus })
        compare(control.count("GET", "/summaries"), 1)
        tryCompare(view, "contentY", view.originY)
        pull(3.5 * step)
        waitForPage("settingsPage")
    }

    function test_syncPagesSavesAndRemovesWhatTheServiceDropped() {
        var first = { "items": [summary("s1", { "title": "First", "status": "read", "version": 4 }),
                                summary("s2", { "title": "Second" })],
                      "next_cursor": "c2" }
        var second = { "items": [summary("s3", { "title": "Third" })], "next_cursor": null }
        // The first page is asked for as the whole library in the order of its changes; the
        // service's cursor is passed on as it came.
        start([["GET", "/summaries?limit=50&cursor=changes:0", 200, JSON.stringify(first)],
               ["GET", "/summaries?limit=20&cursor=c2", 200, JSON.stringify(second), 1500]])
        tryCompare(list(), "count", 3)
        seed([summary("gone", { "title": "Gone from the service" }),
              summary("mine", { "title": "From a text file", "source": "local file" })])
        tryCompare(list(), "count", 5)

        tap("syncButton")
        var progress = item("syncProgress")
        tryCompare(progress, "visible", true)
        tryVerify(function() { return app.sync.page === 2 })
        tryCompare(progress, "label", "Syncing, page 2\u2026")
        shot("library-sync")
        tryCompare(app.sync, "running", false, 10000)
        tryCompare(app.writer, "busy", false)
        tryCompare(list(), "count", 4)
        compare(titles().sort(), ["First", "From a text file", "Second", "Third"])
        verify(!control.exists(summaryPath("gone")))
        verify(control.exists(summaryPath("mine")))
        compare(control.readJson(summaryPath("s1")).status, "read")
        var state = config()
        verify(state.last_sync_time.length > 0)
        compare(state.sync_in_progress, false)
        compare(state.sync_error, undefined)
        compare(progress.visible, false)
    }

    // The app syncs as it starts, and the bar counts what it saves without a total that grows
    // page after page.
    function test_syncAtStartWithoutGrowingTotal() {
        var items = []
        for (var i = 0; i < 60; ++i)
            items.push(summary("m" + i, { "title": "Summary " + i }))
        startApp("token-1", null, [["GET", "/me", 200, "{}"], ["GET", "/summaries", 200, JSON.stringify({ "items": items }), 800]])
        waitForPage("libraryPage")
        // Nobody taps Sync.
        tryVerify(function() { return control.count("GET", "/summaries") === 1 }, 10000)
        var progress = item("syncProgress")
        tryCompare(progress, "visible", true)
        tryVerify(function() { return app.writer.busy || list().count === 60 }, 10000)
        if (app.writer.busy)
            verify(/^Saving summaries: \d+$/.test(progress.label), progress.label)
        tryCompare(list(), "count", 60, 10000)
        tryCompare(app.sync, "running", false, 10000)
        compare(config().sync_in_progress, false)
    }

    // A sync cut off goes on at the next start from the page it had not had.
    function test_interruptedSyncResumesAtStart() {
        var first = { "items": [summary("r1", { "title": "One" })], "next_cursor": "changes:1:1" }
        startApp("token-1", null, [["GET", "/me", 200, "{}"],
                                   ["GET", "/summaries?limit=50&cursor=changes:0", 200, JSON.stringify(first)],
                                   ["GET", "/summaries?limit=20&cursor=changes:1:1", 500, "{\"error\":\"database is locked\"}"]])
        waitForPage("libraryPage")
        tryVerify(function() { return config().sync_error === "HTTP 500: database is locked" }, 10000)
        compare(config().sync_in_progress, false)
        compare(config().last_cursor, "changes:1:1")
        control.route("GET", "/summaries?limit=50&cursor=changes:1:1", 200,
                      JSON.stringify({ "items": [summary("r2", { "title": "Two" })], "next_cursor": null }))
        control.clearRequests()
        restartApp()
        waitForPage("libraryPage")
        tryCompare(list(), "count", 2, 10000)
        tryCompare(app.sync, "running", false, 10000)
        compare(control.count("GET", "/summaries?limit=50&cursor=changes:0"), 0)
        compare(config().sync_in_progress, false)
        compare(config().last_cursor, undefined)
    }

    // A deletion goes to the service; while it cannot be reached it waits, also over a
    // restart, and a sync meanwhile does not bring the summary back.
    function test_deleteStaysDeleted() {
        var listed = JSON.stringify({ "items": [summary("x", { "title": "Doomed" }), summary("y", { "title": "Kept" })] })
        start([["GET", "/summaries", 200, listed]])
        control.routeBroken("DELETE", "/summaries/x")
        tryCompare(list(), "count", 2)
        var row = rowOf(list(), "x")
        tap("moreButton", row)
        tap("deleteAction", row)
        tap("deleteAction", row)
        tryCompare(list(), "count", 1)
        tryCompare(findChild(app, "notice"), "text", "Deleted \u201cDoomed\u201d.")
        // (A connection closed before any answer is tried once more by the network layer.)
        tryVerify(function() { return control.count("DELETE", "/summaries/x") >= 1 })
        // The service still lists it: the sync leaves it deleted.
        tap("syncButton")
        tryCompare(app.sync, "running", false, 10000)
        tryCompare(app.writer, "busy", false)
        compare(titles(), ["Kept"])
        verify(!control.exists(summaryPath("x")))

        control.unroute("DELETE", "/summaries/x")
        control.route("DELETE", "/summaries/x", 204, "")
        control.route("GET", "/summaries", 200, JSON.stringify({ "items": [summary("y", { "title": "Kept" })] }))
        control.clearRequests()
        restartApp()
        waitForPage("libraryPage")
        tryVerify(function() { return control.count("DELETE", "/summaries/x") === 1 }, 10000)
        tryCompare(app.queue, "outboxSize", 0, 10000)
        tryCompare(app.sync, "running", false, 10000)
        compare(titles(), ["Kept"])
    }

    function test_syncFailureIsShownAndKept() {
        start([["GET", "/summaries", 500, "{\"error\":\"database is locked\"}"]])
        seed([summary("kept")])
        tryVerify(function() { return !app.sync.running })
        tap("syncButton")
        tryCompare(findChild(app, "notice"), "text", "The library could not be synced. The summarizer service has a problem. Try again later.")
        compare(app.sync.running, false)
        compare(config().sync_error, "HTTP 500: database is locked")
        compare(config().sync_in_progress, false)
        verify(control.exists(summaryPath("kept")))
        verify(item("syncButton").enabled)
    }

    function test_addAnAddressAlreadyInTheLibrary() {
        start()
        seed([summary("a", { "source": "https://example.org/article" })])
        type("addressField", "HTTPS://Example.org/article#top")
        tap("addButton")
        tryCompare(findChild(app, "notice"), "text", "This page is already in your library.")
        compare(control.count("POST", "/summarize"), 0)
    }

    function jobsReply(jobs) {
        return JSON.stringify({ "jobs": jobs })
    }
    function notes() {
        return findAll(page(), "jobNote")
    }
    // Every item of a name below parent, in order.
    function findAll(parent, name) {
        var found = []
        for (var i = 0; i < parent.children.length; ++i) {
            var child = parent.children[i]
            if (child.objectName === name && child.visible)
                found.push(child)
            found = found.concat(findAll(child, name))
        }
        return found
    }

    function test_addAnAddressAndWaitForTheSummary() {
        var running = { "id": "5", "kind": "summarize", "state": "running", "source": "https://news.example/story" }
        // The sync at start finds an empty library.
        start([["POST", "/summarize", 202, "{\"status\":\"queued\",\"job_id\":\"5\"}"],
               ["GET", "/jobs", 200, jobsReply([running])],
               ["GET", "/summaries", 200, "{\"items\":[]}"]])
        verify(item("emptyText").visible)
        type("addressField", "news.example/story")
        keyClick(Qt.Key_Return)
        tryVerify(function() { return control.count("POST", "/summarize") === 1 })
        compare(lastBody("POST", "/summarize"), { "url": "https://news.example/story" })
        tryVerify(function() { return notes().length === 1 })
        compare(findChild(notes()[0], "jobNoteText").text,
                "Summarizing https://news.example/story \u2026 it appears here when it is ready.")
        compare(item("addressField").text, "")
        verify(!item("emptyText").visible, "no empty-library text while the first summary is made")
        tryVerify(function() { return control.count("GET", "/jobs") === 1 }, 10000)
        shot("library-waiting")
        // The service finishes; only that summary is fetched.
        control.route("GET", "/summaries/n1", 200, JSON.stringify(summary("n1", {
            "title": "The story", "source": "https://news.example/story" })))
        control.route("GET", "/jobs", 200, jobsReply([{ "id": "5", "kind": "summarize", "state": "done",
                                                         "source": "https://news.example/story", "summary_id": "n1" }]))
        tryVerify(function() { return !app.jobs.pending }, 15000)
        tryCompare(list(), "count", 1)
        compare(titles(), ["The story"])
        tryCompare(findChild(app, "notice"), "text", "The summary of https://news.example/story is ready.")
        compare(notes().length, 0)
        compare(control.count("GET", "/summaries"), 0)
    }

    // A page the service could not summarize is shown within seconds with what to do, in the
    // user's language, until tried again or dismissed.
    function test_failedAddIsShownWithWhatToDo_data() {
        return [
            { tag: "English, dismissed", language: "", retry: false,
              text: "https://news.example/missing was not found. Check the address and try again.",
              tryAgain: "Try again", dismiss: "Dismiss" },
            { tag: "Spanish, tried again", language: "es", retry: true,
              text: "No se ha encontrado https://news.example/missing. Comprueba la dirección e inténtalo de nuevo.",
              tryAgain: "Reintentar", dismiss: "Descartar" }
        ]
    }
    function test_failedAddIsShownWithWhatToDo(data) {
        startApp("token-1", null, [["GET", "/me", 200, "{}"],
                                   ["POST", "/summarize", 202, "{\"status\":\"queued\",\"job_id\":\"9\"}"],
                                   ["GET", "/jobs", 200, jobsReply([{ "id": "9", "state": "failed", "reason": "not_found",
                                                                      "message": "cannot fetch it: HTTP status 404" }])]],
                 data.language)
        waitForPage("libraryPage")
        type("addressField", "https://news.example/missing")
        keyClick(Qt.Key_Return)
        tryVerify(function() { return control.count("POST", "/summarize") === 1 })
        // The service knows at once; the page says so within 10 s.
        tryVerify(function() { return notes().length === 1 && notes()[0].failed }, 10000)
        var note = notes()[0]
        compare(findChild(note, "jobNoteText").text, data.text)
        compare(findChild(note, "tryAgainButton").text, data.tryAgain)
        compare(findChild(note, "dismissButton").text, data.dismiss)
        shot("library-failed-add" + (data.language ? "-" + data.language : ""))
        if (data.retry) {
            control.route("GET", "/jobs", 200, jobsReply([{ "id": "9", "state": "running" }]))
            tap("tryAgainButton", note)
            tryVerify(function() { return control.count("POST", "/summarize") === 2 })
            tryVerify(function() { return notes().length === 1 && !notes()[0].failed })
        } else {
            tap("dismissButton", note)
            tryVerify(function() { return notes().length === 0 })
            compare(app.jobs.jobs.length, 0)
        }
    }

    // While a page is being made, the service is asked about that job only: the library is not
    // downloaded again.
    function test_pendingAddDoesNotDownloadTheLibrary() {
        start([["POST", "/summarize", 202, "{\"status\":\"queued\",\"job_id\":\"5\"}"],
               ["GET", "/jobs", 200, jobsReply([{ "id": "5", "state": "running" }])],
               ["GET", "/summaries", 200, "{\"items\":[]}"]])
        type("addressField", "news.example/story")
        keyClick(Qt.Key_Return)
        tryVerify(function() { return control.count("POST", "/summarize") === 1 })
        wait(5000)
        compare(control.count("GET", "/summaries"), 0)
        verify(control.count("GET", "/jobs") >= 1 && control.count("GET", "/jobs") <= 2, control.count("GET", "/jobs"))
        verify(!item("syncProgress").visible)
    }

    // With the service gone, another address is still taken and the failure said; the
    // address stays in the field.
    function test_addWhileAnotherIsPendingAndTheServiceIsDown() {
        start([["POST", "/summarize", 202, "{\"status\":\"queued\",\"job_id\":\"5\"}"],
               ["GET", "/jobs", 200, jobsReply([{ "id": "5", "state": "running" }])]])
        type("addressField", "news.example/first")
        keyClick(Qt.Key_Return)
        tryVerify(function() { return notes().length === 1 && app.jobs.jobs[0].state === "queued" })
        control.routeBroken("POST", "/summarize")
        control.routeBroken("GET", "/jobs")
        control.routeBroken("GET", "/summaries")
        type("addressField", "news.example/second")
        keyClick(Qt.Key_Return)
        tryCompare(findChild(app, "notice"), "text",
                   "The page cannot be summarized. Can't reach the summarizer service at 127.0.0.14:47714. Check the connection and try again.")
        // (A connection closed before the answer is tried once more by the network layer.)
        verify(control.count("POST", "/summarize") >= 2)
        compare(item("addressField").text, "https://news.example/second")
    }

    // Rows saved, changed or removed above the one at the top of the screen never move what
    // the user sees: that row stays where it was, to the pixel, and so does the list itself
    // while a batch is saved with its progress.
    function test_listKeepsItsPlace_data() {
        return [ { tag: "added above", change: "add" },
                 { tag: "changed above", change: "change" },
                 { tag: "removed above", change: "remove" },
                 { tag: "a batch saved", change: "batch" } ]
    }
    function test_listKeepsItsPlace(data) {
        start()
        var records = []
        for (var i = 0; i < 30; ++i) {
            var n = (i < 10 ? "0" : "") + i
            records.push(summary("r" + n, { "title": "Row " + n, "created_at": "2026-03-01T09:" + n + ":00Z" }))
        }
        seed(records)
        var view = list()
        tryCompare(view, "count", 30)
        view.forceLayout()
        // The user has scrolled part of the way down, a row cut at the top.
        view.contentY = view.originY + 1000
        waitForRendering(app)
        var top = view.itemAt(10, view.contentY + 1)
        verify(top, "a row at the top")
        var id = top.summaryId
        var before = top.mapToItem(app, 0, 0).y
        verify(top.y < view.contentY, "the top row is cut")

        if (data.change === "add") {
            seed([summary("new", { "title": "Newest", "created_at": "2026-03-02T09:00:00Z" })])
            tryCompare(view, "count", 31)
        } else if (data.change === "change") {
            seed([summary("r29", { "title": "Row 29, now with a title long enough to take two or three lines in a phone's narrow window",
                                   "created_at": "2026-03-01T09:29:00Z", "version": 2 })])
            tryVerify(function() { return rowOf(view, "r29") === null || rowOf(view, "r29").title.length > 20 })
        } else if (data.change === "remove") {
            verify(app.fileManager.deleteSummary("r29"))
            verify(app.fileManager.deleteSummary("r28"))
            tryCompare(view, "count", 28)
        } else {
            var batch = []
            for (var j = 0; j < 20; ++j)
                batch.push(summary("b" + j, { "title": "Batch " + j, "created_at": "2026-03-02T09:" + (j < 10 ? "0" : "") + j + ":00Z" }))
            app.writer.enqueue(app.fileManager, batch)
            tryCompare(app.writer, "busy", true)
            var progressShown = false
            while (app.writer.busy) {
                var shown = view.itemAt(10, view.contentY + 1)
                compare(shown.summaryId, id)
                compare(shown.mapToItem(app, 0, 0).y, before)
                wait(5)
            }
            tryCompare(view, "count", 50)
        }
        waitForRendering(app)
        var row = rowOf(view, id)
        verify(row, "the row is still shown")
        compare(view.itemAt(10, view.contentY + 1).summaryId, id)
        compare(row.mapToItem(app, 0, 0).y, before)
    }

    function test_summarizeErrorIsShown() {
        start([["POST", "/summarize", 400, "{\"error\":\"Only http and https addresses can be summarized\"}"]])
        type("addressField", "ftp://files.example/x")
        tap("addButton")
        tryCompare(findChild(app, "notice"), "text",
                   "The page cannot be summarized. Only web addresses starting with http:// or https:// can be summarized.")
        compare(notes().length, 0)
        compare(item("addressField").text, "ftp://files.example/x")
    }

    function test_itemActions_data() {
        return [
            { tag: "read", action: "readAction", status: "read" },
            { tag: "keep", action: "keepAction", status: "keep" },
            { tag: "delete", action: "deleteAction", status: "" },
            { tag: "unread", action: "unreadAction", status: "unread", from: "keep" }
        ]
    }
    function test_itemActions(data) {
        start([["POST", "/summaries/status", 200, "{}"]])
        seed([summary("x", { "version": 3, "status": data.from || "unread" }), summary("y")])
        tryCompare(list(), "count", 2)
        var row = rowOf(list(), "x")
        tap("moreButton", row)
        if (data.tag === "read")
            shot("library-actions")
        tap(data.action, row)
        if (data.tag === "delete") {
            verify(control.exists(summaryPath("x")), "the first tap only asks")
            tap(data.action, row)
            tryCompare(list(), "count", 1)
            verify(!control.exists(summaryPath("x")))
            // Deleted on the service too, so that it does not come back with the next sync.
            tryVerify(function() { return control.count("DELETE", "/summaries/x") === 1 })
            tryCompare(app.queue, "outboxSize", 0)
            return
        }
        tryCompare(rowOf(list(), "x"), "status", data.status)
        compare(control.readJson(summaryPath("x")).status, data.status)
        tryVerify(function() { return control.count("POST", "/summaries/status") === 1 })
        compare(lastBody("POST", "/summaries/status"), { "updates": [{ "id": "x", "version": 3 }], "status": data.status })
    }

    function test_openShowsTheReader() {
        start()
        seed([summary("r")])
        tryCompare(list(), "count", 1)
        mouseClick(rowOf(list(), "r"), 40, 20)
        waitForPage("readerPage")
        compare(page().summaryId, "r")
    }
}
