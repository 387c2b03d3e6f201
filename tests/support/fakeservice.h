#ifndef FAKESERVICE_H
#define FAKESERVICE_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

// One request as the fake service received it.
struct FakeRequest
{
    QByteArray method;
    QByteArray target;               // path and query as sent
    QString path;                    // decoded path, without the query
    QByteArray rawPath;              // path as sent (percent-encoding kept)
    QString query;                   // query as sent, without the "?"
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const char *name) const { return headers.value(QByteArray(name).toLower()); }
    QString queryItem(const QString &key) const;
};

// What the fake answers to one request.
struct FakeResponse
{
    enum Mode {
        Normal,          // status line, headers and the whole body
        Silent,          // never answers; the connection stays open
        CutAfterHeaders, // headers announcing the whole body, part of it, then the connection closes
        CloseAtOnce      // closes the connection without answering
    };

    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;
    Mode mode = Normal;
    // Announced as Content-Length instead of the body's size when not negative.
    qint64 declaredLength = -1;
    // No Content-Length at all: the body ends when the connection closes.
    bool unannounced = false;

    static FakeResponse json(int status, const QByteArray &body);
    static FakeResponse silent();
};

// A scripted HTTP/1.1 responder on a loopback address, optionally over TLS. Responses are
// taken from the queue in order; when the queue is empty the handler answers, and without
// a handler the answer is 404 with an empty body. Every request is recorded.
class FakeService : public QTcpServer
{
    Q_OBJECT
public:
    explicit FakeService(QObject *parent = nullptr);
    ~FakeService() override;

    // Listens on the address and port of a base URL such as http://127.0.0.2:47611.
    bool listenOn(const QString &baseUrl);

    void enqueue(const FakeResponse &response) { m_queue.append(response); }
    void setHandler(std::function<FakeResponse(const FakeRequest &)> handler) { m_handler = std::move(handler); }
    void setTls(const QSslCertificate &certificate, const QSslKey &key);
    void clearTls();

    QList<FakeRequest> requests() const { return m_requests; }
    FakeRequest lastRequest() const { return m_requests.isEmpty() ? FakeRequest() : m_requests.last(); }
    int requestCount() const { return m_requests.size(); }
    void clearRequests() { m_requests.clear(); }
    // Requests received but not answered yet (delayed or silent).
    int openRequests() const { return m_open; }
    // Closes every connection and forgets queued responses and the handler.
    void reset();

signals:
    void requestReceived(const FakeRequest &request);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void readFrom(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const FakeResponse &response);
    FakeResponse next(const FakeRequest &request);

    QList<FakeResponse> m_queue;
    std::function<FakeResponse(const FakeRequest &)> m_handler;
    QList<FakeRequest> m_requests;
    QList<QPointer<QTcpSocket>> m_sockets;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    QSslCertificate m_certificate;
    QSslKey m_key;
    int m_open = 0;
};

#endif // FAKESERVICE_H
