#include "extractor.h"

#include <QDebug>
#include <QHash>
#include <QSet>
#include <QTextCodec>
#include <QUrl>

#include <gumbo.h>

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
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FORM:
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

const GumboNode *firstElement(const GumboNode *root, GumboTag tag)
{
    const GumboNode *found = nullptr;
    walk(root, [&](const GumboNode *n) {
        if (n->v.element.tag == tag) {
            found = n;
            return false;
        }
        return true;
    });
    return found;
}

// Decodes the page to text: the charset of the Content-Type header, else the page's own
// <meta> declaration, else UTF-8.
QString decode(const QByteArray &html, const QByteArray &contentType)
{
    QTextCodec *fallback = QTextCodec::codecForName("UTF-8");
    const int charsetAt = contentType.toLower().indexOf("charset=");
    if (charsetAt >= 0) {
        QByteArray name = contentType.mid(charsetAt + 8).split(';').first().trimmed();
        name.replace('"', "");
        if (QTextCodec *codec = QTextCodec::codecForName(name))
            fallback = codec;
        return fallback->toUnicode(html);
    }
    return QTextCodec::codecForHtml(html, fallback)->toUnicode(html);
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
    const auto stopped = [stop] { return stop && stop->load(); };

    QUrl base(pageUrl);
    if (const GumboNode *baseElement = firstElement(root, GUMBO_TAG_BASE)) {
        const QString href = attribute(baseElement, "href");
        if (!href.isEmpty())
            base = base.resolved(QUrl(href));
    }

    if (root->type == GUMBO_NODE_ELEMENT) {
        const QString lang = attribute(root, "lang").trimmed().toLower().left(2);
        if (lang.size() == 2 && lang.at(0).isLetter() && lang.at(1).isLetter())
            article.language = lang;
    }

    // Title: og:title, then <title>, then the first h1. The head is never skipped.
    walk(root, [&](const GumboNode *n) {
        if (n->v.element.tag == GUMBO_TAG_META && attribute(n, "property") == QLatin1String("og:title")) {
            article.title = attribute(n, "content").simplified();
            return article.title.isEmpty();
        }
        return true;
    }, stop);
    if (article.title.isEmpty())
        if (const GumboNode *title = firstElement(root, GUMBO_TAG_TITLE))
            article.title = textOf(title);
    if (article.title.isEmpty())
        if (const GumboNode *h1 = firstElement(root, GUMBO_TAG_H1))
            article.title = textOf(h1);

    // The main block: the element whose own paragraphs hold the most text.
    QHash<const GumboNode *, int> score;
    const GumboNode *best = nullptr;
    walk(root, [&](const GumboNode *n) {
        if (n->v.element.tag == GUMBO_TAG_P && n->parent) {
            int &s = score[n->parent];
            s += textOf(n).size();
            if (!best || s > score.value(best))
                best = n->parent;
        }
        return true;
    }, stop);

    if (best && score.value(best) > 0 && !stopped()) {
        QSet<QString> seenLinks;
        QSet<QString> seenImages;
        int droppedLinks = 0;
        int droppedImages = 0;
        walk(best, [&](const GumboNode *n) {
            switch (n->v.element.tag) {
            case GUMBO_TAG_P: {
                const QString text = textOf(n);
                if (!text.isEmpty())
                    article.paragraphs.append(text);
                break;
            }
            case GUMBO_TAG_A: {
                const QString url = absolute(base, attribute(n, "href"));
                const QString text = textOf(n);
                if (!url.isEmpty() && !text.isEmpty() && !seenLinks.contains(url)) {
                    if (article.links.size() < kMaxLinks && url.size() <= kMaxUrlLength) {
                        seenLinks.insert(url);
                        article.links.append({text.left(kMaxLinkTextLength), url});
                    } else {
                        ++droppedLinks;
                    }
                }
                break;
            }
            case GUMBO_TAG_IMG: {
                const QString url = absolute(base, attribute(n, "src"));
                if (!url.isEmpty() && !seenImages.contains(url)) {
                    if (article.images.size() < kMaxImages && url.size() <= kMaxUrlLength) {
                        seenImages.insert(url);
                        article.images.append({attribute(n, "alt").simplified().left(kMaxLinkTextLength), url});
                    } else {
                        ++droppedImages;
                    }
                }
                break;
            }
            default:
                break;
            }
            return true;
        }, stop);
        if (droppedLinks > 0 || droppedImages > 0)
            qInfo().noquote() << "[extract] Left out" << droppedLinks << "links and" << droppedImages
                              << QStringLiteral("images (at most %1 of each are kept, with addresses of at most %2 characters)")
                                     .arg(kMaxLinks).arg(kMaxUrlLength);
    }
    gumbo_destroy_output(&options, output);
    return article;
}
