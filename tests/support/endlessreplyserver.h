#ifndef ENDLESSREPLYSERVER_H
#define ENDLESSREPLYSERVER_H

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <thread>

// A loopback HTTP server on a thread of its own that answers one request with a 200 reply in
// chunked framing that never ends, as fast as the client takes it. Its own thread keeps it
// from being slowed down by the client's event loop, and its small send buffer makes the count
// of bytes sent follow what the client has read off the connection. It stops sending after
// sendLimit bytes (so that a client that holds everything cannot exhaust the machine) and
// keeps the connection open until the client closes it.
class EndlessReplyServer
{
public:
    explicit EndlessReplyServer(qint64 sendLimit);
    ~EndlessReplyServer();

    // Listens on the address and port of a base URL such as http://127.0.0.2:47611 and
    // serves the first connection.
    bool start(const QString &baseUrl);
    // Bytes of the reply (framing included) the client has taken so far.
    qint64 bytesSent() const { return m_sent.load(); }
    // Whether the client has closed the connection.
    bool clientClosed() const { return m_closed.load(); }

private:
    void serve();

    qint64 m_sendLimit;
    int m_listener = -1;
    std::thread m_thread;
    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_stop{false};
};

#endif // ENDLESSREPLYSERVER_H
