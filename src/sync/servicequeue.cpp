/*
 * Runs calls to the service strictly one after another and keeps the user's library changes in a
 * saved outbox until the service takes them. A call enters through enqueue(), is started by pump()
 * and ends in outcome(), which is reached through signals connected from the table of outcomes and
 * then schedules the next pump(). Outbox changes travel as such calls too: flushOutbox() queues
 * them, and the end of each removes its change or leaves it for a later flush. The login state
 * runs through all of this, since a changed token is handed to the fetcher and a login to another
 * account empties the outbox.
 */
#include "sync/servicequeue.h"

#include "filemanager.h"
#include "net/buildsettings.h"
#include "net/servicerequest.h"
#include "summaryaudiocachefetcher.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

// Only JSON error texts are read from the replies the queue reads itself; nothing else is kept.
const qint64 kMaxDeleteReplyBytes = 64 * 1024;

// Works as a gate in two places: sendStatus() ignores any other word, and loadOutbox() skips saved
// entries with one. "delete" is not among them, because deletions are made only by deleteSummary()
// and loadOutbox() tests for them separately.
bool isStatusAction(const QString &action)
{
    return action == QLatin1String("read") || action == QLatin1String("keep") || action == QLatin1String("unread");
}

// "HTTP <status>: <error>" from a reply the queue sent itself, or Qt's text without a status.
QString replyFailure(QNetworkReply *reply)
{
    // The attribute is missing when no HTTP answer came, and toInt() then gives 0, so 0 stands for
    // "no answer" here and in the two finish handlers.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString message = status == 0 ? reply->errorString() : QStringLiteral("HTTP %1").arg(status);
    // At most 64 KiB are parsed. A body that is cut off, empty or not JSON gives an empty object,
    // and the message then stays at the bare status, such as "HTTP 500".
    const QJsonObject body = QJsonDocument::fromJson(reply->read(kMaxDeleteReplyBytes)).object();
    if (status != 0 && body.value(QLatin1String("error")).isString())
        message = QStringLiteral("HTTP %1: %2").arg(status).arg(body.value(QLatin1String("error")).toString());
    return message;
}

} // namespace

// The queue's own signals are connected once here and last as long as the object; the client's are
// connected again in setClient(). The type is registered because callFinished() carries a
// RequestKind, which a queued connection has to copy. Loading the outbox sends nothing: the
// changes wait for a flushOutbox() with a session.
ServiceQueue::ServiceQueue(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    qRegisterMetaType<RequestKind>();
    connectAllOutcomes(std::make_index_sequence<std::size_t(RequestKind::Count)>(), true);
    loadOutbox();
}

ServiceQueue::~ServiceQueue() = default;

// Sender is deduced from the signal's class and tells whose signal this is. The table is walked
// once with own true, which connects only the ServiceQueue rows, and once per client with own
// false, which connects only the client's. Without that split, each new client would connect the
// queue's own signals a second time.
template <typename Sender, typename... Args>
void ServiceQueue::connectOutcome(RequestKind kind, const Outcome<void (Sender::*)(Args...)> &outcome, bool own)
{
    const bool ok = outcome.ok;
    if constexpr (std::is_same<Sender, ServiceQueue>::value) {
        if (own)
            connect(this, outcome.signal, this, [this, kind, ok]() { this->outcome(kind, ok); });
    } else {
        if (own || !m_client)
            return;
        if constexpr (std::is_same<decltype(outcome.signal), decltype(&SummarizerClient::summariesReceived)>::value) {
            // A page with a next cursor is followed by the next one; only the last ends the call.
            m_clientConnections.append(connect(m_client.data(), outcome.signal, this,
                                               [this, kind, ok](const QJsonArray &, const QString &nextCursor) {
                                                   // With pages whose cursors are "p2", "p3" and empty,
                                                   // the first two pass without effect and the third
                                                   // ends the call. Ending at the first would let the
                                                   // next call start while pages are still coming.
                                                   if (nextCursor.isEmpty())
                                                       this->outcome(kind, ok);
                                               }));
        } else {
            m_clientConnections.append(
                connect(m_client.data(), outcome.signal, this, [this, kind, ok]() { this->outcome(kind, ok); }));
        }
    }
}

