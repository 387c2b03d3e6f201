#include "articleserver.h"

#include <QFile>
#include <QRegularExpression>

ArticleServer::ArticleServer(QObject *parent)
    : FakeService(parent)
{
    setHandler([this](const FakeRequest &request) {
        FakeResponse response;
        const QString path = request.path;
        auto html = [&response](const QByteArray &body) {
            response.body = body;
            response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
        };
        static const QRegularExpression numbered(QStringLiteral("^/n/(\\d+)\\.html$"));
        static const QRegularExpression redirect(QStringLiteral("^/redirect/(\\d+)$"));
        const QRegularExpressionMatch number = numbered.match(path);
        const QRegularExpressionMatch hop = redirect.match(path);
        if (number.hasMatch()) {
            html(generatedArticle(number.captured(1).toInt()));
        } else if (hop.hasMatch()) {
            response.status = 302;
            response.headers.append(qMakePair(QByteArray("Location"),
                                              url(QStringLiteral("/redirect/%1").arg(hop.captured(1).toInt() + 1)).toUtf8()));
        } else if (path == QLatin1String("/picture.png")) {
            response.body = QByteArray("\x89PNG\r\n\x1a\n", 8);
            response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
        } else {
            QFile file(QStringLiteral(SORVANE_TEST_DATA_DIR "/articles") + path);
            if (!path.contains(QLatin1String("..")) && file.open(QIODevice::ReadOnly)) {
                html(file.readAll());
            } else {
                response.status = 404;
                html("<html><body><p>Nothing here.</p></body></html>");
            }
        }
        return response;
    });
}

bool ArticleServer::start()
{
    setMaxPendingConnections(64);
    return listen(QHostAddress::LocalHost, 0);
}

QString ArticleServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

QByteArray ArticleServer::generatedArticle(int number)
{
    QByteArray body = "<html lang=\"en\"><head><title>Report number " + QByteArray::number(number)
        + "</title></head><body><div>";
    for (int p = 0; p < 4; ++p) {
        body += "<p>Report " + QByteArray::number(number) + " looks at harbour traffic in week " + QByteArray::number(p + 1)
            + ". Ferries carried more passengers than the year before. The pier needs repairs after the winter storms. "
              "Fishing boats stayed in port on " + QByteArray::number(p + 2) + " days.</p>";
    }
    return body + "</div></body></html>";
}
