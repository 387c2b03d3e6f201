#include "sync/jobwatcher.h"

#include "filemanager.h"
#include "net/buildsettings.h"
#include "net/servicerequest.h"
#include "store/configfile.h"
#include "store/summaryrecord.h"
#include "store/wholefilereader.h"
#include "store/wholefilewriter.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

namespace {

const char kFileName[] = "/pending-jobs.json";

QString summarizeKey(const QString &source)
{
    return QStringLiteral("summarize:") + source;
}

// The service keeps a page by its address without the fragment; so does the comparison.
QString sourceOf(const QString &url)
{
    return QUrl(url.trimmed()).adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

const QString kSummarize = QStringLiteral("summarize");
const QString kTranslate = QStringLiteral("translate");
const QString kNarrate = QStringLiteral("narrate");

bool isWaiting(const QString &state)
{
    return state == QLatin1String("sending") || state == QLatin1String("queued") || state == QLatin1String("running");
}

QByteArray readReply(QNetworkReply *reply)
{
    return reply->read(ServiceRequest::kMaxJsonReplyBytes);
}

} // namespace

JobWatcher::JobWatcher(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_baseUrl(BuildSettings::baseUrl())
{
    m_pollTimer.setSingleShot(true);
    // Never early: a coarse timer may fire 5 % before its time.
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pollTimer, &QTimer::timeout, this, &JobWatcher::poll);
    load();
}

JobWatcher::~JobWatcher()
{
    // Replies still open are children of the network manager and go with it, unreported.
    m_network->disconnect(this);
    for (QNetworkReply *reply : m_network->findChildren<QNetworkReply *>())
        reply->disconnect(this);
}

void JobWatcher::setToken(const QString &token)
{
    if (token == m_token)
        return;
    m_token = token;
    emit tokenChanged();
    if (m_token.isEmpty()) {
        m_pollTimer.stop();
        return;
    }
    // A new session goes on with the jobs at once, and sends what was never sent.
    const QList<Job> held = m_jobs;
    for (const Job &job : held) {
        if (job.state == QLatin1String("sending"))
            send(job);
    }
    m_quietPolls = 0;
    m_intervalMs = kFirstIntervalMs;
    if (pending() && !m_pollReply)
        QTimer::singleShot(0, this, [this]() {
            if (!m_pollReply && pending() && !m_token.isEmpty())
                poll();
        });
}

void JobWatcher::setFileManager(FileManager *fileManager)
{
    if (fileManager == m_fileManager)
        return;
    m_fileManager = fileManager;
    emit fileManagerChanged();
}

QVariantList JobWatcher::jobs() const
{
    QVariantList list;
    for (const Job &job : m_jobs) {
        QVariantMap entry;
        entry.insert(QStringLiteral("key"), job.key);
        entry.insert(QStringLiteral("kind"), job.kind);
        entry.insert(QStringLiteral("source"), job.source);
        entry.insert(QStringLiteral("summaryId"), job.summaryId);
        entry.insert(QStringLiteral("language"), job.language);
        entry.insert(QStringLiteral("state"), job.state);
        if (job.state == QLatin1String("failed")) {
            entry.insert(QStringLiteral("reason"), job.reason);
            entry.insert(QStringLiteral("message"), job.message);
        }
        list.append(entry);
    }
    return list;
}

bool JobWatcher::pending() const
{
    return std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const Job &job) { return isWaiting(job.state); });
}

int JobWatcher::indexOf(const QString &key) const
{
    for (int i = 0; i < m_jobs.size(); ++i) {
        if (m_jobs.at(i).key == key)
            return i;
    }
    return -1;
}

bool JobWatcher::translate(const QString &summaryId, const QString &language)
{
    return request(kTranslate, summaryId, language);
}

bool JobWatcher::narrate(const QString &summaryId, const QString &language)
{
    return request(kNarrate, summaryId, language);
}

bool JobWatcher::request(const QString &kind, const QString &summaryId, const QString &language)
{
    if (summaryId.isEmpty() || language.isEmpty())
        return false;
    const QString key = kind + QLatin1Char(':') + summaryId + QLatin1Char(':') + language;
    const int index = indexOf(key);
    if (index >= 0 && isWaiting(m_jobs.at(index).state))
        return false;
    Job job;
    job.key = key;
    job.kind = kind;
    job.summaryId = summaryId;
    job.language = language;
    if (index >= 0)
        m_jobs.removeAt(index);
    send(job);
    return true;
}

