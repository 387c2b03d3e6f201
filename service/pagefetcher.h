#ifndef SORVANE_SERVICE_PAGEFETCHER_H
#define SORVANE_SERVICE_PAGEFETCHER_H

#include <QByteArray>
#include <QString>

#include <optional>

struct sockaddr;

struct FetchLimits
{
    long maxRedirects = 5;
    long timeoutSeconds = 20;
    qint64 maxBytes = 5 * 1024 * 1024;
    // Loopback, private, link-local and other non-public addresses are refused unless this is
    // set, so that the service cannot be made to read its own network.
    bool allowPrivateTargets = false;
};

struct FetchedPage
{
    QByteArray body;
    QByteArray contentType;
    QString finalUrl;
};

// Why a page could not be fetched, beside the message that says it in words.
struct FetchError
{
    enum Cause {
        Refused,          // the address is not public
        TooLarge,
        TooManyRedirects,
        NotHtml,
        TimedOut,
        HttpStatus,       // the server answered, with a status outside 2xx (in status)
        Network,          // a name that does not resolve, a lost connection and the like
    };
    Cause cause = Network;
    long status = 0;
    QString message;
};

// Fetches an http or https page with libcurl: redirects, time, size and type (text/html) are
// limited; every address connected to, redirects included, is checked.
std::optional<FetchedPage> fetchPage(const QString &url, const FetchLimits &limits, FetchError *error);

// Whether an address may be connected to for a page: public IPv4 and global unicast IPv6
// outside the special-purpose blocks; an IPv6 address that carries an IPv4 address (mapped,
// NAT64, 6to4) is judged by the IPv4 address it carries.
bool isPublicAddress(const sockaddr *address);

#endif
