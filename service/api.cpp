/*
 * Answers the service's HTTP requests with JSON, apart from the narration's audio and the 204
 * replies. installRoutes binds each path to a handler, which checks the request and then reads or
 * changes the store through the shared ApiContext. The helpers that check input fill in the error
 * reply themselves and return false or nothing, so a handler just returns when one fails.
 * Summarizing, translating and narrating are not done here: each becomes a job in the store, the
 * reply is 202 with the job's number, and the client asks for its state under /jobs.
 */
#include "api.h"

#include "credentials.h"
#include "httpserver.h"
#include "loginguard.h"
#include "narrator.h"
#include "translator.h"
#include "userhandle.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

#include <httplib.h>

#include <cmath>
#include <memory>

namespace {

// A list request without a limit gets 20 items; one that asks for more than kMaxPageSize is cut to
// it, not refused, so limit=500 gives pages of 100.
const int kDefaultPageSize = 20;
const int kMaxPageSize = 100;
const int kMaxStatusUpdates = 1000;
// Counted in UTF-16 units, as QString::size() does.
const int kMinPasswordLength = 8;
// Counted in UTF-8 bytes. Login and the password change hold the password they are given to the
// same limit before it is checked against a hash.
const int kMaxPasswordLength = 1024;

// set_content replaces an earlier body, so the last reply made for a request is the one that is
// sent. Callers therefore have to return once a helper has reported a failure.
void reply(httplib::Response &res, int status, const QJsonObject &body)
{
    res.status = status;
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

// The one shape errors have: {"error": "..."}. The error handler in installRoutes uses it too, so
// a client reads a 404 from a handler and one from the library in the same way.
void fail(httplib::Response &res, int status, const QString &message)
{
    reply(res, status, QJsonObject{{QStringLiteral("error"), message}});
}

// The request body as a JSON object; on failure the reply is already set.
bool bodyObject(const httplib::Request &req, httplib::Response &res, QJsonObject *object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
    // An empty body is not a JSON document either and ends here with a 400.
    if (error.error != QJsonParseError::NoError) {
        fail(res, 400, QStringLiteral("Malformed JSON: %1").arg(error.errorString()));
        return false;
    }
    // Valid JSON can still be an array such as [1,2], which has no members to look up. *object is
    // written only after both checks have passed.
    if (!document.isObject()) {
        fail(res, 400, QStringLiteral("The body must be a JSON object"));
        return false;
    }
    *object = document.object();
    return true;
}

// A required string member; on failure the reply is already set.
bool stringMember(const QJsonObject &object, const QString &key, httplib::Response &res, QString *value)
{
    const QJsonValue v = object.value(key);
    // value() gives Undefined for an absent key but Null for an explicit null, so {} is answered
    // with "Missing field" and {"url": null} with "must be a string". An empty string passes; a
    // caller that cannot use one has to check for it.
    if (v.isUndefined()) {
        fail(res, 400, QStringLiteral("Missing field: %1").arg(key));
        return false;
    }
    if (!v.isString()) {
        fail(res, 400, QStringLiteral("Field %1 must be a string").arg(key));
        return false;
    }
    *value = v.toString();
    return true;
}

// The stored hash of the request's bearer token; empty without one.
QByteArray bearerTokenHash(const httplib::Request &req)
{
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // The scheme is compared exactly, with its capital B and one space. compare() clips its range
    // to a shorter header, so an absent one, read as "", is simply unequal. A header of just
    // "Bearer " carries no token and counts as none.
    if (header.compare(0, prefix.size(), prefix) != 0 || header.size() <= prefix.size())
        return QByteArray();
    return Credentials::tokenHash(QByteArray::fromStdString(header.substr(prefix.size())));
}

// The user of the request's bearer token; on failure the reply is already set.
std::optional<qint64> authenticate(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    const QByteArray tokenHash = bearerTokenHash(req);
    // An empty hash means that there was no usable token, and the store is not asked. A token the
    // store does not know falls through to the same 401.
    if (!tokenHash.isEmpty()) {
        if (const auto user = context.store->userForToken(tokenHash))
            return user;
    }
    fail(res, 401, QStringLiteral("Missing or invalid token"));
    return std::nullopt;
}

// Index 1 is the first group of the route's pattern, index 0 the whole path. Only routes whose
// pattern has a group can use it.
QString pathPart(const httplib::Request &req, int index)
{
    return QString::fromStdString(req.matches[index].str());
}

// The summary named in the path, owned by the user; on failure the reply is already set.
std::optional<SummaryRecord> ownSummary(const ApiContext &context, qint64 user, const QString &id,
                                        httplib::Response &res)
{
    // The store is asked with the user and the id together. The id comes from the path and may be
    // long, so the message shows it clipped.
    auto summary = context.store->summaryById(user, id);
    if (!summary)
        fail(res, 404, QStringLiteral("Unknown summary: %1").arg(clipped(id)));
    return summary;
}

// The "language" member of a translate or narrate request; on failure the reply is set.
bool targetLanguage(const httplib::Request &req, httplib::Response &res, QString *language)
{
    QJsonObject body;
    QString text;
    // The || stops at the first check that fails, so only one error is written to res.
    if (!bodyObject(req, res, &body) || !stringMember(body, QStringLiteral("language"), res, &text))
        return false;
    *language = languageCode(text);
    // languageCode returns "" for anything but two ASCII letters and lower case otherwise: "DE"
    // becomes "de", the form in which the summary's translations and narrations are looked up.
    if (language->isEmpty()) {
        fail(res, 400, QStringLiteral("language must be a two-letter language code"));
        return false;
    }
    return true;
}

// A summary has text in its own language and in those that are keys of its translations.
// Translating asks this to see whether the work is already done, narrating to see whether there is
// something to read aloud.
bool hasTextIn(const SummaryRecord &summary, const QString &language)
{
    return summary.language == language || summary.translations.contains(language);
}

// Queues a job and replies 202 with {"status": "queued", "job_id"} and the extra members, or 500 with
// failure when the queue cannot take it.
void queue(const ApiContext &context, const Job &job, const QString &failure, httplib::Response &res,
           const QJsonObject &extra = QJsonObject())
{
    qint64 jobId = 0;
    // Only Failed is an error; with any other result the client gets jobId as the job to follow.
    if (context.store->enqueue(job, &jobId) == Store::EnqueueResult::Failed) {
        fail(res, 500, failure);
        return;
    }
    // The fixed members go in after the extra ones, so they win over extra members of the same
    // name. The id is written as a string because many JSON readers hold numbers as doubles, which
    // are exact only up to 2^53, while the id has 64 bits. handleJobs writes its ids the same way.
    QJsonObject body = extra;
    body.insert(QStringLiteral("status"), QStringLiteral("queued"));
    body.insert(QStringLiteral("job_id"), QString::number(jobId));
    reply(res, 202, body);
}

// A request about one of the caller's summaries in a target language.
struct SummaryRequest
{
    qint64 user;
    // A copy as read at the time of the request; the queued job takes only its seq, not the text.
    SummaryRecord summary;
    QString language;
};

// The caller, the target language and the caller's summary the path names, checked in that
// order; nothing when one is missing, with the response holding the error.
std::optional<SummaryRequest> summaryRequest(const ApiContext &context, const httplib::Request &req,
                                             httplib::Response &res)
{
    // The user has to be tested first: for a caller without a valid token the || skips
    // targetLanguage, which could otherwise replace the 401 with a 400 of its own.
    const auto user = authenticate(context, req, res);
    QString language;
    if (!user || !targetLanguage(req, res, &language))
        return std::nullopt;
    const auto summary = ownSummary(context, *user, pathPart(req, 1), res);
    if (!summary)
        return std::nullopt;
    return SummaryRequest{*user, *summary, language};
}

// Queues the job of kind for the request's summary and language.
void queueForSummary(const ApiContext &context, Job::Kind kind, const SummaryRequest &request, const QString &failure,
                     httplib::Response &res)
{
    // The job's source and narration are left as constructed; in these handlers only
    // handleSummarize sets them.
    Job job;
    job.kind = kind;
    job.userId = request.user;
    job.summarySeq = request.summary.seq;
    job.language = request.language;
    queue(context, job, failure, res);
}

// Whether a new password may be stored; on failure the reply is already set.
bool acceptablePassword(const QString &password, httplib::Response &res)
{
    // The two limits use different units. Eight letters "é" are 8 UTF-16 units and 16 bytes and
    // pass; 400 characters of three bytes each are 1200 bytes and do not.
    if (password.size() < kMinPasswordLength || password.toUtf8().size() > kMaxPasswordLength) {
        fail(res, 400, QStringLiteral("The password must be at least %1 characters").arg(kMinPasswordLength));
        return false;
    }
    return true;
}

void handleRegister(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    // The client's secret comes before everything else, so a request without the right one gets a
    // 403 and no answer about the body or about which handles are taken.
    const QByteArray secret = QByteArray::fromStdString(req.get_header_value("X-Sorvane-Secret"));
    if (!Credentials::secretMatches(context.secret, secret)) {
        fail(res, 403, QStringLiteral("Unknown client"));
        return;
    }
    QJsonObject body;
    QString handle;
    QString password;
    if (!bodyObject(req, res, &body) || !stringMember(body, QStringLiteral("user_handle"), res, &handle)
        || !stringMember(body, QStringLiteral("password"), res, &password))
        return;
    const QString handleProblem = UserHandle::problem(handle);
    if (!handleProblem.isEmpty()) {
        fail(res, 400, handleProblem);
        return;
    }
    const QByteArray passwordBytes = password.toUtf8();
    if (!acceptablePassword(password, res))
        return;
    // Looked up before hashing, which spares that work when the handle is taken. The lookup
    // reserves nothing: another request may create the handle in the meantime, and createUser then
    // reports Exists, which gets the same 409.
    if (context.store->credentials(handle)) {
        fail(res, 409, QStringLiteral("Such handle already exists"));
        return;
    }
    const QByteArray hash = Credentials::hashPassword(passwordBytes);
    // An empty hash means that hashing failed; it must not reach the store as an account's
    // password.
    if (hash.isEmpty()) {
        fail(res, 500, QStringLiteral("Cannot store the password"));
        return;
    }
    switch (context.store->createUser(handle, hash)) {
    case Store::CreateResult::Created:
        qInfo().noquote() << "[accounts] Registered a new user";
        reply(res, 201, QJsonObject{{QStringLiteral("user_handle"), handle}});
        return;
    case Store::CreateResult::Exists:
        fail(res, 409, QStringLiteral("Such handle already exists"));
        return;
    case Store::CreateResult::Failed:
        fail(res, 500, QStringLiteral("Cannot store the account"));
        return;
    }
}

// Holds a place among the logins at once for as long as it lives.
struct LoginPlace
{
    // In both initializers guard is the parameter and this->guard the member. Without a guard
    // there is no limit, so held is true and nothing is given back later. When enter() refuses,
    // the member is null and held is false. The destructor thus calls leave() only after an
    // enter() that succeeded.
    explicit LoginPlace(LoginGuard *guard) : guard(guard && guard->enter() ? guard : nullptr), held(!guard || this->guard) {}
    ~LoginPlace()
    {
        if (guard)
            guard->leave();
    }
    // Has to stay declared before held: members are initialized in the order of their declaration,
    // and held's initializer reads this one.
    LoginGuard *guard;
    bool held;
};

void handleLogin(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    QJsonObject body;
    QString handle;
    QString password;
    if (!bodyObject(req, res, &body) || !stringMember(body, QStringLiteral("user_handle"), res, &handle)
        || !stringMember(body, QStringLiteral("password"), res, &password))
        return;
    // Taken after the body has been checked, so a malformed request uses no place, and kept until
    // the function returns, through the password check and the storing of the token. It has to be
    // a named variable; a temporary would give the place back at once.
    const LoginPlace place(context.logins);
    if (!place.held) {
        res.set_header("Retry-After", "1");
        fail(res, 503, QStringLiteral("Too many logins at once; try again shortly"));
        return;
    }
    const QString address = QString::fromStdString(req.remote_addr);
    if (context.logins) {
        // The attempt is charged before the password is checked and refunded afterwards if it was
        // no failure, so logins that run side by side are charged before any of them has a result.
        // A result above 0 is the number of seconds to wait, sent both as Retry-After and in the
        // message.
        const int wait = context.logins->reserve(handle, address);
        if (wait > 0) {
            res.set_header("Retry-After", std::to_string(wait));
            fail(res, 429, QStringLiteral("Too many failed logins; try again in %1 seconds").arg(wait));
            return;
        }
    }
    // Called on two paths: when the client has gone and when the password was right. A mismatch
    // returns without it, so its charge stands as a failed attempt.
    const auto refund = [&] {
        if (context.logins)
            context.logins->refund(handle, address);
    };
    const QByteArray passwordBytes = password.toUtf8();
    // acceptablePassword lets no password over 1024 bytes be stored, so for a longer one the
    // account is not looked up. The request then goes the way of an unknown handle, and the first
    // 1024 bytes still go through the check.
    const auto stored = passwordBytes.size() <= kMaxPasswordLength ? context.store->credentials(handle)
                                                                    : std::nullopt;
    // An unknown handle is checked against a fixed hash, so that it costs as much as a known one.
    const Credentials::Verification verification = Credentials::verifyPasswordWhileWanted(
        stored ? stored->second : QByteArray(), passwordBytes.left(kMaxPasswordLength),
        [] { return !HttpConnection::clientGone(); });
    // The check was broken off because the client had closed the connection. That says nothing
    // about the password, so it must not count as a failure.
    if (verification == Credentials::Verification::Abandoned) {
        refund();
        qInfo().noquote() << "[accounts] A login was not checked: its client had gone";
        fail(res, 499, QStringLiteral("The client has gone"));
        return;
    }
    // An unknown handle and a wrong password get the same status and message, so the reply does
    // not tell which handles exist.
    if (verification == Credentials::Verification::Mismatch) {
        fail(res, 401, QStringLiteral("Wrong user handle or password"));
        return;
    }
    refund();
    // The plain token goes only to the client. The store gets its hash, which bearerTokenHash
    // computes again from the header of later requests. Using stored->first relies on the check
    // never matching when it was given an empty hash in place of an account's.
    const QByteArray token = Credentials::newToken();
    if (!context.store->addToken(stored->first, Credentials::tokenHash(token))) {
        fail(res, 500, QStringLiteral("Cannot start a session"));
        return;
    }
    reply(res, 200, QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)},
                                {QStringLiteral("user_handle"), handle}});
}

