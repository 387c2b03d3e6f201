#ifndef SORVANE_SERVICE_SUMMARIZER_H
#define SORVANE_SERVICE_SUMMARIZER_H

#include "extractor.h"

#include <QString>
#include <QStringList>

struct ExtractiveSummary
{
    QString title;
    QString body;     // the chosen sentences in their original order, paragraphs split by a blank line
    QString appendix; // the Markdown of the links and images
    QString markdown; // title heading, body, appendix
    QStringList tags;
    QStringList links;
    QStringList images;
};

// An extractive summary: the article's sentences scored by their place, the title's words they
// hold and TF-IDF over the article's own sentences, the best kept in their original order (the
// first sentence always, boilerplate and very short sentences never); about a fifth of the
// sentences, at least 3 and at most 10. Tags are the top keywords.
// When stop is given and becomes true, the work ends early.
ExtractiveSummary summarizeArticle(const Article &article, const std::atomic<bool> *stop = nullptr);

// The Markdown of a summary from its parts (also used for translations).
QString summaryMarkdown(const QString &title, const QString &body, const QString &appendix);

// The sentences of a text: Qt's boundary finder's pieces, joined again where a piece ends in an
// abbreviation or an initial, the next goes on in lower case, or a quotation is still open.
QStringList splitSentences(const QString &text);

#endif
