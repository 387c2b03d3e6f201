#ifndef SORVANE_SERVICE_API_H
#define SORVANE_SERVICE_API_H

#include "store.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class LoginGuard;
class Narrator;
class Translator;

namespace httplib {
class Server;
}

struct ApiContext
{
    Store *store = nullptr;
    Translator *translator = nullptr;
    Narrator *narrator = nullptr;
    QByteArray secret;
    QString narrationDir;
    // Limits on logins; none when null.
    LoginGuard *logins = nullptr;
};

// Every route of the API the app speaks, with its checks and replies.
void installRoutes(httplib::Server &server, const ApiContext &context);

// The page address as stored and compared: trimmed, without its fragment.
QString normalizedSource(const QString &url);

// A language code is exactly two letters a-z in either case: given back in lower case, or
// empty for anything else ("english", "es|sh", " en").
QString languageCode(const QString &text);

// A value the client sent, cut for a log line or an error message: at most 200 characters,
// then "...".
QString clipped(const QString &value);

// Where the narration of a summary in a language is kept.
QString narrationFilePath(const QString &narrationDir, const QString &summaryId, const QString &language);

#endif
