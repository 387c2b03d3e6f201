#ifndef SERVICEREQUEST_H
#define SERVICEREQUEST_H

#include <QString>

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

} // namespace ServiceRequest

#endif // SERVICEREQUEST_H