// Ends the session of the request's token.
void handleLogout(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    if (!authenticate(context, req, res))
        return;
    // The token's hash names this one session, so the user's sessions on other devices go on.
    if (!context.store->removeToken(bearerTokenHash(req))) {
        fail(res, 500, QStringLiteral("Cannot end the session"));
        return;
    }
    // A 204 has no body, so reply() is not used.
    res.status = 204;
}

// A new password for the caller, given the current one; every other session of the account
// ends, the caller's own goes on.
void handlePassword(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    const auto user = authenticate(context, req, res);
    QJsonObject body;
    QString current;
    QString replacement;
    // The user is tested first; otherwise a later check could put its own message in place of the
    // 401.
    if (!user || !bodyObject(req, res, &body)
        || !stringMember(body, QStringLiteral("current_password"), res, &current)
        || !stringMember(body, QStringLiteral("new_password"), res, &replacement))
        return;
    const auto stored = context.store->passwordHash(*user);
    if (!stored) {
        fail(res, 500, QStringLiteral("Cannot read the account"));
        return;
    }
    const QByteArray currentBytes = current.toUtf8();
    // A wrong current password is no reason to log in again: 403, not 401.
    if (currentBytes.size() > kMaxPasswordLength || !Credentials::verifyPassword(*stored, currentBytes)) {
        fail(res, 403, QStringLiteral("Wrong password"));
        return;
    }
    // Judged only after the current password has been verified, so a caller with a wrong one gets
    // the 403 whatever the new one looks like.
    if (!acceptablePassword(replacement, res))
        return;
    const QByteArray hash = Credentials::hashPassword(replacement.toUtf8());
    // The || keeps an empty hash, the sign of failed hashing, from reaching setPassword. The hash
    // of the caller's token tells the store which session to leave open.
    if (hash.isEmpty() || !context.store->setPassword(*user, hash, bearerTokenHash(req))) {
        fail(res, 500, QStringLiteral("Cannot store the password"));
        return;
    }
    qInfo().noquote() << "[accounts] A password was changed; the account's other sessions ended";
    res.status = 204;
}

