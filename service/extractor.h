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
    QString language;       // two letters, or empty
    QStringList paragraphs; // the main text, one entry per block; headings ("## "), list items ("- ")
                            // and quotations ("> ") in their Markdown forms
    QList<ArticleLink> links;
    QList<ArticleLink> images; // text: the alternative text
};

// Reads an HTML page with gumbo's HTML5 parser: the headline (the h1 that og:title or <title>
// names, else either without the site's name, else the first h1); the main text: every run of
// text is scored into the block elements above it, the best element and its siblings that score
// well are kept, link-heavy parts and parts whose class or id marks them as furniture left out;
// the links and images of the main text, made absolute against the page's address; and the
// page's language (<html lang>, og:locale, content-language).
// When stop is given and becomes true, the work ends early and what was found so far is returned.
Article extractArticle(const QByteArray &html, const QByteArray &contentType, const QString &pageUrl,
                       const std::atomic<bool> *stop = nullptr);

#endif
