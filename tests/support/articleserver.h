#ifndef ARTICLESERVER_H
#define ARTICLESERVER_H

#include "fakeservice.h"

#include <QString>

// A loopback web server for the service's page fetcher: the pages of tests/data/articles by
// name, numbered generated articles under /n/<number>.html, and a few failures (an image,
// a missing page, an endless redirect). Listens on a free port.
class ArticleServer : public FakeService
{
    Q_OBJECT
public:
    explicit ArticleServer(QObject *parent = nullptr);
    bool start();
    QString url(const QString &path) const;

    static QByteArray generatedArticle(int number);
};

#endif // ARTICLESERVER_H
