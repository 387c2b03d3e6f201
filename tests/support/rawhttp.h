#ifndef RAWHTTP_H
#define RAWHTTP_H

#include <QByteArray>
#include <QString>

// A blocking TCP connection to a loopback server from a loopback source address of the
// caller's choosing (so that a greedy client and a bystander are different client addresses),
// speaking plain HTTP/1.1 byte by byte where a test needs to: trickled headers, chunked bodies,
// connections left idle.
class RawConnection
{
public:
    RawConnection(int port, const char *source);
    RawConnection(RawConnection &&other) noexcept;
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;
    ~RawConnection();

    bool isOpen() const { return m_fd >= 0; }
    bool send(const QByteArray &data);
    // One whole reply (its headers and a body of its Content-Length), or what came before the
    // connection ended or the time ran out.
    QByteArray reply(int timeoutMs);
    // Whether the server ends the connection within timeoutMs (what it sends meanwhile is dropped).
    bool closedWithin(int timeoutMs);
    void close();

private:
    bool readSome(int timeoutMs);

    int m_fd = -1;
    QByteArray m_buffer;
};

// A request with a Content-Length body (and a bearer token when given).
QByteArray rawRequest(const QByteArray &method, const QByteArray &path, const QByteArray &body = QByteArray(),
                      const QByteArray &token = QByteArray());
// A POST whose body is sent in chunks of chunkSize.
QByteArray chunkedRequest(const QByteArray &path, const QByteArray &body, int chunkSize);

int statusOf(const QByteArray &reply);
QByteArray headerOf(const QByteArray &reply, const QByteArray &name);
QByteArray bodyOf(const QByteArray &reply);
// The "error" member of a JSON reply.
QString errorOf(const QByteArray &reply);

#endif // RAWHTTP_H