// Used for both GET /me and the reply to a change of preferences, so a client can read the two
// with the same code.
QJsonObject profileJson(const Profile &profile)
{
    return QJsonObject{{QStringLiteral("user_handle"), profile.handle},
                       {QStringLiteral("picks_opt_in"), profile.picksOptIn},
                       {QStringLiteral("preferred_language"), profile.preferredLanguage}};
}

void handleMe(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    const auto user = authenticate(context, req, res);
    if (!user)
        return;
    const auto profile = context.store->profile(*user);
    if (!profile) {
        fail(res, 500, QStringLiteral("Cannot read the account"));
        return;
    }
    reply(res, 200, profileJson(*profile));
}

void handlePreferences(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    const auto user = authenticate(context, req, res);
    QJsonObject body;
    QString language;
    if (!user || !bodyObject(req, res, &body)
        || !stringMember(body, QStringLiteral("preferred_language"), res, &language))
        return;
    // Both preferences are required because they are stored together: a client that changes one
    // has to send the other again. There is no conversion either: 1 or "true" is refused.
    const QJsonValue picks = body.value(QStringLiteral("picks_opt_in"));
    if (!picks.isBool()) {
        fail(res, 400, picks.isUndefined() ? QStringLiteral("Missing field: picks_opt_in")
                                           : QStringLiteral("Field picks_opt_in must be a boolean"));
        return;
    }
    const QString code = languageCode(language);
    // An empty text is a valid choice, no preferred language, but languageCode also returns "" for
    // bad input. Looking at the original text tells them apart: "" passes, "eng" is refused and
    // "EN" is stored as "en".
    if (!language.isEmpty() && code.isEmpty()) {
        fail(res, 400, QStringLiteral("Preferred language must be an ISO 639-1 code or empty"));
        return;
    }
    if (!context.store->setPreferences(*user, picks.toBool(), code)) {
        fail(res, 500, QStringLiteral("Cannot store the preferences"));
        return;
    }
    reply(res, 200, profileJson(*context.store->profile(*user)));
}

