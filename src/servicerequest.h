#ifndef SERVICEREQUEST_H
#define SERVICEREQUEST_H

#include <QString>
#include <QtGlobal>

// What every request to the summarizer service shares, the client's and the narration
// fetcher's alike.
namespace ServiceRequest {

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
const qint64 MaxJsonReplyBytes = qint64(32) * 1024 * 1024;
const qint64 MaxNarrationBytes = qint64(256) * 1024 * 1024;

} // namespace ServiceRequest

#endif // SERVICEREQUEST_H
