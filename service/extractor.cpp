#include "extractor.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>
#include <QUrl>

#include <gumbo.h>
#include <textcat.h>
#include <uchardet.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

namespace {

bool isSkipped(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
        return true;
    default:
        return false;
    }
}

QString attribute(const GumboNode *node, const char *name)
{
    const GumboAttribute *a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? QString::fromUtf8(a->value) : QString();
}

// What an article keeps of its links and images: a page can hold any number, and relative
// addresses against a long base grow with it.
const int kMaxLinks = 300;
const int kMaxImages = 300;
const int kMaxUrlLength = 4096;
const int kMaxLinkTextLength = 1000;

// How much of a page is searched for a <meta> charset: the head, however long.
const int kCharsetScanBytes = 256 * 1024;

// How much of the article's text the language is told from, at least and at most.
const int kLanguageSampleMin = 200;
const int kLanguageSampleMax = 600;

// The least score that keeps a sibling of the best element with it.
const double kSiblingScoreFloor = 5.0;

// Nodes visited between two looks at the stop flag.
const int kStopCheckInterval = 4096;

// Walks the elements below (and including) a node in document order, leaving out skipped
// subtrees; the visitor returns false to stop the walk. The walk keeps its own stack, so a
// page's nesting never reaches the call stack, and it ends early when stop becomes true.
bool walk(const GumboNode *node, const std::function<bool(const GumboNode *)> &visit,
          const std::atomic<bool> *stop = nullptr)
{
    std::vector<const GumboNode *> pending{node};
    int sinceCheck = 0;
    while (!pending.empty()) {
        const GumboNode *n = pending.back();
        pending.pop_back();
        if (stop && sinceCheck-- == 0) {
            sinceCheck = kStopCheckInterval;
            if (stop->load())
                return false;
        }
        if (n->type != GUMBO_NODE_ELEMENT || isSkipped(n->v.element.tag))
            continue;
        if (!visit(n))
            return false;
        const GumboVector &children = n->v.element.children;
        for (unsigned i = children.length; i > 0; --i)
            pending.push_back(static_cast<const GumboNode *>(children.data[i - 1]));
    }
    return true;
}

void appendText(const GumboNode *node, QString *out)
{
    std::vector<const GumboNode *> pending{node};
    while (!pending.empty()) {
        const GumboNode *n = pending.back();
        pending.pop_back();
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
            out->append(QString::fromUtf8(n->v.text.text));
            continue;
        }
        if (n->type != GUMBO_NODE_ELEMENT || isSkipped(n->v.element.tag))
            continue;
        if (n->v.element.tag == GUMBO_TAG_BR)
            out->append(QLatin1Char(' '));
        const GumboVector &children = n->v.element.children;
        for (unsigned i = children.length; i > 0; --i)
            pending.push_back(static_cast<const GumboNode *>(children.data[i - 1]));
    }
}

QString textOf(const GumboNode *node)
{
    QString text;
    appendText(node, &text);
    return text.simplified();
}

// The name a browser reads a declared charset as: Latin-1 and ASCII are windows-1252, and a
// page cannot be UTF-16 by its own declaration.
QByteArray browserCharset(QByteArray name)
{
    name = name.trimmed().toLower();
    name.replace('"', "").replace('\'', "");
    static const QSet<QByteArray> windows1252{"iso-8859-1", "iso8859-1", "latin1", "latin-1", "l1", "ascii",
                                              "us-ascii", "iso_8859-1", "cp819", "ibm819", "x-cp1252", "cp1252"};
    if (windows1252.contains(name))
        return "windows-1252";
    if (name.startsWith("utf-16"))
        return "utf-8";
    return name;
}

QByteArray headerCharset(const QByteArray &contentType)
{
    const int at = contentType.toLower().indexOf("charset=");
    return at < 0 ? QByteArray() : browserCharset(contentType.mid(at + 8).split(';').first());
}