template <RequestKind Kind>
void ServiceQueue::connectOutcomes(bool own)
{
    // The row is read at compile time, so the check below can refuse an empty one: a kind without
    // any signal could be started but never ended.
    constexpr auto outcomes = OutcomeSignals<Kind>::all();
    static_assert(std::tuple_size<decltype(outcomes)>::value > 0, "every kind of call ends in an outcome signal");
    std::apply([this, own](const auto &...each) { (connectOutcome(Kind, each, own), ...); }, outcomes);
}

// Every kind is instantiated here, so a kind without its row of the table does not compile.
template <std::size_t... Index>
void ServiceQueue::connectAllOutcomes(std::index_sequence<Index...>, bool own)
{
    (connectOutcomes<RequestKind(Index)>(own), ...);
}

void ServiceQueue::setClient(SummarizerClient *client)
{
    if (m_client == client)
        return;
    for (const QMetaObject::Connection &connection : qAsConst(m_clientConnections))
        disconnect(connection);
    m_clientConnections.clear();
    // Must be set before the rows are connected, because connectOutcome() reads m_client and
    // connects nothing while it is null.
    m_client = client;
    if (client) {
        // The client's rows of the table (the queue's own were connected at construction).
        connectAllOutcomes(std::make_index_sequence<std::size_t(RequestKind::Count)>(), false);
        // Kept in the same list as the outcome connections, so that the next setClient() cuts it
        // too and a replaced client can no longer change the session.
        m_clientConnections.append(connect(client, &SummarizerClient::tokenChanged, this, [this]() {
            // Before anyone is told of the new session: nothing of another account goes with it.
            takeSession();
            handSessionToFetcher();
            emit loggedInChanged();
        }));
        m_clientConnections.append(connect(client, &SummarizerClient::tokenExpired, this, &ServiceQueue::endSession));
    }
    handSessionToFetcher();
    emit clientChanged();
    emit loggedInChanged();
}

void ServiceQueue::setFetcher(SummaryAudioCacheFetcher *fetcher)
{
    if (m_fetcher == fetcher)
        return;
    // Only the connections from the old fetcher to this object are cut; others may still listen to
    // it.
    if (m_fetcher)
        disconnect(m_fetcher.data(), nullptr, this, nullptr);
    m_fetcher = fetcher;
    if (fetcher)
        connect(fetcher, &SummaryAudioCacheFetcher::sessionRefused, this, &ServiceQueue::endSession);
    handSessionToFetcher();
    emit fetcherChanged();
}

void ServiceQueue::setFileManager(FileManager *fileManager)
{
    if (m_fileManager == fileManager)
        return;
    m_fileManager = fileManager;
    emit fileManagerChanged();
}

QString ServiceQueue::token() const
{
    return m_client ? m_client->token() : QString();
}

bool ServiceQueue::loggedIn() const
{
    return m_client && !m_client->token().isEmpty();
}

// Without a client the fetcher gets an empty token, so removing the client also takes the session
// away from the fetcher.
void ServiceQueue::handSessionToFetcher()
{
    if (m_fetcher)
        m_fetcher->setSessionToken(m_client ? m_client->token() : QString());
}

// Unlike logout(), this leaves the outbox and m_sessionUser alone. Unsent changes can then go out
// when the same account returns, while takeSession() drops them if another one logs in.
void ServiceQueue::endSession()
{
    // The client forgets a refused token only in memory; the saved one would start the next
    // run, and the fetcher would go on with it. Both end here.
    if (m_client)
        m_client->logout();
    handSessionToFetcher();
    emit sessionEnded();
}

void ServiceQueue::logout()
{
    // The outbox is emptied and accountChanged() is emitted before endSession() runs, so listeners
    // let go of the account's work before the client is told to log out.
    dropOutbox(QStringLiteral("Logged out"));
    m_sessionUser.clear();
    emit accountChanged();
    endSession();
}

void ServiceQueue::dropOutbox(const QString &why)
{
    if (!m_outbox.isEmpty())
        qInfo().noquote() << QStringLiteral("[ServiceQueue] %1: %2 unsent change(s) dropped").arg(why).arg(m_outbox.size());
    // The user is cleared together with the changes, and the empty list is saved at once;
    // otherwise the dropped changes would be loaded again at the next start.
    m_outbox.clear();
    m_outboxUser.clear();
    saveOutbox();
    emit outboxChanged();
}

