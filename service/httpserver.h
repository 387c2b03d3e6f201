#ifndef SORVANE_SERVICE_HTTPSERVER_H
#define SORVANE_SERVICE_HTTPSERVER_H

#include <httplib.h>

#include <QString>

#include <memory>

// The cap on a request body, whatever its framing.
constexpr size_t kMaxRequestBodyBytes = 64 * 1024;

// How the HTTP layer guards itself against slow, idle and greedy clients. The defaults are the
// service's; unguarded() is the library's own behaviour, kept for the benchmark to compare.
struct HttpLimits
{
    int threads = 64;
    int listenBacklog = SOMAXCONN;
    bool noDelay = true;
    // Connections one client address may hold open at once; 0 for no cap.
    int connectionsPerAddress = 32;
    // A kept-alive connection with no new request is closed after this long.
    int idleSeconds = 2;
    // From the connection's start or the previous reply until the request's headers are in;
    // 0 leaves only the library's time-out per read.
    int headerSeconds = 5;
    // Until the request's body is in, once its headers are.
    int bodySeconds = 20;

    static HttpLimits unguarded();
};

class ConnectionGuard;

// The library's server (HTTPS when a certificate and key are given) with the limits applied:
// the listening backlog, TCP_NODELAY on every accepted socket, the cap per client address and
// the header, body and idle time-outs. Over-long declared bodies are answered with 413 before
// a byte of them is read.
//
// Two of the library's servers make it: one accepts connections, and the guard hands each
// admitted one to the other, which holds the routes and speaks HTTP (or HTTPS) on it.
class HttpServer
{
public:
    HttpServer(const HttpLimits &limits, const QString &certificate, const QString &key);
    ~HttpServer();

    // False when the certificate or key cannot be loaded.
    bool isValid() const;
    // Where the routes and handlers go.
    httplib::Server &routes() { return *m_handler; }

    // Binds to the port (0: a free one) and returns it, or 0 on failure.
    int bind(const std::string &host, int port);
    // Serves until stop() is called from another thread.
    void serve();
    void stop();

private:
    class Acceptor;
    HttpLimits m_limits;
    std::unique_ptr<ConnectionGuard> m_guard;
    std::unique_ptr<httplib::Server> m_handler;
    std::unique_ptr<Acceptor> m_acceptor;
};

// A handler that reads the request body itself, chunked or not, up to kMaxRequestBodyBytes
// into req.body and then calls handler; a longer body is answered with 413 and one that cannot
// be read with 400, without calling handler.
httplib::Server::HandlerWithContentReader withBody(httplib::Server::Handler handler);

// About the connection the calling thread is serving (false outside a request).
namespace HttpConnection {
// Whether its client has closed or reset it.
bool clientGone();
// The connection ends after the reply to req: the reply says so, and nothing more is read.
void endAfterReply(const httplib::Request &req);
} // namespace HttpConnection

#endif
