#include "markdownparser.h"

#include <QRegularExpression>
#include <QVariantMap>

#include <vector>

namespace {

// The patterns work on UTF-16 without Unicode properties, so "\s" is ASCII whitespace only.
const QRegularExpression &linkPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(?<!!)\\[([^\\]]+)\\]\\(([^\\)]+)\\)"));
    return pattern;
}

const QRegularExpression &imagePattern()
{
    static const QRegularExpression pattern(QStringLiteral("!\\[([^\\]]*)\\]\\(([^\\)]+)\\)"));
    return pattern;
}

const QRegularExpression &imageReplacementPattern()
{
    static const QRegularExpression pattern(QStringLiteral("!\\[([^\\]]*)\\]\\([^\\)]+\\)"));
    return pattern;
}

const QRegularExpression &titlePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^#{1,6}\\s+(.+)$"),
                                            QRegularExpression::MultilineOption);
    return pattern;
}

const QRegularExpression &whitespaceRunPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+"));
    return pattern;
}

QString imageAltText(const QString &altText)
{
    return altText.isEmpty() ? QStringLiteral("Image") : altText;
}

struct Replacement
{
    int start;
    int length;
    QString text;
};

// Each match's whole text is replaced, everywhere it occurs, in a working copy, one match
// after the other; the matches themselves are always those of the original text. Replacing
// all occurrences can reach text that is not a match (after a "!", inside a longer bracket)
// and can meet occurrences that earlier replacements created, so in general this costs one
// scan of the text per match.
//
// When every occurrence of the pattern's opening (`opener`) in the original text starts a
// match, and the result holds no opening that the replacements created, every occurrence of
// a match text in every intermediate copy is itself one of the original matches: an opening
// fixes the closing bracket and parenthesis that follow it. The sequential replacement then
// equals one left-to-right pass that replaces each match where it stands, which is what
// this computes first.
QString replaceEveryMatch(const QString &content, const QRegularExpression &pattern, const QString &opener,
                          QString (*replacementFor)(const QRegularExpressionMatch &))
{
    std::vector<Replacement> replacements;
    QRegularExpressionMatchIterator it = pattern.globalMatch(content);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        replacements.push_back(Replacement{match.capturedStart(0), match.capturedLength(0), replacementFor(match)});
    }
    if (replacements.empty())
        return content;

    if (content.count(opener) == static_cast<int>(replacements.size())) {
        QString result;
        result.reserve(content.size());
        int from = 0;
        for (const Replacement &replacement : replacements) {
            result.append(content.midRef(from, replacement.start - from));
            result.append(replacement.text);
            from = replacement.start + replacement.length;
        }
        result.append(content.midRef(from));
        if (!result.contains(opener))
            return result;
    }

    QString working = content;
    for (const Replacement &replacement : replacements)
        working.replace(content.mid(replacement.start, replacement.length), replacement.text, Qt::CaseSensitive);
    return working;
}

QString imageReplacement(const QRegularExpressionMatch &match)
{
    return imageAltText(match.captured(1));
}

QString linkReplacement(const QRegularExpressionMatch &match)
{
    return match.captured(1);
}

QList<MarkdownParser::LinkInfo> findAll(const QRegularExpression &pattern, const QString &content)
{
    QList<MarkdownParser::LinkInfo> found;
    QRegularExpressionMatchIterator it = pattern.globalMatch(content);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        found.append(MarkdownParser::LinkInfo{match.captured(1), match.captured(2), match.capturedStart(0)});
    }
    return found;
}

QVariantMap linkMap(const QString &altText, const QString &url)
{
    QVariantMap map;
    map.insert(QStringLiteral("altText"), altText);
    map.insert(QStringLiteral("url"), url);
    return map;
}

} // namespace

MarkdownParser::MarkdownParser(QObject *parent)
    : QObject(parent)
{
}

QString MarkdownParser::parseMarkdown(const QString &content) const
{
    // Images first: their markup holds a bracketed text that would otherwise read as a link.
    return processMarkdownLinks(processMarkdownImages(content));
}

QString MarkdownParser::processMarkdownImages(const QString &content) const
{
    return replaceEveryMatch(content, imageReplacementPattern(), QStringLiteral("!["), imageReplacement);
}

QString MarkdownParser::processMarkdownLinks(const QString &content) const
{
    return replaceEveryMatch(content, linkPattern(), QStringLiteral("["), linkReplacement);
}

QList<MarkdownParser::LinkInfo> MarkdownParser::findMarkdownLinks(const QString &content) const
{
    return findAll(linkPattern(), content);
}

QList<MarkdownParser::LinkInfo> MarkdownParser::findMarkdownImages(const QString &content) const
{
    return findAll(imagePattern(), content);
}

QVariantList MarkdownParser::extractLinks(const QString &content) const
{
    QVariantList links;
    const QList<LinkInfo> found = findMarkdownLinks(content);
    for (const LinkInfo &link : found)
        links.append(linkMap(link.altText, link.url));
    return links;
}

QVariantList MarkdownParser::extractImages(const QString &content) const
{
    QVariantList images;
    const QList<LinkInfo> found = findMarkdownImages(content);
    for (const LinkInfo &image : found)
        images.append(linkMap(imageAltText(image.altText), image.url));
    return images;
}

QString MarkdownParser::extractTitle(const QString &content, const QString &defaultTitle) const
{
    const QRegularExpressionMatch match = titlePattern().match(content);
    if (!match.hasMatch())
        return defaultTitle;
    return match.captured(1).trimmed();
}

QString MarkdownParser::cleanText(const QString &text) const
{
    QString cleaned;
    cleaned.reserve(text.size());
    for (const QChar c : text)
        cleaned.append(keepsCharacter(c) ? c : QChar(QLatin1Char(' ')));
    cleaned.replace(whitespaceRunPattern(), QStringLiteral(" "));
    return cleaned.trimmed();
}