QString ServiceQueue::sessionUser() const
{
    if (!m_sessionUser.isEmpty())
        return m_sessionUser;
    // The account logged in before this run, as the account page saved it.
    return FileManager::readConfigObject().value(QLatin1String("userHandle")).toString();
}

// Acts only when a token is there and login() has noted a name, so a token that was cleared, or
// that changed without a login through this queue, leaves the outbox as it is.
void ServiceQueue::takeSession()
{
    if (!m_client || m_client->token().isEmpty() || m_loginUser.isEmpty())
        return;
    // The account that made the waiting changes counts first; the session's user is asked only
    // when nothing waits or the maker is not known. With changes made by "alice", a login as
    // "Alice" keeps them, as case is ignored, and a login as "bob" drops them. When no earlier
    // name is known, they are kept too.
    const QString last = m_outbox.isEmpty() || m_outboxUser.isEmpty() ? sessionUser() : m_outboxUser;
    const bool another = !last.isEmpty() && last.compare(m_loginUser, Qt::CaseInsensitive) != 0;
    m_sessionUser = m_loginUser;
    m_loginUser.clear();
    if (another) {
        dropOutbox(QStringLiteral("Another account logged in"));
        emit accountChanged();
    }
}

// ---- the queue ----

void ServiceQueue::enqueue(RequestKind kind, std::function<void()> start, std::function<void(bool)> done)
{
    // Taken before the call is added, so busyChanged() is emitted only on the step from idle to
    // busy and not for every call that joins the line.
    const bool wasBusy = busy();
    m_waiting.enqueue(Call{kind, std::move(start), std::move(done)});
    if (!wasBusy)
        emit busyChanged();
    // On an idle queue this starts the call right here, within the caller's own call, so an
    // outcome can arrive before enqueue() returns.
    pump();
}

// Can be called at any time: it does nothing while a call runs or when none waits. Calls leave in
// the order they came.
void ServiceQueue::pump()
{
    if (m_running || m_waiting.isEmpty())
        return;
    m_current = m_waiting.dequeue();
    // Set before the call starts, since outcome() ignores whatever arrives while nothing runs, and
    // a start can emit its outcome immediately.
    m_running = true;
    // This check is what lets the start functions of the client's kinds use m_client without
    // testing it. Delete and Unread are let through because their senders cope with a missing
    // client and report the failure by their own signals.
    if (!m_client && m_current.kind != RequestKind::Delete && m_current.kind != RequestKind::Unread) {
        // Nothing can send it; it ends as failed at once.
        outcome(m_current.kind, false);
        return;
    }
    m_current.start();
}

// An outcome is matched by kind only. One that arrives with nothing running, or of another kind
// than the running call, is ignored: a loginError while a Summarize runs does not end the
// Summarize.
void ServiceQueue::outcome(RequestKind kind, bool ok)
{
    if (!m_running || kind != m_current.kind)
        return;
    // The call is moved out and the queue marked idle before done and the signal run, because
    // either may enqueue a new call, which then becomes the current one and must not be
    // overwritten here.
    const Call finished = std::move(m_current);
    m_current = Call();
    m_running = false;
    if (finished.done)
        finished.done(ok);
    emit callFinished(kind, ok);
    // The next call starts from the event loop: an outcome can be emitted inside the call
    // that started the request, and the client must be out of its handler first.
    if (!m_pumpScheduled) {
        // One timer is enough: if a new call has started and ended before it fires, its end finds
        // the flag set and adds no second timer. busyChanged() for the idle state comes from the
        // timer as well, once pump() has found nothing more to start.
        m_pumpScheduled = true;
        QTimer::singleShot(0, this, [this]() {
            m_pumpScheduled = false;
            pump();
            if (!busy())
                emit busyChanged();
        });
    }
}

void ServiceQueue::registerUser(const QString &userHandle, const QString &password)
{
    enqueue(RequestKind::Register, [this, userHandle, password]() { m_client->registerUser(userHandle, password); });
}

void ServiceQueue::login(const QString &userHandle, const QString &password)
{
    enqueue(RequestKind::Login, [this, userHandle, password]() {
        // Noted when the call starts, not when it is queued. With two logins in line, the token of
        // the first must be credited to the first name, not to the one still waiting.
        m_loginUser = userHandle.trimmed();
        m_client->login(userHandle, password);
    });
}