// The charset a <meta> declares, looked for in the page's head however late it comes.
QByteArray metaCharset(const QByteArray &html)
{
    static const QRegularExpression meta(QStringLiteral("<meta\\s[^>]*?charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_:.+-]+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    QByteArray head = html.left(kCharsetScanBytes);
    const int bodyAt = head.indexOf("<body");
    if (bodyAt > 0)
        head.truncate(bodyAt);
    const QRegularExpressionMatch m = meta.match(QString::fromLatin1(head));
    return m.hasMatch() ? browserCharset(m.captured(1).toLatin1()) : QByteArray();
}

bool isUtf8(const QByteArray &bytes, bool *nonAscii)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    *nonAscii = std::any_of(bytes.cbegin(), bytes.cend(), [](char c) { return c & 0x80; });
    return state.invalidChars == 0 && state.remainingChars == 0;
}

QByteArray detectedCharset(const QByteArray &html)
{
    QByteArray name;
    if (uchardet_t detector = uchardet_new()) {
        if (uchardet_handle_data(detector, html.constData(), size_t(html.size())) == 0) {
            uchardet_data_end(detector);
            name = uchardet_get_charset(detector);
        }
        uchardet_delete(detector);
    }
    return name.isEmpty() ? QByteArray("windows-1252") : browserCharset(name);
}

// Decodes the page to text as a browser would: a byte-order mark first, then the charset of
// the Content-Type header, then the page's own <meta> (unless the page is plainly UTF-8 where
// it declares a legacy charset), then detection from the bytes for an undeclared page.
QString decode(const QByteArray &html, const QByteArray &contentType)
{
    if (html.startsWith("\xef\xbb\xbf"))
        return QString::fromUtf8(html.constData() + 3, html.size() - 3);
    if (html.startsWith("\xff\xfe"))
        return QTextCodec::codecForName("UTF-16LE")->toUnicode(html.mid(2));
    if (html.startsWith("\xfe\xff"))
        return QTextCodec::codecForName("UTF-16BE")->toUnicode(html.mid(2));

    QByteArray name = headerCharset(contentType);
    if (name.isEmpty()) {
        bool nonAscii = false;
        const bool utf8 = isUtf8(html, &nonAscii);
        name = metaCharset(html);
        if (name.isEmpty() || (utf8 && nonAscii) || (name == "utf-8" && !utf8))
            name = utf8 ? QByteArray("utf-8") : detectedCharset(html);
    }
    QTextCodec *codec = QTextCodec::codecForName(name);
    if (!codec)
        codec = QTextCodec::codecForName("UTF-8");
    return codec->toUnicode(html);
}

// The language of a text by its letter n-grams (libexttextcat's classifier): two letters, or
// empty when the text is short or the answer not clear.
QString detectedLanguage(const QString &text)
{
    if (text.size() < kLanguageSampleMin)
        return QString();
    // The classifier's profiles load once; a classification uses the handle's own buffers.
    static QMutex mutex;
    static void *classifier = nullptr;
    static bool loaded = false;
    QMutexLocker lock(&mutex);
    if (!loaded) {
        loaded = true;
        classifier = special_textcat_Init("/usr/share/libexttextcat/fpdb.conf", "/usr/share/libexttextcat/");
    }
    if (!classifier)
        return QString();
    const QByteArray sample = text.left(kLanguageSampleMax).toUtf8();
    const QString result = QString::fromLatin1(textcat_Classify(classifier, sample.constData(), size_t(sample.size())));
    // One candidate, "[en--utf8]"; several mean the classifier could not tell.
    if (!result.startsWith(QLatin1Char('[')) || result.count(QLatin1Char('[')) != 1)
        return QString();
    const QString code = result.mid(1, result.indexOf(QLatin1String("--")) - 1);
    return code.size() == 2 ? code : QString();
}

// An absolute http(s) address, or empty.
QString absolute(const QUrl &base, const QString &reference)
{
    const QString trimmed = reference.trimmed();
    if (trimmed.isEmpty())
        return QString();
    const QUrl resolved = base.resolved(QUrl(trimmed));
    const QString scheme = resolved.scheme().toLower();
    if (!resolved.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    return resolved.adjusted(QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded);
}

// Elements opened deeper than this are left out of the page before it is parsed, their text
// kept: the parser's work for each element grows with the depth of the open elements, and its
// clean-up recurses over the tree. Browsers cap the depth of their trees in the same way.
const int kMaxDepth = 256;
// How far down the open elements an end tag or an implied end is looked for.
const int kMatchReach = 64;

bool isVoidElement(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BR: case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED: case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT:
    case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR: case GUMBO_TAG_KEYGEN: case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND: case GUMBO_TAG_FRAME:
        return true;
    default:
        return false;
    }
}

bool isRawText(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_TITLE:
    case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME: case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES:
        return true;
    default:
        return false;
    }
}

// Block elements whose start ends an open paragraph.
bool closesParagraph(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
    case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HEADER: case GUMBO_TAG_MAIN: case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_PRE: case GUMBO_TAG_SECTION: case GUMBO_TAG_TABLE:
    case GUMBO_TAG_UL: case GUMBO_TAG_LI: case GUMBO_TAG_DD: case GUMBO_TAG_DT: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_DETAILS: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_MENU:
        return true;
    default:
        return false;
    }
}

// The elements an element's start closes when one of them is open close enough (an unclosed
// <li> before the next <li>), and where that look stops (the list around them).
struct ImpliedEnd
{
    std::initializer_list<GumboTag> closes;
    std::initializer_list<GumboTag> stopsAt;
};

