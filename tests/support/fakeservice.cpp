#include "fakeservice.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

QString FakeRequest::queryItem(const QString &key) const
{
    return QUrlQuery(query).queryItemValue(key, QUrl::FullyDecoded);
}

FakeResponse FakeResponse::json(int status, const QByteArray &body)
{
    FakeResponse response;
    response.status = status;
    response.body = body;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return response;
}

FakeResponse FakeResponse::silent()
{
    FakeResponse response;
    response.mode = Silent;
    return response;
}

FakeService::FakeService(QObject *parent)
    : QTcpServer(parent)
{
}

FakeService::~FakeService()
{
    reset();
}

bool FakeService::listenOn(const QString &baseUrl)
{
    const QUrl url(baseUrl);
    QHostAddress address;
    if (url.host() == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else
        address = QHostAddress(url.host());
    const quint16 port = static_cast<quint16>(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    setMaxPendingConnections(64);
    return listen(address, port);
}

void FakeService::setTls(const QSslCertificate &certificate, const QSslKey &key)
{
    m_certificate = certificate;
    m_key = key;
}

void FakeService::clearTls()
{
    m_certificate = QSslCertificate();
    m_key = QSslKey();
}

void FakeService::reset()
{
    for (const QPointer<QTcpSocket> &socket : qAsConst(m_sockets)) {
        if (socket) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }
    m_sockets.clear();
    m_buffers.clear();
    m_queue.clear();
    m_handler = nullptr;
    m_open = 0;
}

void FakeService::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket *socket = nullptr;
    if (!m_certificate.isNull()) {
        QSslSocket *ssl = new QSslSocket(this);
        if (!ssl->setSocketDescriptor(socketDescriptor)) {
            delete ssl;
            return;
        }
        ssl->setLocalCertificate(m_certificate);
        ssl->setPrivateKey(m_key);
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        connect(ssl, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), ssl,
                [ssl](const QList<QSslError> &) { ssl->ignoreSslErrors(); });
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(socketDescriptor)) {
            delete socket;
            return;
        }
    }
    m_sockets.append(socket);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { readFrom(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
        m_buffers.remove(socket);
        socket->deleteLater();
    });
}

void FakeService::readFrom(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer.append(socket->readAll());
    for (;;) {
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        FakeRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        const int length = request.headers.value("content-length").toInt();
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);

        const int question = request.target.indexOf('?');
        request.rawPath = question < 0 ? request.target : request.target.left(question);
        request.query = question < 0 ? QString() : QString::fromUtf8(request.target.mid(question + 1));
        request.path = QUrl::fromPercentEncoding(request.rawPath);

        m_requests.append(request);
        emit requestReceived(request);

        const FakeResponse response = next(request);
        if (response.mode == FakeResponse::Silent) {
            ++m_open;
            continue;
        }
        if (response.delayMs > 0) {
            ++m_open;
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(response.delayMs, this, [this, guard, response]() {
                --m_open;
                if (guard)
                    respond(guard, response);
            });
        } else {
            respond(socket, response);
            // Closing at once drops the socket's buffer: nothing more to read from it.
            if (!m_buffers.contains(socket))
                return;
        }
    }
}

FakeResponse FakeService::next(const FakeRequest &request)
{
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    if (m_handler)
        return m_handler(request);
    FakeResponse response;
    response.status = 404;
    return response;
}

void FakeService::respond(QTcpSocket *socket, const FakeResponse &response)
{
    if (response.mode == FakeResponse::CloseAtOnce) {
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.unannounced) {
        const qint64 length = response.declaredLength >= 0 ? response.declaredLength : response.body.size();
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    if (response.unannounced) {
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        socket->write(response.body);
        socket->disconnectFromHost(); // after the pending bytes are written
        return;
    }
    if (response.mode == FakeResponse::CutAfterHeaders) {
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        socket->write(response.body.left(response.body.size() / 2));
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    head += "\r\n";
    socket->write(head);
    socket->write(response.body);
}
