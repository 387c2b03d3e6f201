#include "endlessreplyserver.h"

#include <QByteArray>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits for the socket to become ready for the events, in short steps so that a stop
// request is seen; false when asked to stop.
bool waitFor(int fd, short events, const std::atomic<bool> &stop, short *revents)
{
    pollfd entry{fd, events, 0};
    while (!stop.load()) {
        const int ready = ::poll(&entry, 1, 50);
        if (ready > 0) {
            *revents = entry.revents;
            return true;
        }
    }
    return false;
}

} // namespace

EndlessReplyServer::EndlessReplyServer(qint64 sendLimit)
    : m_sendLimit(sendLimit)
{
}

EndlessReplyServer::~EndlessReplyServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

bool EndlessReplyServer::start(const QString &baseUrl)
{
    const QUrl url(baseUrl);
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return false;
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(quint16(url.port(80)));
    if (::inet_pton(AF_INET, url.host().toLatin1().constData(), &where.sin_addr) != 1
        || ::bind(m_listener, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0
        || ::listen(m_listener, 4) != 0)
        return false;
    m_thread = std::thread([this]() { serve(); });
    return true;
}

void EndlessReplyServer::serve()
{
    short revents = 0;
    if (!waitFor(m_listener, POLLIN, m_stop, &revents))
        return;
    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    const int sendBuffer = 64 * 1024;
    ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);

    QByteArray request;
    char buffer[4096];
    while (!request.contains("\r\n\r\n") && waitFor(client, POLLIN, m_stop, &revents)) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.append(buffer, int(got));
    }

    // A JSON reply whose list of items never closes.
    const QByteArray opening = "{\"items\": [";
    QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                     + QByteArray::number(opening.size(), 16) + "\r\n" + opening + "\r\n";
    const QByteArray item = "{\"id\": \"endless\", \"title\": \"Endless\"}, ";
    QByteArray data;
    while (data.size() < 64 * 1024)
        data += item;
    const QByteArray chunk = QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
    qint64 offset = 0;
    while (m_sent.load() < m_sendLimit && waitFor(client, POLLOUT, m_stop, &revents)) {
        if (revents & (POLLERR | POLLHUP))
            break;
        if (offset == out.size()) {
            out = chunk;
            offset = 0;
        }
        const ssize_t put = ::send(client, out.constData() + offset, size_t(out.size() - offset), MSG_NOSIGNAL);
        if (put <= 0)
            break;
        offset += put;
        m_sent += put;
    }
    // Nothing more is sent, and nothing ends the reply: wait for the client to go.
    while (waitFor(client, POLLIN, m_stop, &revents)) {
        if (::recv(client, buffer, sizeof buffer, 0) <= 0)
            break;
    }
    m_closed = true;
    ::close(client);
}