const ImpliedEnd *impliedEnd(GumboTag tag)
{
    static const ImpliedEnd item{{GUMBO_TAG_LI}, {GUMBO_TAG_UL, GUMBO_TAG_OL}};
    static const ImpliedEnd term{{GUMBO_TAG_DT, GUMBO_TAG_DD}, {GUMBO_TAG_DL}};
    static const ImpliedEnd cell{{GUMBO_TAG_TD, GUMBO_TAG_TH}, {GUMBO_TAG_TR, GUMBO_TAG_TABLE}};
    static const ImpliedEnd row{{GUMBO_TAG_TR}, {GUMBO_TAG_TABLE}};
    static const ImpliedEnd section{{GUMBO_TAG_THEAD, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT}, {GUMBO_TAG_TABLE}};
    static const ImpliedEnd option{{GUMBO_TAG_OPTION}, {GUMBO_TAG_SELECT, GUMBO_TAG_DATALIST}};
    switch (tag) {
    case GUMBO_TAG_LI: return &item;
    case GUMBO_TAG_DT: case GUMBO_TAG_DD: return &term;
    case GUMBO_TAG_TD: case GUMBO_TAG_TH: return &cell;
    case GUMBO_TAG_TR: return &row;
    case GUMBO_TAG_THEAD: case GUMBO_TAG_TBODY: case GUMBO_TAG_TFOOT: return &section;
    case GUMBO_TAG_OPTION: return &option;
    default: return nullptr;
    }
}

bool contains(std::initializer_list<GumboTag> tags, GumboTag tag)
{
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Where the end tag of a raw text element (script, style) starts, or -1.
int rawTextEnd(const char *data, int size, int from, const QByteArray &name)
{
    for (int at = from; at + 2 + name.size() <= size; ++at) {
        const char *lt = static_cast<const char *>(memchr(data + at, '<', size_t(size - at)));
        if (!lt)
            return -1;
        at = int(lt - data);
        if (at + 2 + name.size() <= size && data[at + 1] == '/'
            && qstrnicmp(data + at + 2, name.constData(), uint(name.size())) == 0)
            return at;
    }
    return -1;
}

// The page with the start and end tags of elements nested deeper than kMaxDepth removed (the
// same bytes when none is). The depth is followed the way the parser would see it, closely
// enough: end tags close up to their element, void elements and raw text open nothing, and the
// common implied ends (paragraphs, list items, table cells) are applied.
QByteArray limitNesting(const QByteArray &html)
{
    const char *data = html.constData();
    const int size = html.size();
    struct Open
    {
        GumboTag tag;
        uint name; // tells unknown elements apart
    };
    std::vector<Open> open;
    int excess = 0;
    int foreign = 0; // open <svg> and <math>, where "/>" closes an element
    QByteArray out;
    int copied = 0;
    auto drop = [&](int from, int to) {
        out.append(data + copied, from - copied);
        copied = to;
    };
    auto popTo = [&](size_t at) {
        for (size_t k = at; k < open.size(); ++k)
            if (open[k].tag == GUMBO_TAG_SVG || open[k].tag == GUMBO_TAG_MATH)
                --foreign;
        open.resize(at);
    };
    auto find = [&](std::initializer_list<GumboTag> tags, std::initializer_list<GumboTag> stopsAt) -> long {
        for (size_t k = open.size(), reach = 0; k > 0 && reach < size_t(kMatchReach); --k, ++reach) {
            if (contains(tags, open[k - 1].tag))
                return long(k - 1);
            if (contains(stopsAt, open[k - 1].tag))
                return -1;
        }
        return -1;
    };

    int i = 0;
    while (i < size) {
        const char *lt = static_cast<const char *>(memchr(data + i, '<', size_t(size - i)));
        if (!lt)
            break;
        i = int(lt - data);
        if (i + 1 >= size)
            break;
        const char next = data[i + 1];
        if (next == '!' || next == '?') {
            const bool comment = next == '!' && html.mid(i, 4) == "<!--";
            const int end = comment ? html.indexOf("-->", i + 4) : html.indexOf('>', i + 2);
            if (end < 0)
                break;
            i = end + (comment ? 3 : 1);
            continue;
        }
        const bool closing = next == '/';
        const int nameStart = i + (closing ? 2 : 1);
        if (nameStart >= size || !isalpha(static_cast<unsigned char>(data[nameStart]))) {
            ++i;
            continue;
        }
        int nameEnd = nameStart;
        while (nameEnd < size && !isspace(static_cast<unsigned char>(data[nameEnd])) && data[nameEnd] != '/'
               && data[nameEnd] != '>')
            ++nameEnd;
        // The tag's end: the first '>' outside a quoted attribute value.
        int end = nameEnd;
        char quote = 0;
        char last = 0;
        for (; end < size; ++end) {
            const char c = data[end];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if ((c == '"' || c == '\'') && last == '=') {
                quote = c;
            } else if (c == '>') {
                break;
            }
            if (!isspace(static_cast<unsigned char>(c)))
                last = c;
        }
        if (end >= size)
            break;
        const int tagEnd = end + 1;
        const QByteArray name = html.mid(nameStart, nameEnd - nameStart).toLower();
        const GumboTag tag = gumbo_tagn_enum(name.constData(), unsigned(name.size()));
        const uint nameHash = qHash(name);

        if (closing) {
            if (excess > 0) {
                drop(i, tagEnd);
                --excess;
            } else {
                for (size_t k = open.size(), reach = 0; k > 0 && reach < size_t(kMatchReach); --k, ++reach) {
                    if (open[k - 1].tag == tag && open[k - 1].name == nameHash) {
                        popTo(k - 1);
                        break;
                    }
                }
            }
            i = tagEnd;
            continue;
        }
        if (tag == GUMBO_TAG_PLAINTEXT)
            break;
        if (isRawText(tag)) {
            const int close = rawTextEnd(data, size, tagEnd, name);
            if (close < 0)
                break;
            i = close;
            continue;
        }
        if (isVoidElement(tag) || (foreign > 0 && data[end - 1] == '/')) {
            i = tagEnd;
            continue;
        }
        if (const ImpliedEnd *implied = impliedEnd(tag)) {
            const long at = find(implied->closes, implied->stopsAt);
            if (at >= 0)
                popTo(size_t(at));
        }
        if (closesParagraph(tag)) {
            const long at = find({GUMBO_TAG_P}, {GUMBO_TAG_DIV, GUMBO_TAG_TABLE, GUMBO_TAG_LI, GUMBO_TAG_BUTTON});
            if (at >= 0)
                popTo(size_t(at));
        }
        if (open.size() >= size_t(kMaxDepth)) {
            drop(i, tagEnd);
            ++excess;
        } else {
            open.push_back({tag, nameHash});
            if (tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH)
                ++foreign;
        }
        i = tagEnd;
    }
    if (copied == 0)
        return html;
    out.append(data + copied, size - copied);
    return out;
}

// A title without the site's name: "Headline | Site", "Site - Headline". The end that is the
// site's name goes, else a short last part when the first reads as a headline.
QString withoutSiteName(const QString &title, const QString &siteName)
{
    static const QRegularExpression separator(QStringLiteral("\\s+[|\\-\u2013\u2014\u00b7:/\u00bb]{1,2}\\s+"));
    int firstStart = -1;
    int firstEnd = -1;
    int lastStart = -1;
    int lastEnd = -1;
    QRegularExpressionMatchIterator it = separator.globalMatch(title);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (firstStart < 0) {
            firstStart = m.capturedStart();
            firstEnd = m.capturedEnd();
        }
        lastStart = m.capturedStart();
        lastEnd = m.capturedEnd();
    }
    if (firstStart < 0)
        return title;
    const auto plain = [](const QString &s) { return s.simplified().toLower(); };
    const QString head = plain(title.left(firstStart));
    const QString tail = plain(title.mid(lastEnd));
    const QString site = plain(siteName);
    if (!site.isEmpty()) {
        if (site.contains(tail) || tail.contains(site))
            return title.left(lastStart).trimmed();
        if (site.contains(head) || head.contains(site))
            return title.mid(firstEnd).trimmed();
    }
    if (tail.split(QLatin1Char(' ')).size() <= 4 && head.split(QLatin1Char(' ')).size() >= 3)
        return title.left(lastStart).trimmed();
    return title;
}