QVariantMap JobWatcher::jobFor(const QString &kind, const QString &summaryId, const QString &language) const
{
    const QString key = kind + QLatin1Char(':') + summaryId + QLatin1Char(':') + language;
    for (const QVariant &entry : jobs()) {
        if (entry.toMap().value(QStringLiteral("key")).toString() == key)
            return entry.toMap();
    }
    return QVariantMap();
}

void JobWatcher::checkNow()
{
    m_quietPolls = 0;
    m_intervalMs = kFirstIntervalMs;
    // An answer on its way is as good: the next wait after it is the first one again.
    if (m_pollReply || m_token.isEmpty())
        return;
    m_pollTimer.stop();
    poll();
}

bool JobWatcher::isListed(const QString &url) const
{
    return indexOf(summarizeKey(sourceOf(url))) >= 0;
}

bool JobWatcher::summarize(const QString &url, const QString &translation, bool narration)
{
    const QString source = sourceOf(url);
    const int index = indexOf(summarizeKey(source));
    if (index >= 0 && isWaiting(m_jobs.at(index).state))
        return false;
    Job job;
    job.key = summarizeKey(source);
    job.kind = QStringLiteral("summarize");
    job.source = url.trimmed();
    job.language = translation;
    job.narration = narration;
    if (index >= 0)
        m_jobs.removeAt(index);
    send(job);
    return true;
}

void JobWatcher::retry(const QString &key)
{
    const int index = indexOf(key);
    if (index < 0 || m_jobs.at(index).state != QLatin1String("failed"))
        return;
    Job job = m_jobs.takeAt(index);
    job.id.clear();
    job.reason.clear();
    job.message.clear();
    send(job);
}

void JobWatcher::dismiss(const QString &key)
{
    const int index = indexOf(key);
    if (index < 0 || isWaiting(m_jobs.at(index).state))
        return;
    m_jobs.removeAt(index);
    changed();
    // The user is here: what is still pending is looked at often again.
    if (m_pollTimer.isActive())
        schedule(true);
}

void JobWatcher::forgetAll()
{
    m_pollTimer.stop();
    // Answers still on their way belong to the account that asked: they are let go unread,
    // so that none lands on a job the next account starts under the same key.
    for (QNetworkReply *reply : m_network->findChildren<QNetworkReply *>()) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (m_jobs.isEmpty())
        return;
    qInfo().noquote() << QStringLiteral("[JobWatcher] The account changed: %1 job(s) forgotten").arg(m_jobs.size());
    m_jobs.clear();
    changed();
}

void JobWatcher::send(Job job)
{
    job.state = QStringLiteral("sending");
    const int index = indexOf(job.key);
    if (index >= 0)
        m_jobs[index] = job;
    else
        m_jobs.prepend(job);
    changed();
    if (m_token.isEmpty() || m_baseUrl.isEmpty()) {
        const QString message = m_baseUrl.isEmpty() ? QStringLiteral("Server URL not configured")
                                                    : QStringLiteral("Not logged in. Please login first.");
        m_jobs.removeAt(indexOf(job.key));
        changed();
        reportRefused(job, message);
        return;
    }
    QNetworkReply *reply = nullptr;
    if (job.kind == kSummarize) {
        QJsonObject body{{QStringLiteral("url"), job.source}};
        if (!job.language.isEmpty())
            body.insert(QStringLiteral("translation"), job.language);
        if (job.narration)
            body.insert(QStringLiteral("narration"), true);
        reply = post(QStringLiteral("/summarize"), body);
    } else {
        if (ServiceRequest::isDotSegment(job.summaryId)) {
            m_jobs.removeAt(indexOf(job.key));
            changed();
            reportRefused(job, QStringLiteral("Invalid summary id"));
            return;
        }
        const QString path = QStringLiteral("/summaries/") + ServiceRequest::pathSegment(job.summaryId)
            + (job.kind == kTranslate ? QStringLiteral("/translate") : QStringLiteral("/tts"));
        reply = post(path, QJsonObject{{QStringLiteral("language"), job.language}});
    }
    const QString key = job.key;
    connect(reply, &QNetworkReply::finished, this, [this, reply, key]() { onSent(reply, key); });
}

