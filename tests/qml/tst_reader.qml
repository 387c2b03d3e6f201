import QtQuick 2.6

AppTestCase {
    name: "Reader"

    function openReader(record, routes, preferred, language) {
        var all = [["GET", "/me", 200, "{}"]].concat(routes || [])
        startApp("token-1", preferred ? { "preferredSummaryLanguage": preferred } : null, all, language)
        waitForPage("libraryPage")
        verify(app.fileManager.saveSummary(record))
        tryVerify(function() { return !app.queue.busy })
        app.openPage("ReaderPage", { "summaryId": record.id })
        return waitForPage("readerPage")
    }
    // The blocks of the text as kind and styled text, and images as kind, address and text.
    function texts() {
        var result = []
        for (var i = 0; i < page().blocks.length; ++i) {
            var block = page().blocks[i]
            result.push(block.kind === "image" ? "image " + block.url + " " + block.alt : block.html)
        }
        return result
    }

    property var bilingual: summary("b", {
        "title": "Rivers", "language": "en",
        "markdown_summary": "# Rivers\n\nRivers run to the sea. See [the atlas](https://atlas.example/rivers) and ![a map](map.png).\n\n- Rhine\n- Danube",
        "translation_languages": ["de"],
        "translations": { "de": { "markdown": "# Flüsse\n\nFlüsse fließen ins Meer." } } })

    function test_showsTheTextAndSwitchesLanguage() {
        openReader(bilingual)
        compare(page().title, "Rivers")
        compare(texts(), ["Rivers", "Rivers run to the sea. See <a href=\"https://atlas.example/rivers\">the atlas</a> and .",
                          "image  a map", "\u2022&nbsp;&nbsp;Rhine<br>\u2022&nbsp;&nbsp;Danube"])
        compare(item("readingLanguage").text, "Reading in English")
        compare(item("language_original").text, "Original (English)")
        compare(item("language_de").text, "German")
        shot("reader")
        tap("language_de")
        compare(texts(), ["Flüsse", "Flüsse fließen ins Meer."])
        compare(item("readingLanguage").text, "Reading in German")
        shot("reader-translated")
        tap("language_original")
        compare(texts()[0], "Rivers")
    }

    function test_preferredLanguageIsTheStart() {
        openReader(bilingual, [], "de")
        compare(page().language, "de")
        compare(texts()[0], "Flüsse")
    }

    // What the service translates and narrates: English into four languages, Spanish into English.
    readonly property string languagesBody: JSON.stringify({
        "translations": [{ "from": "en", "to": "es" }, { "from": "en", "to": "de" }, { "from": "en", "to": "fr" },
                         { "from": "en", "to": "it" }, { "from": "es", "to": "en" }],
        "voices": ["de", "en", "es"] })

    function test_translate_data() {
        return [
            { tag: "done at once", status: 200, language: "es", waiting: 0, notice: "Translated into Spanish." },
            { tag: "accepted", status: 202, language: "", waiting: 1,
              notice: "Translation requested. It appears when the service has made it." },
            { tag: "refused", status: 422, language: "", waiting: 0,
              notice: "The summary could not be translated. The service cannot translate this summary into Spanish. Choose another language." }
        ]
    }
    function test_translate(data) {
        var translated = JSON.parse(JSON.stringify(bilingual))
        translated.translation_languages = ["de", "es"]
        translated.translations.es = "# Ríos\n\nLos ríos van al mar."
        var body = data.status === 200 ? JSON.stringify(translated)
                 : data.status === 202 ? "{\"status\":\"queued\",\"job_id\":\"11\"}" : "{\"error\":\"No language pair for en to xx\"}"
        openReader(bilingual, [["POST", "/summaries/b/translate", data.status, body],
                               ["GET", "/jobs", 200, jobsReply([{ "id": "11", "state": "running" }])],
                               ["GET", "/languages", 200, languagesBody]])
        tap("translateChip")
        tryVerify(function() { return findChild(page(), "translateTo_es") !== null }, 5000, "Spanish is offered")
        tap("translateTo_es")
        tryVerify(function() { return control.count("POST", "/summaries/b/translate") === 1 })
        compare(lastBody("POST", "/summaries/b/translate"), { "language": "es" })
        tryCompare(findChild(app, "notice"), "text", data.notice)
        compare(page().language, data.language)
        compare(page().work.length, data.waiting)
        if (data.status === 200) {
            compare(texts()[0], "Ríos")
            compare(control.readJson(summaryPath("b")).translations.es, "# Ríos\n\nLos ríos van al mar.")
            compare(item("language_es").text, "Spanish")
            // A language the summary has now is no longer offered.
            compare(page().translationTargets.map(function(t) { return t.code }), ["fr", "it"])
        }
    }

    function jobsReply(jobs) {
        return JSON.stringify({ "jobs": jobs })
    }
    function translateTo(code) {
        tap("translateChip")
        tryVerify(function() { return findChild(page(), "translateTo_" + code) !== null }, 5000, "the language is offered")
        tap("translateTo_" + code)
    }

    // A translation the service gives up on is shown on the reader with its reason, in the
    // user's language, within 10 s; it can be tried again or dismissed.
    function test_failedTranslationIsShownWithItsReason_data() {
        return [
            { tag: "English, dismissed", language: "", retry: false,
              text: "The service cannot translate \u201cRivers\u201d into Spanish. Choose another language.",
              tryAgain: "Try again", dismiss: "Dismiss" },
            { tag: "Spanish, tried again", language: "es", retry: true,
              text: "El servicio no puede traducir \u00abRivers\u00bb al idioma español. Elige otro idioma.",
              tryAgain: "Reintentar", dismiss: "Descartar" }
        ]
    }
    function test_failedTranslationIsShownWithItsReason(data) {
        openReader(bilingual, [["POST", "/summaries/b/translate", 202, "{\"status\":\"queued\",\"job_id\":\"12\"}"],
                               ["GET", "/jobs", 200, jobsReply([{ "id": "12", "kind": "translate", "state": "failed",
                                                                  "reason": "language_not_installed",
                                                                  "message": "no translation from en to es is installed" }])],
                               ["GET", "/languages", 200, languagesBody]], "", data.language)
        translateTo("es")
        tryVerify(function() { return control.count("POST", "/summaries/b/translate") === 1 })
        tryVerify(function() { return page().work.length === 1 && page().work[0].state === "failed" }, 10000)
        // The note made for the pending job may linger a moment after its failed successor came.
        tryVerify(function() {
            var shown = findChild(page(), "workNote")
            return shown && shown.failed && findChild(shown, "jobNoteText").text === data.text
        }, 5000, data.text)
        var note = item("workNote")
        compare(findChild(note, "tryAgainButton").text, data.tryAgain)
        compare(findChild(note, "dismissButton").text, data.dismiss)
        shot("reader-failed-translation" + (data.language ? "-" + data.language : ""))
        if (data.retry) {
            control.route("GET", "/jobs", 200, jobsReply([{ "id": "12", "state": "running" }]))
            tap("tryAgainButton", note)
            tryVerify(function() { return control.count("POST", "/summaries/b/translate") === 2 })
            tryVerify(function() { return page().work.length === 1 && page().work[0].state !== "failed" })
        } else {
            tap("dismissButton", note)
            tryVerify(function() { return page().work.length === 0 })
            compare(app.jobs.jobs.length, 0)
        }
    }

    // While a translation is being made, the service is asked about its job only: the library
    // is not synced for it.
    function test_pendingTranslationDoesNotPollTheLibrary() {
        openReader(bilingual, [["POST", "/summaries/b/translate", 202, "{\"status\":\"queued\",\"job_id\":\"13\"}"],
                               ["GET", "/jobs", 200, jobsReply([{ "id": "13", "state": "running" }])],
                               // The library holds the summary: the sync at start keeps it.
                               ["GET", "/summaries", 200, JSON.stringify({ "items": [bilingual] })],
                               ["GET", "/languages", 200, languagesBody]])
        // The sync at start is over; what follows counts only the translation's requests.
        tryCompare(app.sync, "running", false, 10000)
        control.clearRequests()
        translateTo("es")
        tryVerify(function() { return control.count("POST", "/summaries/b/translate") === 1 })
        // The first poll comes after the first wait; a second soon after it would be a poll
        // without back-off.
        tryVerify(function() { return control.count("GET", "/jobs") >= 1 }, 15000)
        wait(1000)
        compare(control.count("GET", "/summaries"), 0)
        verify(control.count("GET", "/jobs") <= 2, control.count("GET", "/jobs"))
        compare(page().work.length, 1)
        compare(findChild(item("workNote"), "jobNoteText").text, "Translating \u201cRivers\u201d into Spanish\u2026")
    }

    // The languages offered are those the service translates the summary's language into,
    // by name in the user's language and in the order of their names; the one the summary
    // is already in is left out, and the list is asked for once.
    function test_offersLanguagesByName_data() {
        return [
            { tag: "English", language: "", names: ["French", "Italian", "Spanish"], prompt: "Translate into:" },
            { tag: "Spanish", language: "es", names: ["español", "francés", "italiano"], prompt: "Traducir a:" },
            { tag: "pseudo", language: "pseudo", names: ["[French\u00e9]", "[Italian\u00e9]", "[Spanish\u00e9]"],
              prompt: "[Translate into:\u00e9\u00e9\u00e9\u00e9]" }
        ]
    }
    function test_offersLanguagesByName(data) {
        startApp("token-1", null, [["GET", "/me", 200, "{}"], ["GET", "/languages", 200, languagesBody]], data.language)
        waitForPage("libraryPage")
        verify(app.fileManager.saveSummary(bilingual))
        app.openPage("ReaderPage", { "summaryId": "b" })
        waitForPage("readerPage")
        tap("translateChip")
        tryCompare(item("translateStatus"), "text", data.prompt)
        var names = page().translationTargets.map(function(t) { return t.name })
        compare(names, data.names)
        for (var i = 0; i < page().translationTargets.length; ++i) {
            var chip = item("translateTo_" + page().translationTargets[i].code)
            compare(chip.text, names[i])
            verify(chip.visible)
        }
        var list = control.requests().filter(function(r) { return r.path === "/languages" })
        compare(list.length, 1)
        compare(list[0].authorization, "Bearer token-1")
        shot("reader-translate-" + (data.language || "en"))

        // Closed and opened again, on this page or another, the list is not asked for again.
        tap("translateChip")
        tap("translateChip")
        page().stack.pop()
        waitForPage("libraryPage")
        app.openPage("ReaderPage", { "summaryId": "b" })
        waitForPage("readerPage")
        tap("translateChip")
        compare(item("translateStatus").text, data.prompt)
        compare(control.count("GET", "/languages"), 1)
    }

    function test_languagesThatCannotBeOffered_data() {
        return [
            { tag: "no pair from the summary's language", record: summary("c", { "language": "de" }),
              english: "The service translates nothing else from German.",
              spanish: "El servicio no traduce nada más desde alemán." },
            { tag: "language not known", record: summary("c", {}),
              english: "The language of this summary is not known, so the service cannot translate it.",
              spanish: "No se sabe en qué idioma está este resumen, así que el servicio no puede traducirlo." }
        ]
    }
    function test_languagesThatCannotBeOffered(data) {
        var languages = ["", "es"]
        for (var i = 0; i < languages.length; ++i) {
            startApp("token-1", null, [["GET", "/me", 200, "{}"], ["GET", "/languages", 200, languagesBody]], languages[i])
            waitForPage("libraryPage")
            verify(app.fileManager.saveSummary(data.record))
            app.openPage("ReaderPage", { "summaryId": "c" })
            waitForPage("readerPage")
            tap("translateChip")
            tryCompare(item("translateStatus"), "text", languages[i] === "es" ? data.spanish : data.english)
            compare(page().translationTargets.length, 0)
        }
    }

    // Without the list the panel says why, naming the service's address, and tries again.
    function test_languagesUnreachable() {
        var languages = [["", "Can't reach the summarizer service at 127.0.0.14:47714. Check the connection and try again."],
                         ["es", "No se puede conectar con el servicio de resúmenes en 127.0.0.14:47714. Comprueba la conexión e inténtalo de nuevo."]]
        for (var i = 0; i < languages.length; ++i) {
            startApp("token-1", null, [["GET", "/me", 200, "{}"]], languages[i][0])
            control.routeBroken("GET", "/languages")
            waitForPage("libraryPage")
            verify(app.fileManager.saveSummary(bilingual))
            app.openPage("ReaderPage", { "summaryId": "b" })
            waitForPage("readerPage")
            ignoreWarning(/^\[ServiceInfo\] Network error: .+/)
            ignoreWarning(/^\[languages\] Network error: .+/)
            tap("translateChip")
            tryCompare(item("translateStatus"), "text", languages[i][1])
            shot("reader-languages-unreachable-" + (languages[i][0] || "en"))
            control.route("GET", "/languages", 200, languagesBody)
            tap("languagesRetryButton")
            tryVerify(function() { return page().translationTargets.length === 3 })
            verify(item("translateTo_fr").visible)
            verify(!item("languagesRetryButton").visible)
        }
    }

    function test_rendersMarkdown_data() {
        return [
            { tag: "headings and emphasis", markdown: "# Big\n\n## Small *one*\n\nSome **bold** and _italic_ text,\nover two lines.",
              blocks: ["Big", "Small <i>one</i>", "Some <b>bold</b> and <i>italic</i> text, over two lines."],
              kinds: ["heading", "heading", "text"] },
            { tag: "lists", markdown: "- one\n- two\n  more\n\n1. first\n2. second",
              blocks: ["\u2022&nbsp;&nbsp;one<br>\u2022&nbsp;&nbsp;two more", "1.&nbsp;&nbsp;first<br>2.&nbsp;&nbsp;second"],
              kinds: ["list", "list"] },
            { tag: "quote", markdown: "> Said **once**\n> and again.\n\nAfter.",
              blocks: ["Said <b>once</b> and again.", "After."], kinds: ["quote", "text"] },
            { tag: "markup is text", markdown: "<b>not bold</b> & <img src=\"https://x.example/t.png\"> <a href=\"javascript:x\">no</a>",
              blocks: ["&lt;b&gt;not bold&lt;/b&gt; &amp; &lt;img src=&quot;https://x.example/t.png&quot;&gt; &lt;a href=&quot;javascript:x&quot;&gt;no&lt;/a&gt;"],
              kinds: ["text"] },
            { tag: "only web links", markdown: "[run](javascript:alert(1)) [mail](mailto:a@b.example) [odd](https://o.example/\"q)",
              blocks: ["run) <a href=\"mailto:a@b.example\">mail</a> <a href=\"https://o.example/%22q\">odd</a>"],
              kinds: ["text"] },
            { tag: "code", markdown: "```\n<b>x</b> *y*\n```", blocks: ["<b>x</b> *y*"], kinds: ["code"] }
        ]
    }
    function test_rendersMarkdown(data) {
        openReader(summary("m", { "markdown_summary": data.markdown }))
        var kinds = []
        for (var i = 0; i < page().blocks.length; ++i)
            kinds.push(page().blocks[i].kind)
        compare(texts(), data.blocks)
        compare(kinds, data.kinds)
        var shown = findChild(page(), "block_" + data.kinds[0])
        verify(shown, "the first block is shown")
        if (data.kinds[0] !== "quote")
            compare(shown.textFormat, data.kinds[0] === "code" ? Text.PlainText : Text.StyledText)
    }

    // A summary as the service writes it: the text, then its links and images under headings.
    function illustrated(imagePath) {
        return summary("i", { "title": "Maps", "language": "en",
            "markdown_summary": "# Maps\n\nOld maps.\n\n## Links\n\n- [the atlas](https://atlas.example/maps?a=1&b=2)\n\n"
                                + "## Images\n\n![a coast](http://127.0.0.14:47714" + imagePath + ")\n" })
    }

    function test_linksAreTappableAndListedOnce() {
        openReader(illustrated("/coast.png"))
        var headings = []
        for (var i = 0; i < page().blocks.length; ++i) {
            if (page().blocks[i].kind === "heading")
                headings.push(page().blocks[i].html)
        }
        compare(headings, ["Maps", "Links", "Images"])
        verify(!findChild(page(), "link_0"), "no second list of the links")
        var list = null
        var shown = findChild(page(), "readerFlick").contentItem.children[0].children
        for (var j = 0; j < shown.length; ++j) {
            if (shown[j].item && shown[j].item.objectName === "block_list")
                list = shown[j].item
        }
        verify(list, "the links are shown as a list")
        mouseClick(list, 60, list.height / 2)
        tryVerify(function() { return control.openedUrls().length === 1 })
        compare(control.openedUrls(), ["https://atlas.example/maps?a=1&b=2"])
        tap("sourceLink")
        compare(control.openedUrls(), ["https://atlas.example/maps?a=1&b=2", "https://example.org/i"])
    }

    function test_imagesLoadOnlyWhenAllowed_data() {
        // Each its own picture: the image cache would answer a second load of one.
        return [ { tag: "on a tap", allowed: false, path: "/coast-1.png" },
                 { tag: "allowed in the settings", allowed: true, path: "/coast-2.png" } ]
    }
    function test_imagesLoadOnlyWhenAllowed(data) {
        startApp("token-1", { "loadImages": data.allowed }, [["GET", "/me", 200, "{}"]])
        control.routeImage(data.path, 120, 60)
        waitForPage("libraryPage")
        verify(app.fileManager.saveSummary(illustrated(data.path)))
        tryVerify(function() { return !app.queue.busy })
        app.openPage("ReaderPage", { "summaryId": "i" })
        waitForPage("readerPage")
        var block = item("block_image")
        if (!data.allowed) {
            wait(200)
            compare(control.count("GET", data.path), 0)
            compare(item("showImageButton").text, "Show image: a coast")
            shot("reader-image-hidden")
            tap("showImageButton")
        }
        tryCompare(block.image, "status", Image.Ready, 5000)
        compare(control.count("GET", data.path), 1)
        compare(block.image.width, 120)
        verify(!item("showImageButton").visible)
        shot("reader-image")
    }

    function test_imagesSettingIsSaved() {
        startApp("token-1", null, [["GET", "/me", 200, "{}"]])
        waitForPage("libraryPage")
        app.openPage("SettingsPage")
        waitForPage("settingsPage")
        compare(item("imagesCheckBox").checked, false)
        tap("imagesCheckBox")
        compare(app.settings.loadImages, true)
        compare(config().loadImages, true)
        restartApp()
        compare(app.settings.loadImages, true)
    }

    function test_readKeepAndUnread() {
        openReader(summary("k", { "version": 2 }), [["POST", "/summaries/status", 200, "{}"]])
        verify(!item("unreadButton").visible)
        tap("keepButton")
        tryVerify(function() { return control.count("POST", "/summaries/status") === 1 })
        compare(lastBody("POST", "/summaries/status"), { "updates": [{ "id": "k", "version": 2 }], "status": "keep" })
        tryCompare(item("keepButton"), "enabled", false)
        compare(item("keepButton").text, "Kept")
        verify(!item("readButton").visible)
        // Unread goes to the service too, so that the next sync does not bring keep back.
        tap("unreadButton")
        compare(control.readJson(summaryPath("k")).status, "unread")
        tryVerify(function() { return control.count("POST", "/summaries/status") === 2 })
        compare(lastBody("POST", "/summaries/status"), { "updates": [{ "id": "k", "version": 2 }], "status": "unread" })
        tryCompare(item("keepButton"), "enabled", true)
        tap("readButton")
        tryVerify(function() { return control.count("POST", "/summaries/status") === 3 })
        compare(lastBody("POST", "/summaries/status").status, "read")
        compare(control.readJson(summaryPath("k")).status, "read")
        verify(item("unreadButton").visible)
        tap("unreadButton")
        tryVerify(function() { return control.count("POST", "/summaries/status") === 4 })
        compare(lastBody("POST", "/summaries/status").status, "unread")
        tryCompare(app.queue, "outboxSize", 0)
        restartApp()
        waitForPage("libraryPage")
        compare(app.fileManager.getSummaryById("k").status, "unread")
    }

    function test_scrollIsKept() {
        var paragraphs = []
        for (var i = 0; i < 40; ++i)
            paragraphs.push("Paragraph " + i + " of a long text that needs scrolling to read it all.")
        openReader(summary("long", { "markdown_summary": paragraphs.join("\n\n") }))
        var flick = item("readerFlick")
        verify(flick.contentHeight > flick.height + 600)
        flick.contentY = 600
        page().stack.pop()
        waitForPage("libraryPage")
        app.openPage("ReaderPage", { "summaryId": "long" })
        waitForPage("readerPage")
        tryCompare(item("readerFlick"), "contentY", 600)
        app.stack.pop()
        waitForPage("libraryPage")
        restartApp()
        waitForPage("libraryPage")
        app.openPage("ReaderPage", { "summaryId": "long" })
        waitForPage("readerPage")
        tryCompare(item("readerFlick"), "contentY", 600)
        compare(JSON.parse(config().readingPlaces).long.scroll, 600)
    }
}
