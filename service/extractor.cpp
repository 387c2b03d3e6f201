#include "extractor.h"

#include <QHash>
#include <QSet>
#include <QTextCodec>
#include <QUrl>

#include <gumbo.h>

#include <functional>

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

// Walks the elements below (and including) a node in document order, leaving out skipped
// subtrees; the visitor returns false to stop the walk.
bool walk(const GumboNode *node, const std::function<bool(const GumboNode *)> &visit)
{
    if (node->type != GUMBO_NODE_ELEMENT)
        return true;
    if (isSkipped(node->v.element.tag))
        return true;
    if (!visit(node))
        return false;
    const GumboVector &children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        if (!walk(static_cast<const GumboNode *>(children.data[i]), visit))
            return false;
    return true;
}

void appendText(const GumboNode *node, QString *out)
{
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
        out->append(QString::fromUtf8(node->v.text.text));
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT || isSkipped(node->v.element.tag))
        return;
    if (node->v.element.tag == GUMBO_TAG_BR)
        out->append(QLatin1Char(' '));
    const GumboVector &children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        appendText(static_cast<const GumboNode *>(children.data[i]), out);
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

} // namespace

Article extractArticle(const QByteArray &html, const QByteArray &contentType, const QString &pageUrl,
                       const std::atomic<bool> *stop)
{
    Q_UNUSED(stop)
    Article article;
    const QByteArray utf8 = decode(html, contentType).toUtf8();
    GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    const GumboNode *root = output->root;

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
    });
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
    });

    if (best && score.value(best) > 0) {
        QSet<QString> seenLinks;
        QSet<QString> seenImages;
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
                    seenLinks.insert(url);
                    article.links.append({text, url});
                }
                break;
            }
            case GUMBO_TAG_IMG: {
                const QString url = absolute(base, attribute(n, "src"));
                if (!url.isEmpty() && !seenImages.contains(url)) {
                    seenImages.insert(url);
                    article.images.append({attribute(n, "alt").simplified(), url});
                }
                break;
            }
            default:
                break;
            }
            return true;
        });
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return article;
}