void JobWatcher::onSent(QNetworkReply *reply, const QString &key)
{
    reply->deleteLater();
    const int index = indexOf(key);
    if (index < 0)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = readReply(reply);
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    Job &job = m_jobs[index];
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        const Job refused = m_jobs.takeAt(index);
        changed();
        reportRefused(refused, failureMessage(reply, body));
        return;
    }
    if (status != 202) {
        // The service had the work done already: the summary came with the answer.
        const Job done = m_jobs.takeAt(index);
        changed();
        const QVariantMap record = object.toVariantMap();
        if (!SummaryRecord::id(record).isEmpty())
            saveFetched(record);
        reportReady(done, record);
        return;
    }
    job.id = object.value(QStringLiteral("job_id")).toString();
    job.state = QStringLiteral("queued");
    changed();
    // News: the back-off starts again.
    schedule(true);
}

void JobWatcher::poll()
{
    if (m_pollReply || m_token.isEmpty())
        return;
    QStringList ids;
    for (const Job &job : qAsConst(m_jobs)) {
        if ((job.state == QLatin1String("queued") || job.state == QLatin1String("running")) && !job.id.isEmpty()
            && ids.size() < kMaxIdsPerPoll)
            ids.append(job.id);
    }
    if (ids.isEmpty())
        return;
    m_askedIds = ids;
    m_pollReply = get(QStringLiteral("/jobs?ids=") + ids.join(QLatin1Char(',')));
    QNetworkReply *reply = m_pollReply;
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { onPolled(reply); });
}

void JobWatcher::onPolled(QNetworkReply *reply)
{
    reply->deleteLater();
    m_pollReply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = readReply(reply);
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        qWarning() << "[JobWatcher] Jobs could not be asked about:" << failureMessage(reply, body);
        // A session that ended waits for the next one; anything else is asked again later.
        if (status != 401)
            schedule(false);
        return;
    }
    QHash<QString, QJsonObject> answers;
    for (const QJsonValue &value : QJsonDocument::fromJson(body).object().value(QStringLiteral("jobs")).toArray()) {
        const QJsonObject answer = value.toObject();
        answers.insert(answer.value(QStringLiteral("id")).toString(), answer);
    }
    bool news = false;
    QStringList gone;
    QList<QPair<QString, QString>> finished;
    const QList<Job> asked = m_jobs;
    for (const Job &job : asked) {
        if (!m_askedIds.contains(job.id) || !(job.state == QLatin1String("queued") || job.state == QLatin1String("running")))
            continue;
        if (!answers.contains(job.id)) {
            // Not this account's, or gone with its summary: nothing will come of it.
            gone.append(job.key);
            news = true;
            continue;
        }
        const QJsonObject answer = answers.value(job.id);
        const QString state = answer.value(QStringLiteral("state")).toString();
        Job &held = m_jobs[indexOf(job.key)];
        if (state == QLatin1String("failed")) {
            // What the user asked for stays shown; a narration asked for with a page goes.
            if (held.kind == kSummarize || !held.language.isEmpty()) {
                held.state = state;
                held.reason = answer.value(QStringLiteral("reason")).toString();
                held.message = answer.value(QStringLiteral("message")).toString();
            } else {
                gone.append(job.key);
            }
            news = true;
            emit jobFailed(job.key, answer.value(QStringLiteral("reason")).toString());
        } else if (state == QLatin1String("done")) {
            const QString summaryId = answer.value(QStringLiteral("summary_id")).toString();
            const QString narrationId = answer.value(QStringLiteral("narration_job_id")).toString();
            if (summaryId.isEmpty()) {
                gone.append(job.key);
            } else if (!held.fetching) {
                held.fetching = true;
                finished.append(qMakePair(job.key, summaryId));
            }
            // (Added after the last use of held, which an append may not keep in place.)
            if (!narrationId.isEmpty() && !summaryId.isEmpty() && indexOf(QStringLiteral("narrate:") + summaryId) < 0) {
                Job narrate;
                narrate.key = QStringLiteral("narrate:") + summaryId;
                narrate.kind = QStringLiteral("narrate");
                narrate.id = narrationId;
                narrate.summaryId = summaryId;
                narrate.state = QStringLiteral("queued");
                m_jobs.append(narrate);
            }
            news = true;
        } else if (state == QLatin1String("queued") || state == QLatin1String("running")) {
            // A new attempt is news too: it ends, one way or the other, within the service's
            // time for a page, so the watcher looks often again.
            const int attempts = answer.value(QStringLiteral("attempts")).toInt();
            if (state != held.state || attempts != held.attempts) {
                held.state = state;
                held.attempts = attempts;
                news = true;
            }
        }
    }
    for (const QString &key : qAsConst(gone))
        m_jobs.removeAt(indexOf(key));
    if (news)
        changed();
    for (const auto &item : qAsConst(finished))
        fetchSummary(item.first, item.second);
    schedule(news);
}