// The page's headline: the h1 that the og:title or the <title> names (with or without the
// site's name), else og:title, else the <title> without the site's name, else the first h1.
QString headline(const QString &ogTitle, const QString &title, const QString &siteName, const QStringList &headlines)
{
    const auto plain = [](const QString &s) { return s.simplified().toLower(); };
    QStringList names;
    for (const QString &t : {ogTitle, title})
        if (!t.isEmpty())
            names << plain(t) << plain(withoutSiteName(t, siteName));
    for (const QString &h1 : headlines)
        if (!h1.isEmpty() && names.contains(plain(h1)))
            return h1;
    if (!ogTitle.isEmpty())
        return withoutSiteName(ogTitle, siteName);
    if (!title.isEmpty())
        return withoutSiteName(title, siteName);
    return headlines.value(0);
}

// --- The article's text: blocks of text scored and the best region of the page kept ---

enum class BlockKind { Text, Heading, ListItem, Quote, Preformatted, Cell };

// A run of text between two block boundaries (block elements and line breaks).
struct Block
{
    int element = 0; // the block element it stands in
    BlockKind kind = BlockKind::Text;
    int level = 0;   // a heading's level
    QString text;
    int linkChars = 0;
};

// A block element of the page, in document order: its descendants have the ids after it up
// to last.
struct Element
{
    const GumboNode *node = nullptr;
    int parent = -1;
    int last = 0;
    int textChars = 0;
    int linkChars = 0;
    int weight = 0;    // from its class and id
    double score = 0;
    bool scored = false;
};

bool isBlockElement(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_HTML: case GUMBO_TAG_BODY: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_CENTER: case GUMBO_TAG_DD: case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
    case GUMBO_TAG_H6: case GUMBO_TAG_HGROUP: case GUMBO_TAG_HR: case GUMBO_TAG_LI: case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU: case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_PRE: case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY: case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT: case GUMBO_TAG_TR: case GUMBO_TAG_TD: case GUMBO_TAG_TH: case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_UL: case GUMBO_TAG_LEGEND: case GUMBO_TAG_HEADER: case GUMBO_TAG_FOOTER:
        return true;
    default:
        return false;
    }
}