void handleSummarize(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    const auto user = authenticate(context, req, res);
    QJsonObject body;
    QString url;
    if (!user || !bodyObject(req, res, &body) || !stringMember(body, QStringLiteral("url"), res, &url))
        return;
    // StrictMode refuses a malformed address where the default mode would try to repair it. The
    // scheme alone is not enough: "https:" names no host to fetch a page from.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || parsed.host().isEmpty()) {
        fail(res, 400, QStringLiteral("Only http and https addresses can be summarized"));
        return;
    }
    QString translation;
    const QJsonValue translationValue = body.value(QStringLiteral("translation"));
    // Absent, null, "" and blanks all mean that no translation is wanted, and "FR" gives "fr".
    // Other text, such as "french", is refused here, so that the client hears of it at once and
    // not from a job.
    if (!translationValue.isUndefined() && !translationValue.isNull()) {
        if (!translationValue.isString()) {
            fail(res, 400, QStringLiteral("Field translation must be a string"));
            return;
        }
        translation = languageCode(translationValue.toString());
        if (translation.isEmpty() && !translationValue.toString().trimmed().isEmpty()) {
            fail(res, 400, QStringLiteral("translation must be a two-letter language code"));
            return;
        }
    }
    const QJsonValue narrationValue = body.value(QStringLiteral("narration"));
    // Absent and null are let through because toBool() below turns both into false, no narration.
    if (!narrationValue.isUndefined() && !narrationValue.isNull() && !narrationValue.isBool()) {
        fail(res, 400, QStringLiteral("Field narration must be a boolean"));
        return;
    }
    const QString source = normalizedSource(url);
    // A page the user already has is answered with 200 and its summary, and no job is queued; 202
    // tells the client that there is a job to wait for. The lookup and the job use the same
    // normalized address, so that repeated requests for a page are compared in one form.
    if (const auto existing = context.store->summaryBySource(*user, source)) {
        reply(res, 200, summaryJson(*existing));
        return;
    }
    Job job;
    job.kind = Job::Summarize;
    job.userId = *user;
    job.source = source;
    job.language = translation;
    job.narration = narrationValue.toBool();
    queue(context, job, QStringLiteral("Cannot queue the page"), res, {{QStringLiteral("source"), source}});
}

// The comparison is exact. handleStatus trims and lowers the text first, while handleList takes
// the path part as it comes and looks for an id when it is none of these words.
bool isStatus(const QString &status)
{
    return status == QLatin1String("unread") || status == QLatin1String("read") || status == QLatin1String("keep")
        || status == QLatin1String("pick");
}

// A cursor of this form asks for what changed after a change number (see
// Store::changedItems) instead of the library newest first: "changes:0" lists the whole
// library in the order of its changes, and the last page's items tell the number to ask after
// next time. Deletions come as {"id", "deleted": true, "change_seq"}.
const char kChangesCursor[] = "changes:";

void listChanges(const ApiContext &context, qint64 user, const QString &after, int limit, httplib::Response &res)
{
    // The page size of the first page goes on in the cursor ("changes:N:size"): a client may
    // send its own default with the following pages.
    const QStringList parts = after.split(QLatin1Char(':'));
    // after is what follows "changes:". "57" asks for what came after change 57 with the limit of
    // the request, "57:20" for the same with pages of 20. A third part is refused, and so is an
    // empty text, which toLongLong cannot read.
    bool ok = parts.size() <= 2;
    const qint64 afterChange = ok ? parts.at(0).toLongLong(&ok) : 0;
    if (ok && parts.size() == 2) {
        limit = parts.at(1).toInt(&ok);
        ok = ok && limit >= 1;
        limit = std::min(limit, kMaxPageSize);
    }
    if (!ok || afterChange < 0) {
        fail(res, 400, QStringLiteral("Invalid cursor"));
        return;
    }
    // One row more than the page holds shows whether others follow: with a limit of 20, 21 rows
    // are asked for and at most 20 are sent.
    const std::vector<Store::PageItem> rows = context.store->changedItems(user, afterChange, limit + 1, &ok);
    if (!ok) {
        fail(res, 500, QStringLiteral("Cannot read the library"));
        return;
    }
    const size_t shown = std::min<size_t>(size_t(limit), rows.size());
    std::string body = "{\"items\":[";
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0)
            body += ',';
        body.append(rows[i].json.constData(), size_t(rows[i].json.size()));
    }
    body += "],\"next_cursor\":";
    // The cursor goes on from the last row sent, not from the extra one, which would otherwise be
    // skipped. If rows[19].seq is 57 and the limit 20, it is "changes:57:20"; if no row is left
    // over it is null. The index is valid because limit is at least 1, so having more rows than
    // shown means that shown is not 0.
    body += rows.size() > shown ? "\"" + std::string(kChangesCursor) + std::to_string(rows[shown - 1].seq) + ':'
                                      + std::to_string(limit) + "\""
                                : std::string("null");
    body += '}';
    res.status = 200;
    res.set_content(std::move(body), "application/json");
}