void JobWatcher::fetchSummary(const QString &key, const QString &summaryId)
{
    QNetworkReply *reply = get(QStringLiteral("/summaries/") + ServiceRequest::pathSegment(summaryId));
    connect(reply, &QNetworkReply::finished, this, [this, reply, key]() { onFetched(reply, key); });
}

void JobWatcher::onFetched(QNetworkReply *reply, const QString &key)
{
    reply->deleteLater();
    const int index = indexOf(key);
    if (index < 0)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = readReply(reply);
    const QVariantMap record = QJsonDocument::fromJson(body).object().toVariantMap();
    const QString id = SummaryRecord::id(record);
    if (reply->error() != QNetworkReply::NoError || status != 200 || id.isEmpty()) {
        qWarning() << "[JobWatcher] A finished summary could not be fetched:" << failureMessage(reply, body);
        // Asked about again at the next poll, which fetches it again.
        m_jobs[index].fetching = false;
        schedule(false);
        return;
    }
    if (m_jobs.at(index).kind != kSummarize && m_fileManager
        && SummaryRecord::id(m_fileManager->getSummaryById(id)).isEmpty()) {
        // Deleted on the phone while its translation or narration was made: it stays deleted.
        qDebug() << "[JobWatcher] Deleted while its job ran, not saved again:" << id;
        m_jobs.removeAt(index);
        changed();
        schedule(false);
        return;
    }
    if (!saveFetched(record)) {
        qWarning() << "[JobWatcher] A finished summary could not be saved:" << id;
        m_jobs[index].fetching = false;
        schedule(false);
        return;
    }
    const Job job = m_jobs.takeAt(index);
    changed();
    reportReady(job, record);
}

bool JobWatcher::saveFetched(const QVariantMap &record)
{
    if (!m_fileManager)
        return false;
    // The reading state on the phone is the user's latest word (the sync and the outbox carry
    // it); the service's copy brings the rest.
    QVariantMap merged = record;
    const QVariantMap local = m_fileManager->getSummaryById(SummaryRecord::id(record));
    if (!SummaryRecord::id(local).isEmpty() && local.contains(SummaryKey::status()))
        merged.insert(SummaryKey::status(), local.value(SummaryKey::status()));
    return m_fileManager->saveSummary(merged);
}

void JobWatcher::reportReady(const Job &job, const QVariantMap &record)
{
    if (job.kind == kSummarize)
        emit summaryReady(job.source, SummaryRecord::id(record), SummaryRecord::title(record));
    else if (job.kind == kTranslate)
        emit translationReady(job.summaryId, job.language);
    else if (!job.language.isEmpty())
        emit narrationReady(job.summaryId, job.language);
}

void JobWatcher::reportRefused(const Job &job, const QString &message)
{
    if (job.kind == kSummarize)
        emit summarizeError(job.source, message);
    else
        emit requestError(job.kind, job.summaryId, job.language, message);
}