// Elements whose text is never the article's.
bool isLeftOut(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NAV: case GUMBO_TAG_ASIDE: case GUMBO_TAG_HEAD: case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_SVG: case GUMBO_TAG_MATH: case GUMBO_TAG_BUTTON: case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_INPUT: case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED:
    case GUMBO_TAG_CANVAS: case GUMBO_TAG_AUDIO: case GUMBO_TAG_VIDEO: case GUMBO_TAG_MAP:
    case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_LABEL:
        return true;
    default:
        return false;
    }
}

// Class and id words that mark a part of a page as the article or as something around it.
// They weigh an element's score; they do not decide alone.
int hintWeight(const GumboNode *node)
{
    static const QRegularExpression negative(QStringLiteral(
        "comment|related|share|sharing|social|cookie|consent|gdpr|newsletter|subscri|promo|caption|credit|"
        "sidebar|footer|foot|masthead|banner|sponsor|advert|\\bads?\\b|-ad-|widget|popup|modal|breadcrumb|"
        "byline|author|meta|tags|tool|outbrain|taboola|recommend|more-stories|read-?more|signup|login|menu|"
        "hidden|skip|disclaimer|copyright|rating|gallery|slideshow|carousel|legend"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression positive(QStringLiteral(
        "article|body|content|entry|hentry|h-entry|main|post|text|blog|story|prose|column"),
        QRegularExpression::CaseInsensitiveOption);
    int weight = 0;
    for (const char *name : {"class", "id"}) {
        const QString value = attribute(node, name);
        if (value.isEmpty())
            continue;
        if (negative.match(value).hasMatch())
            weight -= 25;
        if (positive.match(value).hasMatch())
            weight += 25;
    }
    return weight;
}

bool isHidden(const GumboNode *node)
{
    if (gumbo_get_attribute(&node->v.element.attributes, "hidden"))
        return true;
    if (attribute(node, "aria-hidden") == QLatin1String("true"))
        return true;
    const QString style = attribute(node, "style").remove(QLatin1Char(' ')).toLower();
    return style.contains(QLatin1String("display:none")) || style.contains(QLatin1String("visibility:hidden"));
}

struct Found
{
    QString url;
    QString text;
    int element; // the block element it stands in
    bool image;
};

// The page's blocks and block elements, read in one walk that keeps its own stack.
struct PageText
{
    std::vector<Element> elements;
    std::vector<Block> blocks;
    std::vector<Found> references;
    bool stopped = false;
};

PageText readPageText(const GumboNode *root, const std::atomic<bool> *stop)
{
    PageText page;
    struct Frame
    {
        const GumboNode *node;
        unsigned next;
        int element; // the block element this frame opened, or -1
        bool link;
    };
    std::vector<Frame> frames;
    std::vector<int> open; // open block elements
    QHash<QString, int> weights;
    Block current;
    int linkDepth = 0;
    int preDepth = 0;
    bool lineBroken = false; // a line break and nothing but white space since
    BlockKind kind = BlockKind::Text;
    int level = 0;

    auto flush = [&] {
        const QString text = preDepth > 0 ? current.text : current.text.simplified();
        if (!text.trimmed().isEmpty()) {
            current.text = text;
            current.element = open.empty() ? 0 : open.back();
            page.blocks.push_back(current);
        }
        current = Block();
        lineBroken = false;
        current.kind = kind;
        current.level = level;
    };
    auto kindOf = [](GumboTag tag, int *level) {
        switch (tag) {
        case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
            *level = int(tag) - int(GUMBO_TAG_H1) + 1;
            return BlockKind::Heading;
        case GUMBO_TAG_LI: case GUMBO_TAG_DD: case GUMBO_TAG_DT: return BlockKind::ListItem;
        case GUMBO_TAG_BLOCKQUOTE: return BlockKind::Quote;
        case GUMBO_TAG_PRE: return BlockKind::Preformatted;
        case GUMBO_TAG_TD: case GUMBO_TAG_TH: return BlockKind::Cell;
        default: return BlockKind::Text;
        }
    };
    std::vector<std::pair<BlockKind, int>> kinds{{BlockKind::Text, 0}};

    auto enter = [&](const GumboNode *n) {
        const GumboTag tag = n->v.element.tag;
        Frame frame{n, 0, -1, false};
        if (isBlockElement(tag)) {
            flush();
            Element e;
            e.node = n;
            e.parent = open.empty() ? -1 : open.back();
            // Pages repeat their class names: each is weighed once.
            const QString hints = attribute(n, "class") + QLatin1Char('#') + attribute(n, "id");
            auto known = weights.constFind(hints);
            if (known == weights.constEnd())
                known = weights.insert(hints, hintWeight(n));
            e.weight = known.value();
            frame.element = int(page.elements.size());
            page.elements.push_back(e);
            open.push_back(frame.element);
            int l = 0;
            const BlockKind k = kindOf(tag, &l);
            if (k != BlockKind::Text || tag == GUMBO_TAG_P || tag == GUMBO_TAG_DIV)
                kinds.push_back({k == BlockKind::Text ? kinds.back().first == BlockKind::Quote ? BlockKind::Quote
                                                                                                : BlockKind::Text
                                                      : k,
                                 l});
            else
                kinds.push_back(kinds.back());
            kind = kinds.back().first;
            level = kinds.back().second;
            current.kind = kind;
            current.level = level;
            if (tag == GUMBO_TAG_PRE)
                ++preDepth;
        } else if (tag == GUMBO_TAG_A) {
            frame.link = true;
            ++linkDepth;
        }
        frames.push_back(frame);
    };
    auto leave = [&](const Frame &frame) {
        if (frame.element >= 0) {
            flush();
            page.elements[size_t(frame.element)].last = int(page.elements.size()) - 1;
            open.pop_back();
            kinds.pop_back();
            kind = kinds.back().first;
            level = kinds.back().second;
            current.kind = kind;
            current.level = level;
            if (frame.node->v.element.tag == GUMBO_TAG_PRE)
                --preDepth;
        }
        if (frame.link)
            --linkDepth;
    };

    if (root->type != GUMBO_NODE_ELEMENT)
        return page;
    enter(root);
    int sinceCheck = 0;
    while (!frames.empty()) {
        Frame &top = frames.back();
        const GumboVector &children = top.node->v.element.children;
        if (top.next >= children.length) {
            const Frame done = top;
            frames.pop_back();
            leave(done);
            continue;
        }
        const GumboNode *child = static_cast<const GumboNode *>(children.data[top.next++]);
        if (stop && sinceCheck-- == 0) {
            sinceCheck = kStopCheckInterval;
            if (stop->load()) {
                page.stopped = true;
                break;
            }
        }
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA) {
            const QString text = QString::fromUtf8(child->v.text.text);
            current.text += text;
            if (child->type != GUMBO_NODE_WHITESPACE)
                lineBroken = false;
            if (linkDepth > 0)
                current.linkChars += text.simplified().size();
            continue;
        }
        if (child->type != GUMBO_NODE_ELEMENT)
            continue;
        const GumboTag tag = child->v.element.tag;
        if (isLeftOut(tag) || isHidden(child))
            continue;
        // One line break goes on with the block; two end it, as a paragraph would.
        if (tag == GUMBO_TAG_BR) {
            if (preDepth == 0 && lineBroken)
                flush();
            else
                current.text += QLatin1Char('\n');
            lineBroken = preDepth == 0;
            continue;
        }
        if (tag == GUMBO_TAG_IMG) {
            QString src = attribute(child, "src");
            if (src.isEmpty() || src.startsWith(QLatin1String("data:")))
                src = attribute(child, "data-src");
            page.references.push_back({src, attribute(child, "alt").simplified(), open.empty() ? 0 : open.back(), true});
            continue;
        }
        if (tag == GUMBO_TAG_A) {
            const QString href = attribute(child, "href");
            if (!href.isEmpty())
                page.references.push_back({href, textOf(child), open.empty() ? 0 : open.back(), false});
        }
        enter(child);
    }
    flush();
    for (size_t i = page.elements.size(); i > 0; --i) {
        Element &e = page.elements[i - 1];
        if (e.last < int(i - 1))
            e.last = int(i - 1);
    }
    return page;
}

int commas(const QString &text)
{
    int n = 0;
    for (const QChar c : text)
        if (c == QLatin1Char(',') || c == QChar(0x3001) || c == QChar(0xff0c) || c == QChar(0x060c))
            ++n;
    return n;
}

// The ids of the elements whose blocks make the article: the best scored element and those of
// its siblings that score well enough or read as paragraphs.
std::vector<std::pair<int, int>> articleRegions(PageText &page)
{
    std::vector<Element> &elements = page.elements;
    // Totals of text and link text, summed up the tree (children come after their parent).
    for (const Block &b : page.blocks) {
        elements[size_t(b.element)].textChars += b.text.size();
        elements[size_t(b.element)].linkChars += b.linkChars;
    }
    for (size_t i = elements.size(); i > 1; --i) {
        const Element &e = elements[i - 1];
        if (e.parent >= 0) {
            elements[size_t(e.parent)].textChars += e.textChars;
            elements[size_t(e.parent)].linkChars += e.linkChars;
        }
    }
    auto initialScore = [](const Element &e) {
        double s = e.weight;
        switch (e.node->v.element.tag) {
        case GUMBO_TAG_DIV: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_MAIN: case GUMBO_TAG_SECTION: s += 5; break;
        case GUMBO_TAG_PRE: case GUMBO_TAG_TD: case GUMBO_TAG_BLOCKQUOTE: s += 3; break;
        case GUMBO_TAG_ADDRESS: case GUMBO_TAG_OL: case GUMBO_TAG_UL: case GUMBO_TAG_DL: case GUMBO_TAG_DD:
        case GUMBO_TAG_DT: case GUMBO_TAG_LI: case GUMBO_TAG_FORM: s -= 3; break;
        case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
        case GUMBO_TAG_H6: case GUMBO_TAG_TH: case GUMBO_TAG_HEADER: case GUMBO_TAG_FOOTER: s -= 5; break;
        default: break;
        }
        return s;
    };
    for (const Block &b : page.blocks) {
        const int length = b.text.size();
        if (length < 25 || b.kind == BlockKind::Heading)
            continue;
        double score = 1 + commas(b.text) + std::min(length / 100, 3);
        score *= 1.0 - std::min(1.0, double(b.linkChars) / length);
        // The block element holding the text is often a <p> or a list item: the score goes to it
        // and to its ancestors, less for each level.
        int id = b.element;
        for (int depth = 0; id >= 0 && depth < 5; ++depth, id = elements[size_t(id)].parent) {
            Element &e = elements[size_t(id)];
            if (!e.scored) {
                e.scored = true;
                e.score = initialScore(e);
            }
            e.score += depth == 0 ? score : depth == 1 ? score / 2 : score / (depth * 3);
        }
    }
    int best = -1;
    double bestScore = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
        Element &e = elements[i];
        if (!e.scored)
            continue;
        const double density = e.textChars ? double(e.linkChars) / e.textChars : 0;
        e.score *= 1.0 - density;
        if (best < 0 || e.score > bestScore) {
            best = int(i);
            bestScore = e.score;
        }
    }
    if (best < 0)
        return page.blocks.empty() ? std::vector<std::pair<int, int>>() : std::vector<std::pair<int, int>>{{0, elements[0].last}};
    // A paragraph that wins alone stands for its block.
    while (elements[size_t(best)].parent >= 0) {
        const GumboTag tag = elements[size_t(best)].node->v.element.tag;
        if (tag != GUMBO_TAG_P && tag != GUMBO_TAG_LI && tag != GUMBO_TAG_DD)
            break;
        best = elements[size_t(best)].parent;
    }
    // An element that is its parent's only content stands for the parent.
    while (elements[size_t(best)].parent > 0) {
        const Element &parent = elements[size_t(elements[size_t(best)].parent)];
        if (parent.textChars != elements[size_t(best)].textChars)
            break;
        best = elements[size_t(best)].parent;
    }

    std::vector<std::pair<int, int>> regions;
    const Element &top = elements[size_t(best)];
    const double threshold = std::max(kSiblingScoreFloor, top.score * 0.2);
    if (top.parent < 0)
        return {{best, top.last}};
    const Element &parent = elements[size_t(top.parent)];
    const QString topClass = attribute(top.node, "class");
    for (int id = top.parent + 1; id <= parent.last; id = elements[size_t(id)].last + 1) {
        const Element &sibling = elements[size_t(id)];
        if (id == best) {
            regions.push_back({id, sibling.last});
            continue;
        }
        double bonus = 0;
        if (!topClass.isEmpty() && attribute(sibling.node, "class") == topClass)
            bonus = top.score * 0.2;
        bool keep = sibling.scored && sibling.score + bonus >= threshold;
        if (!keep && sibling.node->v.element.tag == GUMBO_TAG_P && sibling.textChars > 0) {
            const double density = double(sibling.linkChars) / sibling.textChars;
            keep = (sibling.textChars > 80 && density < 0.25) || (density == 0 && sibling.textChars > 0);
        }
        if (keep && sibling.weight >= 0)
            regions.push_back({id, sibling.last});
    }
    return regions;
}

