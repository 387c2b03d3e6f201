import QtQuick 2.6

AppTestCase {
    name: "Reader"

    function openReader(record, routes, preferred) {
        var all = [["GET", "/me", 200, "{}"]].concat(routes || [])
        startApp("token-1", preferred ? { "preferredSummaryLanguage": preferred } : null, all)
        waitForPage("libraryPage")
        verify(app.fileManager.saveSummary(record))
        tryVerify(function() { return !app.requestRunning })
        app.openPage("ReaderPage", { "summaryId": record.id })
        return waitForPage("readerPage")
    }
    function texts() {
        var result = []
        for (var i = 0; i < page().blocks.length; ++i)
            result.push(page().blocks[i].text)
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
        compare(texts(), ["Rivers", "Rivers run to the sea. See the atlas and a map.", "\u2022 Rhine\n\u2022 Danube"])
        compare(item("readingLanguage").text, "Reading in EN")
        shot("reader")
        tap("language_de")
        compare(texts(), ["Flüsse", "Flüsse fließen ins Meer."])
        compare(item("readingLanguage").text, "Reading in DE")
        shot("reader-translated")
        tap("language_original")
        compare(texts()[0], "Rivers")
    }

    function test_preferredLanguageIsTheStart() {
        openReader(bilingual, [], "de")
        compare(page().language, "de")
        compare(texts()[0], "Flüsse")
    }

    function test_linksOpenOutside() {
        openReader(bilingual)
        tap("link_0")
        tap("sourceLink")
        compare(control.openedUrls(), ["https://atlas.example/rivers", "https://example.org/b"])
    }

    function test_translate_data() {
        return [
            { tag: "done at once", status: 200, language: "es", waiting: 0, notice: "Translated into ES." },
            { tag: "accepted", status: 202, language: "", waiting: 1,
              notice: "Translation requested. It appears when the service has made it." },
            { tag: "refused", status: 422, language: "", waiting: 0,
              notice: "Translation failed: HTTP 422: No language pair for en to xx" }
        ]
    }
    function test_translate(data) {
        var translated = JSON.parse(JSON.stringify(bilingual))
        translated.translation_languages = ["de", "es"]
        translated.translations.es = "# Ríos\n\nLos ríos van al mar."
        var body = data.status === 200 ? JSON.stringify(translated)
                 : data.status === 202 ? "{}" : "{\"error\":\"No language pair for en to xx\"}"
        openReader(bilingual, [["POST", "/summaries/b/translate", data.status, body]])
        tap("translateChip")
        type("translateField", "ES")
        tap("translateButton")
        tryVerify(function() { return control.count("POST", "/summaries/b/translate") === 1 })
        compare(lastBody("POST", "/summaries/b/translate"), { "language": "es" })
        tryCompare(findChild(app, "notice"), "text", data.notice)
        compare(page().language, data.language)
        compare(app.sync.waitingNotes.length, data.waiting)
        if (data.status === 200) {
            compare(texts()[0], "Ríos")
            compare(control.readJson(summaryPath("b")).translations.es, "# Ríos\n\nLos ríos van al mar.")
            verify(item("language_es"))
        }
    }

    function test_readAndKeepFromTheReader() {
        openReader(summary("k", { "version": 2 }), [["POST", "/summaries/status", 200, "{}"]])
        tap("keepButton")
        tryVerify(function() { return control.count("POST", "/summaries/status") === 1 })
        compare(lastBody("POST", "/summaries/status"), { "updates": [{ "id": "k", "version": 2 }], "status": "keep" })
        tryCompare(item("keepButton"), "enabled", false)
        tap("readButton")
        tryVerify(function() { return control.count("POST", "/summaries/status") === 2 })
        compare(control.readJson(summaryPath("k")).status, "read")
    }
}
