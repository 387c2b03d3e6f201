#include "markdownreference.h"

#include <QRegularExpression>

namespace {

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

} // namespace

QString referenceParseMarkdown(const QString &content)
{
    static const QRegularExpression image(QStringLiteral("!\\[([^\\]]*)\\]\\([^\\)]+\\)"));
    static const QRegularExpression link(QStringLiteral("(?<!!)\\[([^\\]]+)\\]\\(([^\\)]+)\\)"));
    return replaceSequentially(replaceSequentially(content, image, true), link, false);
}
