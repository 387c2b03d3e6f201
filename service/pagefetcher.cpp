#include "pagefetcher.h"

#include <QUrl>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace {

struct Transfer
{
    const FetchLimits *limits = nullptr;
    CURL *curl = nullptr;
    FetchedPage page;
    bool refusedAddress = false;
    bool tooLarge = false;
    bool notHtml = false;
};

bool isHtml(const char *contentType)
{
    if (!contentType)
        return false;
    const QByteArray type = QByteArray(contentType).split(';').first().trimmed().toLower();
    return type == "text/html";
}

size_t receive(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    char *type = nullptr;
    curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_TYPE, &type);
    if (!isHtml(type)) {
        transfer->notHtml = true;
        return 0;
    }
    const size_t bytes = size * count;
    if (transfer->page.body.size() + qint64(bytes) > transfer->limits->maxBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->page.body.append(data, int(bytes));
    return bytes;
}

curl_socket_t openSocket(void *user, curlsocktype, struct curl_sockaddr *address)
{
    auto *transfer = static_cast<Transfer *>(user);
    if (!transfer->limits->allowPrivateTargets && !isPublicAddress(&address->addr)) {
        transfer->refusedAddress = true;
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
}

bool inRange(quint32 ip, quint32 network, int bits)
{
    const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
    return (ip & mask) == (network & mask);
}

bool isPublicV4(quint32 ip)
{
    static const struct { quint32 network; int bits; } blocked[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
        {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
    };
    for (const auto &range : blocked)
        if (inRange(ip, range.network, range.bits))
            return false;
    return true;
}

quint32 embeddedV4(const unsigned char *bytes)
{
    return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3];
}

bool inPrefix(const unsigned char *address, const unsigned char *network, int bits)
{
    const int whole = bits / 8;
    if (std::memcmp(address, network, size_t(whole)) != 0)
        return false;
    const int rest = bits % 8;
    if (rest == 0)
        return true;
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (address[whole] & mask) == (network[whole] & mask);
}

bool isPublicV6(const unsigned char *b)
{
    // Addresses that carry an IPv4 address are as public as the address they carry: mapped
    // (::ffff:0:0/96) and compatible (::/96), the NAT64 well-known prefix (64:ff9b::/96) with
    // it in the last 32 bits, and 6to4 (2002::/16) with it in bits 16 to 47.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const unsigned char compatible[12] = {};
    static const unsigned char nat64[12] = {0x00, 0x64, 0xff, 0x9b};
    static const unsigned char sixToFour[2] = {0x20, 0x02};
    if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, nat64, 12) == 0)
        return isPublicV4(embeddedV4(b + 12));
    if (std::memcmp(b, compatible, 12) == 0 && embeddedV4(b + 12) > 1)
        return isPublicV4(embeddedV4(b + 12));
    if (std::memcmp(b, sixToFour, 2) == 0)
        return isPublicV4(embeddedV4(b + 2));

    // Only 2000::/3 is global unicast. Everything else is special or reserved: unspecified,
    // loopback, local-use translation (64:ff9b:1::/48), discard-only (100::/64), segment
    // routing (5f00::/16), unique local, link-local, site-local and multicast among it.
    if ((b[0] & 0xe0) != 0x20)
        return false;
    // Within it, the special-purpose blocks: the IETF protocol assignments (Teredo, whose
    // IPv4 address is obscured, and benchmarking among them) and documentation.
    static const struct { unsigned char network[4]; int bits; } special[] = {
        {{0x20, 0x01, 0x00, 0x00}, 23}, // 2001::/23
        {{0x20, 0x01, 0x0d, 0xb8}, 32}, // 2001:db8::/32
        {{0x3f, 0xff, 0x00, 0x00}, 20}, // 3fff::/20
    };
    for (const auto &range : special) {
        if (inPrefix(b, range.network, range.bits))
            return false;
    }
    return true;
}

} // namespace

bool isPublicAddress(const sockaddr *address)
{
    if (address->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        return isPublicV4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6)
        return isPublicV6(reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr.s6_addr);
    return false;
}

std::optional<FetchedPage> fetchPage(const QString &url, const FetchLimits &limits, FetchError *error)
{
    const auto failed = [error](FetchError::Cause cause, const QString &message) {
        error->cause = cause;
        error->message = message;
        return std::nullopt;
    };
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        return failed(FetchError::Network, QStringLiteral("libcurl cannot start"));
    }
    Transfer transfer;
    transfer.limits = &limits;
    transfer.curl = curl.get();
    char curlError[CURL_ERROR_SIZE] = {0};
    const QByteArray address = url.toUtf8();
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, std::min(10L, limits.timeoutSeconds));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxBytes));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A proxy from the environment would be the address connected to, not the page's.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "SorvaneService/1.0");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);

    const CURLcode result = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char *effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    char *type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);

    if (transfer.refusedAddress) {
        return failed(FetchError::Refused, QStringLiteral("the address is not public (private, loopback or reserved)"));
    }
    if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        return failed(FetchError::TooLarge, QStringLiteral("the page is larger than %1 bytes").arg(limits.maxBytes));
    }
    if (result == CURLE_TOO_MANY_REDIRECTS) {
        return failed(FetchError::TooManyRedirects, QStringLiteral("more than %1 redirects").arg(limits.maxRedirects));
    }
    if (transfer.notHtml || (result == CURLE_OK && !isHtml(type))) {
        return failed(FetchError::NotHtml, QStringLiteral("not an HTML page (%1)").arg(QString::fromLatin1(type ? type : "no type")));
    }
    if (result != CURLE_OK) {
        return failed(result == CURLE_OPERATION_TIMEDOUT ? FetchError::TimedOut : FetchError::Network,
                      QString::fromUtf8(curlError[0] ? curlError : curl_easy_strerror(result)));
    }
    if (status < 200 || status > 299) {
        error->status = status;
        return failed(FetchError::HttpStatus, QStringLiteral("HTTP status %1").arg(status));
    }
    transfer.page.contentType = type;
    transfer.page.finalUrl = QString::fromUtf8(effective ? effective : address.constData());
    return std::move(transfer.page);
}
