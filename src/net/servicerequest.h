#ifndef SERVICEREQUEST_H
#define SERVICEREQUEST_H

#include <QString>
#include <QUrl>
#include <QtGlobal>

// What every request to the summarizer service shares, the client's and the narration
// fetcher's alike.
namespace ServiceRequest {

const char kUserAgent[] = "Sorvane/1.0";

// A summary id or a status filter goes into a request path as exactly one segment: every
// character that could end the segment or start a query or fragment is percent-encoded, so
// the value cannot change which resource the request reaches. Ordinary ids stay as they are.
inline QString pathSegment(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// "." and ".." cannot be carried as a segment at all: URLs turn them back into steps through
// the path.
inline bool isDotSegment(const QString &value)
{
    return value == QLatin1String(".") || value == QLatin1String("..");
}

// The token goes into a raw header line: a CR or LF in it would add headers, or whole
// requests, of the sender's choosing. Only printable ASCII is ever sent.
inline bool isSendableToken(const QString &token)
{
    for (const QChar c : token) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// The largest reply body held or stored, per kind of reply. A reply that announces more, or
// delivers more, is aborted and reported as too large. No real JSON reply comes near its
// limit; a narration of 256 MiB plays over four hours at 128 kbit/s.
const qint64 kMaxJsonReplyBytes = qint64(32) * 1024 * 1024;
const qint64 kMaxNarrationBytes = qint64(256) * 1024 * 1024;

} // namespace ServiceRequest

#endif // SERVICEREQUEST_H
