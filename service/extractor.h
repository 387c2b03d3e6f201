#ifndef SORVANE_SERVICE_EXTRACTOR_H
#define SORVANE_SERVICE_EXTRACTOR_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

struct ArticleLink
{
    QString text;
    QString url;
};

struct Article
{
    QString title;
    QString language;       // two letters from <html lang>, or empty
    QStringList paragraphs; // the main text, one entry per paragraph
    QList<ArticleLink> links;
    QList<ArticleLink> images; // text: the alternative text
};

// Reads an HTML page with gumbo's HTML5 parser: the title (og:title, then <title>, then the
// first h1), the block with the most paragraph text as the main text (script, style, nav,
// header, footer and aside left out), its links and images made absolute against the page's
// address, and the page's language.
// When stop is given and becomes true, the work ends early and what was found so far is returned.
Article extractArticle(const QByteArray &html, const QByteArray &contentType, const QString &pageUrl,
                       const std::atomic<bool> *stop = nullptr);

#endif
