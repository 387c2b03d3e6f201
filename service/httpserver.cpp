#include "httpserver.h"

#include "api.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

// How far past the cap a body is still read (and dropped), so that a moderately long one is
// answered on a connection that stays usable; beyond that the connection ends.
const size_t kDrainBytes = 1024 * 1024;

void setError(httplib::Response &res, int status, const QString &message)
{
    res.status = status;
    res.set_content(QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact).toStdString(),
                    "application/json");
}

std::string peerAddress(int fd)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&address)->sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&address)->sin6_addr, text, sizeof text);
    return text;
}

struct CurrentConnection
{
    ConnectionGuard *guard = nullptr;
    int fd = -1;
    // The descriptor the library reads and writes.
    int libraryFd = -1;
    // Nothing more is read once the reply being made is written.
    bool ending = false;
};

// The connection the calling thread serves: the library runs a connection's requests on the
// thread that accepted it into the pool.
thread_local CurrentConnection t_connection;

void setCurrentDeadline(int seconds);

// The library keeps its entry for one accepted connection private. A pointer to it taken in
// an explicit instantiation (where access is not checked) lets the acceptor hand a connection
// to the server that holds the routes; called on that server, it is the library's own.
using ProcessSocket = bool (httplib::Server::*)(socket_t);
struct ProcessSocketTag
{
    friend ProcessSocket processSocket(ProcessSocketTag);
};
template <ProcessSocket member>
struct ExposeProcessSocket
{
    friend ProcessSocket processSocket(ProcessSocketTag) { return member; }
};
template struct ExposeProcessSocket<&httplib::Server::process_and_close_socket>;

// The listening socket the library keeps to itself.
struct ListenSocket : httplib::Server
{
    static int of(httplib::Server &server) { return server.*(&ListenSocket::svr_sock_); }
    static void set(httplib::Server &server, int fd) { server.*(&ListenSocket::svr_sock_) = fd; }
};

// The declared body length, or -1 when there is none or it is not a number.
long long declaredLength(const httplib::Request &req)
{
    if (!req.has_header("Content-Length"))
        return -1;
    const std::string text = req.get_header_value("Content-Length");
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == ERANGE || value > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(value);
}

bool isChunked(const httplib::Request &req)
{
    return req.has_header("Transfer-Encoding");
}

} // namespace

// The open connections: how many each client address holds, and when each must have sent
// what it is reading next. A watchdog ends the reading side of a connection past its deadline,
// which wakes the thread waiting on it; writing a reply still works.
class ConnectionGuard
{
public:
    explicit ConnectionGuard(const HttpLimits &limits)
        : m_limits(limits)
        , m_watchdog([this] { watch(); })
    {
    }

