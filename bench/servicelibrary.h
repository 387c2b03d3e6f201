#ifndef SERVICELIBRARY_H
#define SERVICELIBRARY_H

// What the service benchmarks share: summary i of a user's library on the service, about
// 1 KB of text with a link, an image and tags, as the summarizer would store it.

#include "store.h"
#include "summarizer.h"

#include <QJsonArray>

inline SummaryRecord librarySummary(qint64 user, int i)
{
    SummaryRecord s;
    s.id = QStringLiteral("bench-%1").arg(i, 6, 10, QLatin1Char('0'));
    s.userId = user;
    s.source = QStringLiteral("https://news.example.com/section/%1/story-%2").arg(i % 17).arg(i);
    s.title = QStringLiteral("An interesting article about topic number %1").arg(i);
    while (s.body.size() < 1000)
        s.body += QStringLiteral("The article explains point %1 in some detail, with figures and quotes. ").arg(s.body.size());
    s.appendix = QStringLiteral("\n## Links\n\n- [more](https://example.org/ref/%1)\n").arg(i);
    s.markdown = summaryMarkdown(s.title, s.body, s.appendix);
    s.images = QJsonArray{QStringLiteral("https://cdn.example.com/img/%1-a.jpg").arg(i)};
    s.links = QJsonArray{QStringLiteral("https://example.org/ref/%1").arg(i)};
    s.tags = QJsonArray{QStringLiteral("harbour"), QStringLiteral("ferry"), QStringLiteral("storm")};
    s.language = QStringLiteral("en");
    s.createdAt = QStringLiteral("2026-03-01T09:15:00Z");
    return s;
}

#endif // SERVICELIBRARY_H