void ServiceQueue::hello()
{
    // The client sends nothing, and says nothing, without a session.
    if (!loggedIn())
        return;
    enqueue(RequestKind::Hello, [this]() {
        // The session can end while this call waits in line, so the token is checked again. The
        // call is then ended by hand, because no signal would come to end it and the queue would
        // stand still.
        if (m_client->token().isEmpty())
            outcome(RequestKind::Hello, false);
        else
            m_client->hello();
    });
}

void ServiceQueue::updatePreferences(bool picksOptIn, const QString &preferredLanguage)
{
    enqueue(RequestKind::UpdatePreferences,
            [this, picksOptIn, preferredLanguage]() { m_client->updatePreferences(picksOptIn, preferredLanguage); });
}

void ServiceQueue::summarize(const QString &url, const QString &translation, bool narration)
{
    enqueue(RequestKind::Summarize,
            [this, url, translation, narration]() { m_client->summarize(url, translation, narration); });
}

void ServiceQueue::translateSummary(const QString &summaryId, const QString &language)
{
    enqueue(RequestKind::Translate, [this, summaryId, language]() { m_client->translateSummary(summaryId, language); });
}

void ServiceQueue::requestSummaryNarration(const QString &summaryId, const QString &language)
{
    enqueue(RequestKind::Narrate,
            [this, summaryId, language]() { m_client->requestSummaryNarration(summaryId, language); });
}

void ServiceQueue::getSummaries(int limit, const QString &cursor)
{
    enqueue(RequestKind::GetSummaries, [this, limit, cursor]() { m_client->getSummaries(limit, cursor); });
}

// ---- the outbox ----

QString ServiceQueue::outboxPath()
{
    return FileManager::dataDirPath() + QStringLiteral("/sync-outbox.json");
}

// A linear search is enough because a summary has at most one entry: setChange() replaces an
// existing one and loadOutbox() skips repeated ids.
int ServiceQueue::changeIndex(const QString &summaryId) const
{
    for (int i = 0; i < m_outbox.size(); ++i) {
        if (m_outbox.at(i).id == summaryId)
            return i;
    }
    return -1;
}

QString ServiceQueue::pendingChange(const QString &summaryId) const
{
    const int index = changeIndex(summaryId);
    return index < 0 ? QString() : m_outbox.at(index).action;
}

void ServiceQueue::setChange(Change change)
{
    // A fresh number for each decision lets flushOutbox() tell the end of an old request from that
    // of the newer decision which took its place.
    change.serial = ++m_nextSerial;
    // The owner is recorded with the first change and stays while the outbox holds anything. A
    // name left from an emptied outbox does no harm to this: it is overwritten here, and
    // takeSession() ignores it while nothing waits.
    if (m_outbox.isEmpty())
        m_outboxUser = sessionUser();
    const int index = changeIndex(change.id);
    if (index < 0)
        m_outbox.append(change);
    else if (m_outbox.at(index).action != QLatin1String("delete"))
        m_outbox[index] = change; // the newest decision wins; a deletion is final
    saveOutbox();
    emit outboxChanged();
}

void ServiceQueue::removeChange(const QString &summaryId)
{
    const int index = changeIndex(summaryId);
    if (index < 0)
        return;
    m_outbox.remove(index);
    saveOutbox();
    emit outboxChanged();
}

bool ServiceQueue::deleteSummary(const QString &summaryId)
{
    // The copy on the phone goes first. When that fails, nothing is queued for the service, so a
    // false result means that no deletion is waiting.
    if (!m_fileManager || !m_fileManager->deleteSummary(summaryId))
        return false;
    Change change;
    change.id = summaryId;
    change.action = QStringLiteral("delete");
    // A decision on its status that waits is superseded.
    const int index = changeIndex(summaryId);
    // A status that is already queued keeps its entry, and setChange() overwrites it in place with
    // the deletion. Its request still runs first, as the queue keeps order, but its end no longer
    // matches the serial and leaves the deletion waiting for its own.
    if (index >= 0 && !m_outbox.at(index).sending)
        m_outbox.remove(index);
    setChange(change);
    flushOutbox();
    return true;
}