    ~ConnectionGuard()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_watchdog.joinable())
            m_watchdog.join();
    }

    const HttpLimits &limits() const { return m_limits; }

    bool admit(const std::string &address)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int &open = m_perAddress[address];
        if (m_limits.connectionsPerAddress > 0 && open >= m_limits.connectionsPerAddress)
            return false;
        ++open;
        return true;
    }

    void release(int fd, const std::string &address)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deadlines.erase(fd);
        const auto it = m_perAddress.find(address);
        if (it != m_perAddress.end() && --it->second <= 0)
            m_perAddress.erase(it);
    }

    // seconds <= 0: no deadline.
    void setDeadline(int fd, int seconds)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (seconds > 0)
            m_deadlines[fd] = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        else
            m_deadlines.erase(fd);
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            m_wake.wait_for(lock, std::chrono::milliseconds(100));
            const auto now = std::chrono::steady_clock::now();
            for (auto it = m_deadlines.begin(); it != m_deadlines.end();) {
                if (it->second <= now) {
                    ::shutdown(it->first, SHUT_RD);
                    it = m_deadlines.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    const HttpLimits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::map<std::string, int> m_perAddress;
    std::map<int, std::chrono::steady_clock::time_point> m_deadlines;
    std::thread m_watchdog;
};


HttpLimits HttpLimits::unguarded()
{
    HttpLimits limits;
    limits.threads = 24;
    limits.listenBacklog = 5;
    limits.noDelay = false;
    limits.connectionsPerAddress = 0;
    limits.idleSeconds = 5;
    limits.headerSeconds = 0;
    limits.bodySeconds = 0;
    return limits;
}

namespace {

void setCurrentDeadline(int seconds)
{
    if (t_connection.guard)
        t_connection.guard->setDeadline(t_connection.fd, seconds);
}

// The server that holds the routes: it is handed connections, never listens itself.
template <class Base>
class HandlingServer : public Base
{
public:
    using Base::Base;
};

} // namespace

// Accepts connections and hands each admitted one, with the guard around it, to the server
// that holds the routes.
class HttpServer::Acceptor : public httplib::Server
{
public:
    Acceptor(ConnectionGuard &guard, httplib::Server &handler, bool plain)
        : m_guard(guard)
        , m_handler(handler)
        , m_plain(plain)
    {
    }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        const std::string address = peerAddress(sock);
        if (!m_guard.admit(address)) {
            refuse(sock);
            return false;
        }
        if (m_guard.limits().noDelay) {
            const int on = 1;
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        // The library closes the descriptor it is given; this one stays open until the
        // connection is released, so the watchdog never touches a number reused meanwhile.
        const int libraryFd = ::dup(sock);
        bool ok = false;
        if (libraryFd >= 0) {
            t_connection = CurrentConnection{&m_guard, sock, libraryFd};
            m_guard.setDeadline(sock, m_guard.limits().headerSeconds);
            ok = (m_handler.*processSocket(ProcessSocketTag()))(libraryFd);
            t_connection = CurrentConnection();
        }
        m_guard.release(sock, address);
        ::close(sock);
        return ok;
    }

    void refuse(int sock)
    {
        if (m_plain) {
            static const char reply[] = "HTTP/1.1 503 Service Unavailable\r\n"
                                        "Content-Type: application/json\r\n"
                                        "Content-Length: 51\r\n"
                                        "Retry-After: 1\r\n"
                                        "Connection: close\r\n\r\n"
                                        "{\"error\":\"Too many connections from this address\"}\n";
            static_assert(sizeof("{\"error\":\"Too many connections from this address\"}\n") - 1 == 51,
                          "Content-Length of the refusal");
            const ssize_t written = ::send(sock, reply, sizeof reply - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            Q_UNUSED(written);
        }
        ::close(sock);
    }

    ConnectionGuard &m_guard;
    httplib::Server &m_handler;
    const bool m_plain;
};

HttpServer::HttpServer(const HttpLimits &limits, const QString &certificate, const QString &key)
    : m_limits(limits)
    , m_guard(std::make_unique<ConnectionGuard>(limits))
{
    if (!certificate.isEmpty() || !key.isEmpty()) {
        m_handler = std::make_unique<HandlingServer<httplib::SSLServer>>(QFile::encodeName(certificate).constData(),
                                                                         QFile::encodeName(key).constData());
    } else {
        m_handler = std::make_unique<HandlingServer<httplib::Server>>();
    }
    m_acceptor = std::make_unique<Acceptor>(*m_guard, *m_handler, certificate.isEmpty() && key.isEmpty());
    const size_t threads = size_t(std::max(1, limits.threads));
    m_acceptor->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    m_acceptor->set_tcp_nodelay(limits.noDelay);

    httplib::Server &server = *m_handler;
    server.set_payload_max_length(kMaxRequestBodyBytes);
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(limits.idleSeconds);
    server.set_read_timeout(30);
    server.set_write_timeout(30);
    // A declared length over the cap is answered before any of the body is read; the library
    // alone would read and drop all of it first.
    server.set_expect_100_continue_handler([](const httplib::Request &req, httplib::Response &res) {
        if (declaredLength(req) > static_cast<long long>(kMaxRequestBodyBytes)) {
            HttpConnection::endAfterReply(req);
            res.status = 413;
            return 413;
        }
        return 100;
    });
    const HttpLimits copy = limits;
    server.set_pre_routing_handler([copy](const httplib::Request &req, httplib::Response &res) {
        const long long length = declaredLength(req);
        // A body a little over the cap is read and dropped (withBody), so that the client, which
        // may be sending it already, gets the reply on a connection that stays usable; a longer
        // one is answered now and the connection ends.
        if (length > static_cast<long long>(kMaxRequestBodyBytes + kDrainBytes)) {
            HttpConnection::endAfterReply(req);
            res.status = 413;
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool chunked = isChunked(req);
        if (length < 0 && !chunked) {
            // A request with neither a length nor chunks has no body; the library would read
            // until the client closes.
            const_cast<httplib::Request &>(req).set_header("Content-Length", "0");
        }
        setCurrentDeadline(length > 0 || chunked ? copy.bodySeconds : 0);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Called once a reply is written.
    server.set_logger([copy](const httplib::Request &req, const httplib::Response &res) {
        // The path only: queries and headers may carry what must not be logged.
        qInfo().noquote() << clipped(QString::fromStdString(req.method)) << clipped(QString::fromStdString(req.path))
                          << res.status;
        if (t_connection.ending) {
            // The library's descriptor now names a socket that is not connected: whatever the
            // client still sends is never read, and the library ends the connection at its next
            // read or write.
            t_connection.ending = false;
            const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (unconnected < 0 || ::dup2(unconnected, t_connection.libraryFd) < 0)
                ::shutdown(t_connection.fd, SHUT_RD);
            if (unconnected >= 0)
                ::close(unconnected);
        } else {
            setCurrentDeadline(copy.headerSeconds);
        }
    });
}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::isValid() const
{
    return m_handler->is_valid();
}

int HttpServer::bind(const std::string &host, int port)
{
    if (port == 0) {
        port = m_acceptor->bind_to_any_port(host);
        if (port <= 0)
            return 0;
    } else if (!m_acceptor->bind_to_port(host, port)) {
        return 0;
    }
    const int fd = ListenSocket::of(*m_acceptor);
    // Listening again on a listening socket only changes its backlog (the library's is 5).
    if (::listen(fd, m_limits.listenBacklog) != 0)
        qWarning().noquote() << "Cannot set the listening backlog to" << m_limits.listenBacklog;
    // The handling server only checks that it is still serving.
    ListenSocket::set(*m_handler, fd);
    return port;
}

void HttpServer::serve()
{
    m_acceptor->listen_after_bind();
}

void HttpServer::stop()
{
    // First the handling server, so that kept-alive connections end after their reply.
    ListenSocket::set(*m_handler, INVALID_SOCKET);
    m_acceptor->stop();
}

httplib::Server::HandlerWithContentReader withBody(httplib::Server::Handler handler)
{
    return [handler](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
        if (declaredLength(req) > static_cast<long long>(kMaxRequestBodyBytes)) {
            // The library reads and drops a declared body over the cap.
            reader([](const char *, size_t) { return false; });
            setCurrentDeadline(0);
            setError(res, 413, QStringLiteral("Request body too large"));
            return;
        }
        std::string body;
        size_t total = 0;
        const bool read = reader([&body, &total](const char *data, size_t length) {
            total += length;
            if (total > kMaxRequestBodyBytes) {
                std::string().swap(body);
                return total <= kMaxRequestBodyBytes + kDrainBytes;
            }
            body.append(data, length);
            return true;
        });
        // The handler may take its time (a password hash, a database write).
        setCurrentDeadline(0);
        if (total > kMaxRequestBodyBytes) {
            if (!read)
                HttpConnection::endAfterReply(req);
            setError(res, 413, QStringLiteral("Request body too large"));
            return;
        }
        if (!read) {
            HttpConnection::endAfterReply(req);
            setError(res, 400, QStringLiteral("Cannot read the request body"));
            return;
        }
        // The library's request is its own, not const: the body goes where handlers read it.
        const_cast<httplib::Request &>(req).body = std::move(body);
        handler(req, res);
    };
}

namespace HttpConnection {

bool clientGone()
{
    if (t_connection.fd < 0)
        return false;
    pollfd watched {t_connection.fd, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void endAfterReply(const httplib::Request &req)
{
    // The reply says so, and the connection ends even if the client goes on sending.
    auto &headers = const_cast<httplib::Request &>(req).headers;
    headers.erase("Connection");
    headers.emplace("Connection", "close");
    t_connection.ending = true;
}

} // namespace HttpConnection
