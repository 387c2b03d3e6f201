#ifndef MARKDOWNREFERENCE_H
#define MARKDOWNREFERENCE_H

#include <QString>
#include <QStringList>

// The reading-text rule of the Markdown helper taken literally, as the oracle that tests and
// benchmarks compare the real parser with: every image match of the original text, in
// order, replaces every occurrence of its whole text in a working copy by its alternative
// text ("Image" when empty); then the same for links with their link text.
QString referenceParseMarkdown(const QString &content);

// The links and images that the helper's patterns match with a regular expression engine,
// each as "text|url", in text order.
QStringList referenceFindLinks(const QString &content);
QStringList referenceFindImages(const QString &content);

#endif // MARKDOWNREFERENCE_H