void JobWatcher::schedule(bool news)
{
    if (news) {
        m_quietPolls = 0;
        m_intervalMs = kFirstIntervalMs;
    } else if (++m_quietPolls > kSteadyPolls) {
        m_intervalMs = std::min(kLongestIntervalMs, m_intervalMs * 3 / 2);
    }
    const bool polled = std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const Job &job) {
        return (job.state == QLatin1String("queued") || job.state == QLatin1String("running")) && !job.id.isEmpty();
    });
    if (!polled || m_token.isEmpty()) {
        m_pollTimer.stop();
        return;
    }
    m_pollTimer.start(std::max(1, int(m_intervalMs * m_timeScale)));
    emit pollScheduled(m_pollTimer.interval());
}

void JobWatcher::changed()
{
    store();
    emit jobsChanged();
}

QNetworkReply *JobWatcher::get(const QString &path)
{
    QNetworkRequest request(QUrl(m_baseUrl + path));
    request.setRawHeader("User-Agent", ServiceRequest::kUserAgent);
    if (ServiceRequest::isSendableToken(m_token))
        request.setRawHeader("Authorization", "Bearer " + m_token.toLatin1());
    emit requestSent(QStringLiteral("GET ") + path.section(QLatin1Char('?'), 0, 0));
    return m_network->get(request);
}

QNetworkReply *JobWatcher::post(const QString &path, const QJsonObject &body)
{
    QNetworkRequest request(QUrl(m_baseUrl + path));
    request.setRawHeader("User-Agent", ServiceRequest::kUserAgent);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (ServiceRequest::isSendableToken(m_token))
        request.setRawHeader("Authorization", "Bearer " + m_token.toLatin1());
    emit requestSent(QStringLiteral("POST ") + path);
    return m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// In the client's words, which the interface turns into what the user can do.
QString JobWatcher::failureMessage(QNetworkReply *reply, const QByteArray &body)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        return QStringLiteral("Network error: ") + reply->errorString();
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    QString text = object.value(QStringLiteral("error")).toString();
    if (text.isEmpty())
        text = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    return QStringLiteral("HTTP %1: %2").arg(status).arg(text);
}

QString JobWatcher::filePath() const
{
    return ConfigFile::dataDirPath() + QLatin1String(kFileName);
}

void JobWatcher::load()
{
    QByteArray bytes;
    if (WholeFileReader(1024 * 1024).read(filePath(), &bytes) != WholeFileReader::Read)
        return;
    for (const QJsonValue &value : QJsonDocument::fromJson(bytes).array()) {
        const QJsonObject object = value.toObject();
        Job job;
        job.key = object.value(QStringLiteral("key")).toString();
        job.kind = object.value(QStringLiteral("kind")).toString();
        job.id = object.value(QStringLiteral("id")).toString();
        job.source = object.value(QStringLiteral("source")).toString();
        job.summaryId = object.value(QStringLiteral("summaryId")).toString();
        job.language = object.value(QStringLiteral("language")).toString();
        job.narration = object.value(QStringLiteral("narration")).toBool();
        job.state = object.value(QStringLiteral("state")).toString();
        job.reason = object.value(QStringLiteral("reason")).toString();
        job.message = object.value(QStringLiteral("message")).toString();
        if (job.key.isEmpty() || indexOf(job.key) >= 0 || (job.state != QLatin1String("failed") && !isWaiting(job.state)))
            continue;
        // Never answered: sent again with the next session.
        if (job.id.isEmpty() && job.state != QLatin1String("failed"))
            job.state = QStringLiteral("sending");
        m_jobs.append(job);
    }
}

void JobWatcher::store() const
{
    QJsonArray array;
    for (const Job &job : m_jobs) {
        array.append(QJsonObject{{QStringLiteral("key"), job.key},
                                 {QStringLiteral("kind"), job.kind},
                                 {QStringLiteral("id"), job.id},
                                 {QStringLiteral("source"), job.source},
                                 {QStringLiteral("summaryId"), job.summaryId},
                                 {QStringLiteral("language"), job.language},
                                 {QStringLiteral("narration"), job.narration},
                                 {QStringLiteral("state"), job.state},
                                 {QStringLiteral("reason"), job.reason},
                                 {QStringLiteral("message"), job.message}});
    }
    makePrivatePath(ConfigFile::dataDirPath());
    WholeFileWriter writer(filePath());
    if (!writer.writeWhole(QJsonDocument(array).toJson(QJsonDocument::Compact)))
        qWarning() << "[JobWatcher] The pending jobs could not be kept:" << writer.errorString();
}