void handleList(const ApiContext &context, const httplib::Request &req, httplib::Response &res,
                const QString &status)
{
    const auto user = authenticate(context, req, res);
    if (!user)
        return;
    // status is what the path has after /summaries/, and empty for the plain list. A status word
    // selects a part of the library and goes on below; anything else has to be an id and is
    // finished here.
    if (!status.isEmpty() && !isStatus(status)) {
        // A summary's own id (the service makes them as UUIDs) asks for that one summary.
        if (QUuid::fromString(status).isNull()) {
            fail(res, 400, QStringLiteral("Unknown status: %1").arg(clipped(status)));
            return;
        }
        if (const auto summary = ownSummary(context, *user, status, res))
            reply(res, 200, summaryJson(*summary));
        return;
    }
    int limit = kDefaultPageSize;
    if (req.has_param("limit")) {
        bool ok = false;
        // toInt leaves ok false for text, for an empty value and for a number too large for an
        // int, so these get a 400; only a readable number is cut to the maximum.
        limit = QString::fromStdString(req.get_param_value("limit")).toInt(&ok);
        if (!ok || limit < 1) {
            fail(res, 400, QStringLiteral("limit must be a positive number"));
            return;
        }
        limit = std::min(limit, kMaxPageSize);
    }
    // 0 stands for no cursor, the beginning of the list, which is why a cursor that is sent has to
    // be 1 or more.
    qint64 before = 0;
    if (req.has_param("cursor")) {
        const QString cursor = QString::fromStdString(req.get_param_value("cursor"));
        // Only the plain list takes a changes cursor. Under a status, "changes:0" goes on to the
        // number check below and gets a 400. The limit read above serves as the page size unless
        // the cursor has its own; lang plays no part in this listing.
        if (status.isEmpty() && cursor.startsWith(kChangesCursor)) {
            listChanges(context, *user, cursor.mid(int(qstrlen(kChangesCursor))), limit, res);
            return;
        }
        bool ok = false;
        before = cursor.toLongLong(&ok);
        if (!ok || before < 1) {
            fail(res, 400, QStringLiteral("Invalid cursor"));
            return;
        }
    }
    QString language;
    // get_param_value gives "" for an absent parameter, so has_param is needed to tell a request
    // without lang from one with an empty one, which is refused.
    if (req.has_param("lang")) {
        language = languageCode(QString::fromStdString(req.get_param_value("lang")));
        if (language.isEmpty()) {
            fail(res, 400, QStringLiteral("lang must be a two-letter language code"));
            return;
        }
    }
    bool ok = false;
    // One more than asked tells whether another page follows. The items are stored as JSON
    // already, so a page is joined, not built.
    const std::vector<Store::PageItem> rows = context.store->pageItems(*user, status, language, before, limit + 1, &ok);
    if (!ok) {
        fail(res, 500, QStringLiteral("Cannot read the library"));
        return;
    }
    // With a limit of 20 and 21 rows back, shown is 20 and the cursor below is the seq of the 20th
    // row. With 20 rows or fewer all are sent and the cursor is null, also for an empty library,
    // which gives {"items":[],"next_cursor":null}.
    const size_t shown = std::min<size_t>(size_t(limit), rows.size());
    std::string body = "{\"items\":[";
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0)
            body += ',';
        body.append(rows[i].json.constData(), size_t(rows[i].json.size()));
    }
    body += "],\"next_cursor\":";
    // The number is quoted, so next_cursor is a string or null in both listings, and a client can
    // send it back as it came without knowing its form.
    body += rows.size() > shown ? "\"" + std::to_string(rows[shown - 1].seq) + "\"" : std::string("null");
    body += '}';
    res.status = 200;
    res.set_content(std::move(body), "application/json");
}

