.pragma library

// Turns a summary's Markdown into blocks for the reader: headings, paragraphs, lists and
// quotes as the small HTML subset of Text.StyledText, and images as blocks of their own so
// that the page decides when one is loaded. The text comes from the service and is not
// trusted: every character of it is escaped, and only http, https and mailto addresses
// become links.

function escapeHtml(text) {
    return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                       .replace(/"/g, "&quot;")
}

// An address that may become a link or an image, or "" for any other scheme.
function safeUrl(url) {
    url = String(url || "").trim()
    if (!/^(https?:\/\/|mailto:)/i.test(url))
        return ""
    return url.replace(/"/g, "%22").replace(/</g, "%3C").replace(/>/g, "%3E").replace(/\s/g, "%20")
}

// Bold, italics and code spans of text that is already escaped.
function emphasis(text) {
    return text.replace(/`([^`]+)`/g, "$1")
               .replace(/\*\*(?=\S)([\s\S]*?\S)\*\*/g, "<b>$1</b>")
               .replace(/__(?=\S)([\s\S]*?\S)__/g, "<b>$1</b>")
               .replace(/\*(?=\S)([\s\S]*?\S)\*/g, "<i>$1</i>")
               .replace(/(^|[^A-Za-z0-9])_(?=\S)([\s\S]*?\S)_(?![A-Za-z0-9])/g, "$1<i>$2</i>")
}

// One paragraph's inline Markdown as StyledText; its images go to the images list.
function inline(text, images) {
    var pattern = /(!?)\[([^\]]*)\]\(\s*<?([^\s)>]*)>?(?:\s+"[^"]*")?\s*\)/g
    var html = ""
    var last = 0
    var match
    while ((match = pattern.exec(text)) !== null) {
        html += emphasis(escapeHtml(text.substring(last, match.index)))
        last = match.index + match[0].length
        if (match[1] === "!") {
            images.push({ "url": safeUrl(match[3]), "alt": match[2] })
            continue
        }
        var label = emphasis(escapeHtml(match[2].length > 0 ? match[2] : match[3]))
        var url = safeUrl(match[3])
        html += url.length > 0 ? "<a href=\"" + url + "\">" + label + "</a>" : label
    }
    html += emphasis(escapeHtml(text.substring(last)))
    return html.replace(/^\s+|\s+$/g, "")
}

// The blocks of a Markdown text, in order: each { kind, html, level, url, alt }, where kind
// is "heading", "text", "list", "quote", "code" (its html is the plain text) or "image".
function blocks(markdown) {
    var lines = String(markdown || "").replace(/\r\n?/g, "\n").split("\n")
    var result = []
    var paragraph = []
    var list = []
    var quote = []
    var code = null

    function addImages(images) {
        for (var i = 0; i < images.length; ++i)
            result.push({ "kind": "image", "html": "", "level": 0, "url": images[i].url, "alt": images[i].alt })
    }
    function add(kind, html, images, level) {
        if (html.length > 0)
            result.push({ "kind": kind, "html": html, "level": level || 0, "url": "", "alt": "" })
        addImages(images)
    }
    function flushParagraph() {
        if (paragraph.length === 0)
            return
        var images = []
        add("text", inline(paragraph.join(" "), images), images)
        paragraph = []
    }
    function flushList() {
        if (list.length === 0)
            return
        var images = []
        var items = []
        for (var i = 0; i < list.length; ++i) {
            var html = inline(list[i].text, images)
            if (html.length > 0)
                items.push(list[i].marker + "&nbsp;&nbsp;" + html)
        }
        add("list", items.join("<br>"), images)
        list = []
    }
    function flushQuote() {
        if (quote.length === 0)
            return
        var inner = blocks(quote.join("\n"))
        var parts = []
        var images = []
        for (var i = 0; i < inner.length; ++i) {
            if (inner[i].kind === "image")
                images.push(inner[i])
            else
                parts.push(inner[i].html)
        }
        add("quote", parts.join("<br><br>"), images)
        quote = []
    }
    function flushAll() {
        flushParagraph()
        flushList()
        flushQuote()
    }

    for (var i = 0; i < lines.length; ++i) {
        var line = lines[i]
        if (code !== null) {
            if (/^\s*(```|~~~)/.test(line)) {
                result.push({ "kind": "code", "html": code.join("\n"), "level": 0, "url": "", "alt": "" })
                code = null
            } else {
                code.push(line)
            }
            continue
        }
        if (/^\s*(```|~~~)/.test(line)) {
            flushAll()
            code = []
            continue
        }
        var quoted = /^\s{0,3}>\s?(.*)$/.exec(line)
        if (quoted) {
            flushParagraph()
            flushList()
            quote.push(quoted[1])
            continue
        }
        flushQuote()
        if (/^\s*$/.test(line)) {
            flushParagraph()
            flushList()
            continue
        }
        var heading = /^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$/.exec(line)
        if (heading) {
            flushAll()
            var images = []
            add("heading", inline(heading[2], images), images, heading[1].length)
            continue
        }
        if (/^\s{0,3}([-*_])(\s*\1){2,}\s*$/.test(line)) {
            flushAll()
            continue
        }
        var bullet = /^\s*([-*+]|(\d{1,9})[.)])\s+(.*)$/.exec(line)
        if (bullet) {
            flushParagraph()
            list.push({ "marker": bullet[2] !== undefined ? bullet[2] + "." : "\u2022", "text": bullet[3] })
            continue
        }
        if (list.length > 0 && /^\s+\S/.test(line)) {
            list[list.length - 1].text += " " + line.trim()
            continue
        }
        flushList()
        paragraph.push(line.trim())
    }
    if (code !== null)
        result.push({ "kind": "code", "html": code.join("\n"), "level": 0, "url": "", "alt": "" })
    flushAll()
    return result
}