void ServiceQueue::sendStatus(const QString &summaryId, int version, const QString &status, const QVariant &progress)
{
    // Case and outer spaces do not matter: " Keep " is taken as "keep". Any other word, or an
    // empty id, is dropped without a signal.
    const QString normalized = status.trimmed().toLower();
    if (summaryId.isEmpty() || !isStatusAction(normalized))
        return;
    Change change;
    change.id = summaryId;
    change.action = normalized;
    change.version = version;
    change.progress = progress;
    const int index = changeIndex(summaryId);
    if (index >= 0 && m_outbox.at(index).sending) {
        // The one on its way goes on; this one follows it.
        m_outbox.remove(index);
    }
    setChange(change);
    flushOutbox();
}

void ServiceQueue::flushOutbox()
{
    // Without a session nothing is marked as sending, so the changes stay ready for the next
    // flush.
    if (!loggedIn())
        return;
    for (Change &change : m_outbox) {
        if (change.sending)
            continue;
        // Marked before enqueue(), which may run the call at once. If that call fails on the spot,
        // done has already reset the mark, and setting it afterwards would keep the change from
        // being sent again.
        change.sending = true;
        const QString id = change.id;
        const QString action = change.action;
        const quint64 serial = change.serial;
        auto done = [this, id, serial](bool ok) {
            const int index = changeIndex(id);
            // Say "read" with serial 5 is on its way when "keep" with serial 6 replaces it: the
            // end of 5 finds 6 here and changes nothing. Without the check, the success of "read"
            // would remove the unsent "keep".
            if (index < 0 || m_outbox.at(index).serial != serial)
                return; // replaced by a newer decision, which goes its own way
            // A failure starts no new try by itself; the change stays in the outbox until the next
            // flushOutbox().
            if (ok)
                removeChange(id);
            else
                m_outbox[index].sending = false;
        };
        if (action == QLatin1String("delete")) {
            enqueue(RequestKind::Delete, [this, id]() { sendDelete(id); }, done);
        } else {
            QVariantMap update{{QStringLiteral("id"), id}, {QStringLiteral("version"), change.version}};
            // Progress is left out when it is not known, rather than sent as 0, which would read
            // as a real position at the start.
            if (change.progress.isValid() && !change.progress.isNull())
                update.insert(QStringLiteral("progress"), change.progress);
            if (action == QLatin1String("unread")) {
                // The client sends only read and keep; the service takes unread too.
                enqueue(RequestKind::Unread, [this, id, update]() { sendUnread(id, update); }, done);
                continue;
            }
            enqueue(RequestKind::PostStatus,
                    [this, update, action]() { m_client->postSummariesStatus(QVariantList{update}, action); }, done);
        }
    }
}

QNetworkRequest ServiceQueue::serviceRequest(const QString &path, QString *why) const
{
    const QString base = BuildSettings::baseUrl();
    const QString token = m_client ? m_client->token() : QString();
    // The caller recognises failure by a text in why, not by the request, so why must point to an
    // empty string before the call. It stays empty when the request can be used.
    if (base.isEmpty() || token.isEmpty() || !ServiceRequest::isSendableToken(token)) {
        *why = token.isEmpty() ? QStringLiteral("Not logged in. Please login first.")
                               : QStringLiteral("Server URL not configured");
        return QNetworkRequest();
    }
    QNetworkRequest request(QUrl(base + path));
    request.setRawHeader("User-Agent", ServiceRequest::kUserAgent);
    request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    return request;
}

