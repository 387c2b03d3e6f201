#include "markdownreference.h"

#include <QRegularExpression>

namespace {

const QRegularExpression &imagePattern()
{
    static const QRegularExpression pattern(QStringLiteral("!\\[([^\\]]*)\\]\\(([^\\)]+)\\)"));
    return pattern;
}

const QRegularExpression &linkPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(?<!!)\\[([^\\]]+)\\]\\(([^\\)]+)\\)"));
    return pattern;
}

QString replaceSequentially(const QString &content, const QRegularExpression &pattern, bool image)
{
    QString working = content;
    QRegularExpressionMatchIterator it = pattern.globalMatch(content);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString replacement = match.captured(1);
        if (image && replacement.isEmpty())
            replacement = QStringLiteral("Image");
        working.replace(match.captured(0), replacement);
    }
    return working;
}

QStringList findAll(const QString &content, const QRegularExpression &pattern)
{
    QStringList found;
    QRegularExpressionMatchIterator it = pattern.globalMatch(content);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        found.append(match.captured(1) + QLatin1Char('|') + match.captured(2));
    }
    return found;
}

} // namespace

QString referenceParseMarkdown(const QString &content)
{
    return replaceSequentially(replaceSequentially(content, imagePattern(), true), linkPattern(), false);
}

QStringList referenceFindLinks(const QString &content)
{
    return findAll(content, linkPattern());
}

QStringList referenceFindImages(const QString &content)
{
    return findAll(content, imagePattern());
}
