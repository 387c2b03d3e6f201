#ifndef MARKDOWNREFERENCE_H
#define MARKDOWNREFERENCE_H

#include <QString>

// The reading-text rule of the Markdown helper taken literally, as the oracle that tests and
// benchmarks compare the real parser with: every image match of the original text, in
// order, replaces every occurrence of its whole text in a working copy by its alternative
// text ("Image" when empty); then the same for links with their link text.
QString referenceParseMarkdown(const QString &content);

#endif // MARKDOWNREFERENCE_H