void ServiceQueue::sendUnread(const QString &summaryId, const QVariantMap &update)
{
    QString why;
    QNetworkRequest request = serviceRequest(QStringLiteral("/summaries/status"), &why);
    // The failure signal is also what ends the call. Returning without it would leave m_running
    // set, and no later call would start.
    if (!why.isEmpty()) {
        emit unreadFailed(summaryId, why);
        return;
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // For id "a1", version 3 and progress 0.5 the body is
    // {"status":"unread","updates":[{"id":"a1","progress":0.5,"version":3}]}.
    const QJsonObject body{{QStringLiteral("updates"), QJsonArray{QJsonObject::fromVariantMap(update)}},
                           {QStringLiteral("status"), QStringLiteral("unread")}};
    QNetworkReply *reply = m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // An answer that grows past the limit is cut off. Aborting still emits finished(), so the
    // handler below runs and the call ends as usual.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxDeleteReplyBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, summaryId]() { onUnreadFinished(reply, summaryId); });
}

void ServiceQueue::onUnreadFinished(QNetworkReply *reply, const QString &summaryId)
{
    // Deletion waits for the event loop, so the status and body can still be read below, and each
    // return path is covered.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Gone from the service (deleted on another device): there is nothing left to mark.
    if ((status >= 200 && status < 300) || status == 404) {
        emit unreadSent(summaryId);
        return;
    }
    const QString message = replyFailure(reply);
    qWarning() << "[ServiceQueue] Marking unread failed for" << summaryId << ":" << message;
    emit unreadFailed(summaryId, message);
    // Comes after the failure signal, by which the change has already been set back to waiting. It
    // therefore outlives the refused session.
    if (status == 401)
        endSession();
}

void ServiceQueue::sendDelete(const QString &summaryId)
{
    QString why;
    QNetworkRequest request = serviceRequest(QStringLiteral("/summaries/") + ServiceRequest::pathSegment(summaryId), &why);
    if (why.isEmpty() && ServiceRequest::isDotSegment(summaryId))
        why = QStringLiteral("Server URL not configured");
    // Runs before any traffic: the change fails, remains in the outbox and is tried again at a
    // later flush.
    if (!why.isEmpty()) {
        emit deleteFailed(summaryId, why);
        return;
    }
    QNetworkReply *reply = m_network->deleteResource(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxDeleteReplyBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, summaryId]() { onDeleteFinished(reply, summaryId); });
}

void ServiceQueue::onDeleteFinished(QNetworkReply *reply, const QString &summaryId)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Gone already (another device, or an earlier try whose answer was lost) counts as done.
    if ((status >= 200 && status < 300) || status == 404) {
        qDebug() << "[ServiceQueue] Deleted on the service:" << summaryId;
        // This signal reaches outcome() through the Delete row, and the call's done function then
        // takes the change out of the outbox and its file.
        emit summaryDeleted(summaryId);
        return;
    }
    const QString message = replyFailure(reply);
    qWarning() << "[ServiceQueue] Delete failed for" << summaryId << ":" << message;
    emit deleteFailed(summaryId, message);
    if (status == 401)
        endSession();
}

void ServiceQueue::loadOutbox()
{
    // No file means an empty outbox. Content that is not a JSON array gives no entries either, so
    // the loop below does not run.
    QFile file(outboxPath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        // Each entry carries the same user, as saveOutbox() writes it, so the first one found
        // speaks for the whole outbox.
        if (m_outboxUser.isEmpty())
            m_outboxUser = entry.value(QLatin1String("user")).toString();
        Change change;
        change.id = entry.value(QLatin1String("id")).toString();
        change.action = entry.value(QLatin1String("action")).toString();
        change.version = entry.value(QLatin1String("version")).toInt();
        if (entry.contains(QLatin1String("progress")))
            change.progress = entry.value(QLatin1String("progress")).toDouble();
        const bool known = change.action == QLatin1String("delete") || isStatusAction(change.action);
        change.serial = ++m_nextSerial;
        // Entries without an id or with an unknown action are skipped, and of two with the same id
        // the first is kept. The sending mark is not in the file, so whatever was on its way when
        // the app stopped is sent again.
        if (!change.id.isEmpty() && known && changeIndex(change.id) < 0)
            m_outbox.append(change);
    }
}

void ServiceQueue::saveOutbox() const
{
    QJsonArray entries;
    for (const Change &change : m_outbox) {
        QJsonObject entry{{QStringLiteral("id"), change.id}, {QStringLiteral("action"), change.action}};
        if (!m_outboxUser.isEmpty())
            entry.insert(QStringLiteral("user"), m_outboxUser);
        // A deletion needs only its id; sendDelete() uses neither version nor progress.
        if (change.action != QLatin1String("delete"))
            entry.insert(QStringLiteral("version"), change.version);
        if (change.progress.isValid() && !change.progress.isNull())
            entry.insert(QStringLiteral("progress"), change.progress.toDouble());
        entries.append(entry);
    }
    const QByteArray bytes = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    // QSaveFile writes to a temporary file and puts it in place only at commit(), so a failed or
    // interrupted save leaves the previous outbox file whole. The list in memory is not affected
    // by a failure, and the next change tries to save all of it again.
    QSaveFile file(outboxPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        qWarning() << "[ServiceQueue] Cannot save the outbox:" << outboxPath();
        return;
    }
    if (!file.commit())
        qWarning() << "[ServiceQueue] Cannot save the outbox:" << outboxPath();
}