void handleStatus(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    const auto user = authenticate(context, req, res);
    QJsonObject body;
    QString status;
    if (!user || !bodyObject(req, res, &body) || !stringMember(body, QStringLiteral("status"), res, &status))
        return;
    // " Read " is taken as "read". The one status goes for all the updates of the request; only
    // progress and read_style belong to the single update.
    status = status.trimmed().toLower();
    if (!isStatus(status)) {
        fail(res, 400, QStringLiteral("Unknown status: %1").arg(clipped(status)));
        return;
    }
    const QJsonValue updatesValue = body.value(QStringLiteral("updates"));
    if (!updatesValue.isArray()) {
        fail(res, 400, QStringLiteral("Field updates must be an array"));
        return;
    }
    const QJsonArray array = updatesValue.toArray();
    // Refused rather than cut short: the client would otherwise take the updates past the limit
    // for stored.
    if (array.size() > kMaxStatusUpdates) {
        fail(res, 400, QStringLiteral("At most %1 updates at once").arg(kMaxStatusUpdates));
        return;
    }
    // All entries are checked and collected before the store is called, so a bad one at the end of
    // the array still returns with nothing changed. An empty array passes and is handed on as it
    // is.
    QVector<StatusUpdate> updates;
    for (const QJsonValue &element : array) {
        if (!element.isObject()) {
            fail(res, 400, QStringLiteral("Every update must be an object"));
            return;
        }
        const QJsonObject object = element.toObject();
        StatusUpdate update;
        if (!stringMember(object, QStringLiteral("id"), res, &update.id))
            return;
        const QJsonValue progress = object.value(QStringLiteral("progress"));
        // Absent and null both leave the update's progress as constructed. The ends of the range
        // are allowed: 0 and 1 pass, 1.01 does not.
        if (!progress.isUndefined() && !progress.isNull()) {
            if (!progress.isDouble() || !std::isfinite(progress.toDouble()) || progress.toDouble() < 0
                || progress.toDouble() > 1) {
                fail(res, 400, QStringLiteral("progress must be a number from 0 to 1"));
                return;
            }
            update.progress = progress.toDouble();
        }
        const QJsonValue readStyle = object.value(QStringLiteral("read_style"));
        if (!readStyle.isUndefined() && !readStyle.isNull()) {
            if (!readStyle.isString() || readStyle.toString().size() > 64) {
                fail(res, 400, QStringLiteral("read_style must be a short string"));
                return;
            }
            update.readStyle = readStyle.toString().trimmed();
        }
        updates.append(update);
    }
    // The updates go to the store in one call, which answers for all of them together: one unknown
    // id makes the whole request a 404.
    switch (context.store->updateStatuses(*user, updates, status)) {
    case Store::UpdateResult::Updated:
        // This is the number of entries sent, so an id that is listed twice counts twice.
        reply(res, 200, QJsonObject{{QStringLiteral("updated"), updates.size()}});
        return;
    case Store::UpdateResult::UnknownId:
        fail(res, 404, QStringLiteral("Unknown summary in the updates; nothing was changed"));
        return;
    case Store::UpdateResult::Failed:
        fail(res, 500, QStringLiteral("Cannot store the status"));
        return;
    }
}

void handleTranslate(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    const auto request = summaryRequest(context, req, res);
    if (!request)
        return;
    const SummaryRecord &summary = request->summary;
    const QString &language = request->language;
    // Text that is already there is answered with 200 and the summary, without a job. This covers
    // the summary's own language as well, so a pair such as en to en is not looked for below.
    if (hasTextIn(summary, language)) {
        reply(res, 200, summaryJson(summary));
        return;
    }
    // Asked before queueing, so that the client gets a 422 now and not a job for a language pair
    // that is not installed.
    if (!context.translator->canTranslate(summary.language, language)) {
        fail(res, 422, QStringLiteral("No translation from %1 to %2 is installed on this service")
                           .arg(summary.language.isEmpty() ? QStringLiteral("an unknown language") : summary.language,
                                language));
        return;
    }
    queueForSummary(context, Job::Translate, *request, QStringLiteral("Cannot queue the translation"), res);
}

void handleNarrate(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    const auto request = summaryRequest(context, req, res);
    if (!request)
        return;
    const SummaryRecord &summary = request->summary;
    const QString &language = request->language;
    // The same entry that handleNarrationDownload requires. A client that gets this 200 can go on
    // to fetch the audio, without a new job.
    if (summary.narrationDurations.contains(language)) {
        reply(res, 200, summaryJson(summary));
        return;
    }
    // The text is looked for before the voice, so a client that lacks both is first told to have
    // the summary translated.
    if (!hasTextIn(summary, language)) {
        fail(res, 422, QStringLiteral("The summary has no text in %1 yet; translate it first").arg(language));
        return;
    }
    if (!context.narrator->hasVoice(language)) {
        fail(res, 422, QStringLiteral("No voice for %1 is installed on this service").arg(language));
        return;
    }
    // When the language is the summary's own, this is an empty object and the text comes from the
    // summary itself. Otherwise hasTextIn has made sure that the entry exists.
    const QJsonObject translation = summary.translations.value(language).toObject();
    const QString text = summary.language == language
        ? summary.title + QLatin1Char('\n') + summary.body
        : translation.value(QStringLiteral("title")).toString() + QLatin1Char('\n')
            + translation.value(QStringLiteral("body")).toString();
    // The text is put together here only to be measured, as title, line break and body; the job
    // carries the summary's seq and the language. An empty result means that the length is
    // acceptable.
    const QString tooLong = Narrator::lengthProblem(text);
    if (!tooLong.isEmpty()) {
        fail(res, 422, tooLong);
        return;
    }
    queueForSummary(context, Job::Narrate, *request, QStringLiteral("Cannot queue the narration"), res);
}

void handleNarrationDownload(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    const auto user = authenticate(context, req, res);
    if (!user)
        return;
    const auto summary = ownSummary(context, *user, pathPart(req, 1), res);
    if (!summary)
        return;
    // An absent lang reads as "" and is refused with the others. What passes is two letters a to
    // z, so the file name below is made of the stored id and a checked code.
    const QString language = languageCode(QString::fromStdString(req.get_param_value("lang")));
    if (language.isEmpty()) {
        fail(res, 400, QStringLiteral("lang must be a two-letter language code"));
        return;
    }
    // Shared because the content provider below goes on reading after this function has returned;
    // the file is closed when the last copy of the lambda is gone.
    auto file = std::make_shared<QFile>(narrationFilePath(context.narrationDir, summary->id, language));
    // Both are needed: the summary has to list the narration and the file has to open. A file that
    // the summary does not list is not served.
    if (!summary->narrationDurations.contains(language) || !file->open(QIODevice::ReadOnly)) {
        fail(res, 404, QStringLiteral("No narration in %1").arg(language));
        return;
    }
    res.status = 200;
    // The library calls the provider repeatedly with a growing offset until the announced size is
    // sent. Each call reads at most 64 KiB, so a long narration is never held in memory whole:
    // 150000 bytes go out as 65536, 65536 and 18928.
    res.set_content_provider(size_t(file->size()), "audio/mpeg",
                             [file](size_t offset, size_t length, httplib::DataSink &sink) {
                                 if (!file->seek(qint64(offset)))
                                     return false;
                                 const QByteArray chunk = file->read(qint64(std::min<size_t>(length, 64 * 1024)));
                                 // An empty read means that the file can no longer supply the
                                 // announced size; returning false then ends the transfer, as it
                                 // does when the client cannot be written to.
                                 return !chunk.isEmpty() && sink.write(chunk.constData(), size_t(chunk.size()));
                             });
}

