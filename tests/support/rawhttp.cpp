#include "rawhttp.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

RawConnection::RawConnection(int port, const char *source)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(quint16(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (m_fd >= 0
        && (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
            || ::connect(m_fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0))
        close();
}

RawConnection::RawConnection(RawConnection &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_buffer(std::move(other.m_buffer))
{
}

RawConnection::~RawConnection()
{
    close();
}

bool RawConnection::send(const QByteArray &data)
{
    int sent = 0;
    while (m_fd >= 0 && sent < data.size()) {
        const ssize_t n = ::send(m_fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += int(n);
    }
    return m_fd >= 0;
}

QByteArray RawConnection::reply(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd >= 0) {
            const QByteArray length = headerOf(m_buffer.left(headerEnd + 4), "Content-Length");
            const int total = headerEnd + 4 + length.toInt();
            if (m_buffer.size() >= total) {
                const QByteArray whole = m_buffer.left(total);
                m_buffer.remove(0, total);
                return whole;
            }
        }
        if (!readSome(timeoutMs - int(timer.elapsed())))
            return std::exchange(m_buffer, QByteArray());
    }
}

bool RawConnection::closedWithin(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (!readSome(timeoutMs - int(timer.elapsed())))
            return timer.elapsed() < timeoutMs;
        m_buffer.clear();
    }
    return false;
}

void RawConnection::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool RawConnection::readSome(int timeoutMs)
{
    if (m_fd < 0 || timeoutMs <= 0)
        return false;
    pollfd readable {m_fd, POLLIN, 0};
    if (::poll(&readable, 1, timeoutMs) <= 0)
        return false;
    char chunk[16384];
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n <= 0)
        return false;
    m_buffer.append(chunk, int(n));
    return true;
}

QByteArray rawRequest(const QByteArray &method, const QByteArray &path, const QByteArray &body, const QByteArray &token)
{
    QByteArray text = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.isEmpty())
        text += "Authorization: Bearer " + token + "\r\n";
    if (!body.isEmpty() || method == "POST")
        text += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

QByteArray chunkedRequest(const QByteArray &path, const QByteArray &body, int chunkSize)
{
    QByteArray text = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                       "Transfer-Encoding: chunked\r\n\r\n";
    for (int at = 0; at < body.size(); at += chunkSize) {
        const QByteArray chunk = body.mid(at, chunkSize);
        text += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return text + "0\r\n\r\n";
}

int statusOf(const QByteArray &reply)
{
    return reply.startsWith("HTTP/1.1 ") ? reply.mid(9, 3).toInt() : 0;
}

QByteArray headerOf(const QByteArray &reply, const QByteArray &name)
{
    const QByteArray head = reply.left(reply.indexOf("\r\n\r\n"));
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

QByteArray bodyOf(const QByteArray &reply)
{
    const int headerEnd = reply.indexOf("\r\n\r\n");
    return headerEnd < 0 ? QByteArray() : reply.mid(headerEnd + 4);
}

QString errorOf(const QByteArray &reply)
{
    return QJsonDocument::fromJson(bodyOf(reply)).object().value(QStringLiteral("error")).toString();
}