// Whether a block element inside the article is furniture rather than text: marked so and
// link-heavy or short, or a list of links.
bool isFurniture(const Element &e)
{
    const double density = e.textChars ? double(e.linkChars) / e.textChars : 0;
    const GumboTag tag = e.node->v.element.tag;
    const bool list = tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL || tag == GUMBO_TAG_DL;
    if (e.weight < 0 && (density > 0.2 || e.textChars < 500 || list))
        return true;
    if ((tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL || tag == GUMBO_TAG_DIV || tag == GUMBO_TAG_SECTION
         || tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_FOOTER || tag == GUMBO_TAG_HEADER)
        && density > 0.5)
        return true;
    if (tag == GUMBO_TAG_FOOTER || tag == GUMBO_TAG_HEADER)
        return e.textChars < 300 || density > 0.3;
    return false;
}

QString markdownOf(const Block &b)
{
    switch (b.kind) {
    case BlockKind::Heading: return QString(std::max(2, b.level), QLatin1Char('#')) + QLatin1Char(' ') + b.text;
    case BlockKind::ListItem: return QStringLiteral("- ") + b.text;
    case BlockKind::Quote: return QStringLiteral("> ") + b.text;
    default: return b.text;
    }
}

} // namespace

Article extractArticle(const QByteArray &html, const QByteArray &contentType, const QString &pageUrl,
                       const std::atomic<bool> *stop)
{
    Article article;
    const QByteArray utf8 = limitNesting(decode(html, contentType).toUtf8());
    GumboOptions options = kGumboDefaultOptions;
    // Parse errors are never read; recording each copies the open elements.
    options.max_errors = 0;
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    const GumboNode *root = output->root;

    // What the page says of itself: its address base, title and language.
    QUrl base(pageUrl);
    QString ogTitle;
    QString titleText;
    QString siteName;
    QString locale;
    QString contentLanguage;
    QStringList headlines;
    walk(root, [&](const GumboNode *n) {
        switch (n->v.element.tag) {
        case GUMBO_TAG_BASE: {
            const QString href = attribute(n, "href");
            if (!href.isEmpty() && base == QUrl(pageUrl))
                base = base.resolved(QUrl(href));
            break;
        }
        case GUMBO_TAG_META: {
            const QString property = attribute(n, "property").toLower();
            const QString content = attribute(n, "content").simplified();
            if (property == QLatin1String("og:title") && ogTitle.isEmpty())
                ogTitle = content;
            else if (property == QLatin1String("og:site_name"))
                siteName = content;
            else if (property == QLatin1String("og:locale"))
                locale = content;
            else if (attribute(n, "http-equiv").toLower() == QLatin1String("content-language"))
                contentLanguage = content;
            break;
        }
        case GUMBO_TAG_TITLE:
            if (titleText.isEmpty())
                titleText = textOf(n);
            break;
        case GUMBO_TAG_H1:
            if (headlines.size() < 20)
                headlines.append(textOf(n));
            break;
        default:
            break;
        }
        return true;
    }, stop);
    article.title = headline(ogTitle, titleText, siteName, headlines);

    if (root->type == GUMBO_NODE_ELEMENT) {
        for (const QString &declared : {attribute(root, "lang"), locale, contentLanguage}) {
            const QString lang = declared.trimmed().toLower().left(2);
            if (lang.size() == 2 && lang.at(0).isLetter() && lang.at(1).isLetter()
                && (declared.size() == 2 || !declared.at(2).isLetter())) {
                article.language = lang;
                break;
            }
        }
    }

    PageText page = readPageText(root, stop);
    const std::vector<std::pair<int, int>> regions = page.stopped ? std::vector<std::pair<int, int>>()
                                                                   : articleRegions(page);
    std::vector<char> dropped(page.elements.size(), 1);
    for (const auto &region : regions) {
        dropped[size_t(region.first)] = 0;
        for (int id = region.first + 1; id <= region.second; ++id) {
            const Element &e = page.elements[size_t(id)];
            dropped[size_t(id)] = isFurniture(e) || dropped[size_t(e.parent)];
        }
    }
    const QString plainTitle = article.title.simplified().toLower();
    for (size_t i = 0; i < page.blocks.size(); ++i) {
        const Block &b = page.blocks[i];
        if (dropped[size_t(b.element)])
            continue;
        if (b.kind == BlockKind::Heading && b.text.simplified().toLower() == plainTitle)
            continue;
        article.paragraphs.append(markdownOf(b));
    }

    QSet<QString> seenLinks;
    QSet<QString> seenImages;
    int droppedLinks = 0;
    int droppedImages = 0;
    for (const Found &found : page.references) {
        if (dropped[size_t(found.element)])
            continue;
        const QString url = absolute(base, found.url);
        if (url.isEmpty() || (!found.image && found.text.isEmpty()))
            continue;
        QSet<QString> &seen = found.image ? seenImages : seenLinks;
        QList<ArticleLink> &list = found.image ? article.images : article.links;
        if (seen.contains(url))
            continue;
        if (list.size() < (found.image ? kMaxImages : kMaxLinks) && url.size() <= kMaxUrlLength) {
            seen.insert(url);
            list.append({found.text.left(kMaxLinkTextLength), url});
        } else {
            ++(found.image ? droppedImages : droppedLinks);
        }
    }
    if (droppedLinks > 0 || droppedImages > 0)
        qInfo().noquote() << "[extract] Left out" << droppedLinks << "links and" << droppedImages
                          << QStringLiteral("images (at most %1 of each are kept, with addresses of at most %2 characters)")
                                 .arg(kMaxLinks).arg(kMaxUrlLength);
    // The text's own language wins over a missing or contradicting declaration.
    if (!page.stopped) {
        QString sample;
        for (const QString &paragraph : qAsConst(article.paragraphs)) {
            if (sample.size() >= kLanguageSampleMax)
                break;
            sample += paragraph + QLatin1Char('\n');
        }
        const QString detected = detectedLanguage(sample);
        if (!detected.isEmpty())
            article.language = detected;
    }
    gumbo_destroy_output(&options, output);
    return article;
}