// Deletes one of the caller's summaries with its translations, narrations and jobs; the
// caller's other devices learn of it from the changes listing. Another user's summary is as
// unknown as one that never was.
void handleDelete(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    const auto user = authenticate(context, req, res);
    if (!user)
        return;
    const QString id = pathPart(req, 1);
    QStringList languages;
    switch (context.store->deleteSummary(*user, id, &languages)) {
    // The files are removed only once the store has confirmed the deletion, so a failed one leaves
    // the audio in place. The store hands back the languages because the summary can no longer be
    // asked for them. A file that cannot be removed is logged, and the reply is still 204, since
    // the summary itself is gone.
    case Store::DeleteResult::Deleted:
        for (const QString &language : languages) {
            const QString path = narrationFilePath(context.narrationDir, id, language);
            if (QFile::exists(path) && !QFile::remove(path))
                qWarning().noquote() << "[api] Cannot remove the narration" << path;
        }
        res.status = 204;
        return;
    case Store::DeleteResult::UnknownId:
        fail(res, 404, QStringLiteral("Unknown summary: %1").arg(clipped(id)));
        return;
    case Store::DeleteResult::Failed:
        fail(res, 500, QStringLiteral("Cannot delete the summary"));
        return;
    }
}

// A longer list is refused, not cut, so a client that follows more jobs has to spread them over
// several requests.
const int kMaxJobIds = 100;

QString jobKindName(Job::Kind kind)
{
    // Without a default case a compiler can warn when a kind is added to Job and not named here.
    // The return after the switch serves a value outside the enumeration.
    switch (kind) {
    case Job::Summarize: return QStringLiteral("summarize");
    case Job::Translate: return QStringLiteral("translate");
    case Job::Narrate: return QStringLiteral("narrate");
    }
    return QString();
}

// The caller's jobs among ?ids=1,2,3: where each stands, and why a failed one failed.
void handleJobs(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    const auto user = authenticate(context, req, res);
    if (!user)
        return;
    // Empty parts are dropped, so "4,,7," names two jobs. An absent ids parameter reads as "",
    // leaves no part and is refused.
    const QStringList texts = QString::fromStdString(req.get_param_value("ids")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (texts.isEmpty() || texts.size() > kMaxJobIds) {
        fail(res, 400, QStringLiteral("ids must list 1 to %1 job ids").arg(kMaxJobIds));
        return;
    }
    QVector<qint64> ids;
    for (const QString &text : texts) {
        bool ok = false;
        const qint64 id = text.trimmed().toLongLong(&ok);
        // One bad id refuses the whole request, so a client does not mistake a mistyped id for a
        // job that is merely not in the reply.
        if (!ok || id < 1) {
            fail(res, 400, QStringLiteral("ids must list 1 to %1 job ids").arg(kMaxJobIds));
            return;
        }
        ids.append(id);
    }
    bool ok = false;
    const std::vector<JobState> states = context.store->jobStates(*user, ids, &ok);
    if (!ok) {
        fail(res, 500, QStringLiteral("Cannot read the jobs"));
        return;
    }
    QJsonArray jobs;
    for (const JobState &state : states) {
        QJsonObject job{{QStringLiteral("id"), QString::number(state.id)},
                        {QStringLiteral("kind"), jobKindName(state.kind)},
                        {QStringLiteral("state"), state.state},
                        {QStringLiteral("attempts"), state.attempts}};
        if (state.kind == Job::Summarize)
            job.insert(QStringLiteral("source"), state.source);
        // A Summarize job has this member only once there is a summary to name, so a client can
        // take its presence as the sign. The other kinds start from a summary and have the member
        // in every reply.
        if (state.kind != Job::Summarize || !state.summaryId.isEmpty())
            job.insert(QStringLiteral("summary_id"), state.summaryId);
        // 0 means that no narration job belongs to this one; otherwise the client can ask for that
        // job by the number given here.
        if (state.narrationJobId != 0)
            job.insert(QStringLiteral("narration_job_id"), QString::number(state.narrationJobId));
        if (!state.language.isEmpty())
            job.insert(QStringLiteral("language"), state.language);
        // Only failed jobs have these two members, so a client should look at the state before it
        // reads them.
        if (state.state == QLatin1String("failed")) {
            job.insert(QStringLiteral("reason"), state.reason);
            job.insert(QStringLiteral("message"), state.message);
        }
        jobs.append(job);
    }
    reply(res, 200, QJsonObject{{QStringLiteral("jobs"), jobs}});
}

// What the service can translate and narrate: every installed language pair and voice, by
// two-letter codes. Asked with a session, as every route but registration and login is: it
// tells about this installation, which is no business of anyone without an account.
void handleLanguages(const ApiContext &context, const httplib::Request &req, httplib::Response &res)
{
    if (!authenticate(context, req, res))
        return;
    QJsonArray translations;
    // Each pair has a direction: from en to fi does not imply from fi to en, which would be a pair
    // of its own.
    const QList<QPair<QString, QString>> pairs = context.translator->pairs();
    for (const QPair<QString, QString> &pair : pairs)
        translations.append(QJsonObject{{QStringLiteral("from"), pair.first}, {QStringLiteral("to"), pair.second}});
    reply(res, 200, QJsonObject{{QStringLiteral("translations"), translations},
                                {QStringLiteral("voices"), QJsonArray::fromStringList(context.narrator->voices())}});
}

} // namespace

// Gives two ASCII letters in lower case ("EN" becomes "en") and "" for everything else, such as
// "eng", "e1" or " en". Only the form is checked, not whether such a language exists. The result
// goes into narration file names, so wider rules here would widen what those can contain.
QString languageCode(const QString &text)
{
    if (text.size() != 2)
        return QString();
    for (const QChar c : text) {
        if (!(c >= QLatin1Char('a') && c <= QLatin1Char('z')) && !(c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            return QString();
    }
    return text.toLower();
}

// Keeps text sent by a client short when an error message repeats it. Up to 200 UTF-16 units are
// returned unchanged; a longer text becomes its first 200 and "...", or its first 199 when the
// 200th unit is the first half of a pair.
QString clipped(const QString &value)
{
    const int kMaxShown = 200;
    if (value.size() <= kMaxShown)
        return value;
    // Never half a surrogate pair.
    const int cut = value.at(kMaxShown - 1).isHighSurrogate() ? kMaxShown - 1 : kMaxShown;
    return value.left(cut) + QStringLiteral("...");
}

QString normalizedSource(const QString &url)
{
    return QUrl(url.trimmed(), QUrl::StrictMode).adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

// Summary "abc" in "en" gives <narrationDir>/abc_en.mp3. Download and deletion both find the file
// by this name, so code that writes a narration has to use it too, and a change here would leave
// existing files unfound.
QString narrationFilePath(const QString &narrationDir, const QString &summaryId, const QString &language)
{
    return narrationDir + QLatin1Char('/') + summaryId + QLatin1Char('_') + language + QStringLiteral(".mp3");
}

void installRoutes(httplib::Server &server, const ApiContext &context)
{
    using httplib::Request;
    using httplib::Response;
    // Each handler holds its own copy of the context, because it runs long after this function has
    // returned. The copies share what the context points to, such as logins, which therefore has
    // to live as long as the server handles requests.
    const ApiContext c = context;
    server.Post("/register", withBody([c](const Request &req, Response &res) { handleRegister(c, req, res); }));
    server.Post("/login", withBody([c](const Request &req, Response &res) { handleLogin(c, req, res); }));
    server.Post("/logout", withBody([c](const Request &req, Response &res) { handleLogout(c, req, res); }));
    server.Post("/password", withBody([c](const Request &req, Response &res) { handlePassword(c, req, res); }));
    server.Get("/me", [c](const Request &req, Response &res) { handleMe(c, req, res); });
    server.Patch("/me/preferences", withBody([c](const Request &req, Response &res) { handlePreferences(c, req, res); }));
    server.Post("/summarize", withBody([c](const Request &req, Response &res) { handleSummarize(c, req, res); }));
    server.Get("/summaries", [c](const Request &req, Response &res) { handleList(c, req, res, QString()); });
    // The group takes one path segment without a slash, so "/summaries/read" and "/summaries/<id>"
    // come here while "/summaries/<id>/audio" does not. handleList tells a status from an id.
    server.Get(R"(/summaries/([^/]+))",
               [c](const Request &req, Response &res) { handleList(c, req, res, pathPart(req, 1)); });
    server.Delete(R"(/summaries/([^/]+))", [c](const Request &req, Response &res) { handleDelete(c, req, res); });
    // A fixed path beside the patterns with an id: those for POST need a further segment,
    // /translate or /tts, so they cannot take this one.
    server.Post("/summaries/status", withBody([c](const Request &req, Response &res) { handleStatus(c, req, res); }));
    server.Post(R"(/summaries/([^/]+)/translate)", withBody([c](const Request &req, Response &res) { handleTranslate(c, req, res); }));
    server.Post(R"(/summaries/([^/]+)/tts)", withBody([c](const Request &req, Response &res) { handleNarrate(c, req, res); }));
    server.Get(R"(/summaries/([^/]+)/audio)", [c](const Request &req, Response &res) { handleNarrationDownload(c, req, res); });
    server.Get("/jobs", [c](const Request &req, Response &res) { handleJobs(c, req, res); });
    server.Get("/languages", [c](const Request &req, Response &res) { handleLanguages(c, req, res); });
    // Every route that takes a body is registered above through withBody, which reads it up
    // to the cap. Any other request with a body ends here: the library would read a chunked
    // one whole before answering.
    const auto unknown = withBody([](const Request &, Response &res) { res.status = 404; });
    // The server tries the routes of a method in the order of registration and ".*" fits every
    // path, so these have to stay last; a route added after them would not be reached.
    server.Post(".*", unknown);
    server.Put(".*", unknown);
    server.Patch(".*", unknown);

    // Statuses set by the library itself (unknown path, body over the cap) get a JSON message
    // too; a handler's own message is left as it is.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const Request &, Response &res) {
        // A handler that calls fail() has set a body, which tells its reply from one that has only
        // a status, such as the 404 of the catch-all routes above.
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        QString message;
        switch (res.status) {
        case 404: message = QStringLiteral("Not Found"); break;
        case 405: message = QStringLiteral("Method Not Allowed"); break;
        case 413: message = QStringLiteral("Request body too large"); break;
        default: message = QStringLiteral("HTTP error %1").arg(res.status); break;
        }
        // The status is passed back unchanged, and only the message is added.
        fail(res, res.status, message);
        return httplib::Server::HandlerResponse::Handled;
    }));
    // An exception that leaves a handler becomes a plain 500. Its text is not passed on to the
    // client.
    server.set_exception_handler([](const Request &, Response &res, std::exception_ptr) {
        fail(res, 500, QStringLiteral("Internal Server Error"));
    });
    // The request log is the HTTP server's (HttpServer).
}
