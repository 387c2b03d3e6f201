#include "sync/librarysyncer.h"

#include "filemanager.h"
#include "store/summaryrecord.h"
#include "summarycachewriter.h"
#include "sync/servicequeue.h"
#include "ui/summarylibrary.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QVariantList>

#include <algorithm>

namespace {

const char kChangesCursor[] = "changes:";
const int kMaxRetryMs = 5 * 60 * 1000;

bool isChangesCursor(const QString &cursor)
{
    return cursor.startsWith(QLatin1String(kChangesCursor));
}

} // namespace

const char LibrarySyncer::kChangesKey[] = "libraryChangesSeen";

LibrarySyncer::LibrarySyncer(QObject *parent)
    : QObject(parent)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &LibrarySyncer::start);
}

void LibrarySyncer::setQueue(ServiceQueue *queue)
{
    if (m_queue == queue)
        return;
    if (m_queue) {
        disconnect(m_queue.data(), nullptr, this, nullptr);
        if (m_queue->client())
            disconnect(m_queue->client(), nullptr, this, nullptr);
    }
    m_queue = queue;
    if (queue) {
        auto connectClient = [this, queue]() {
            SummarizerClient *client = queue->client();
            if (!client)
                return;
            connect(client, &SummarizerClient::summariesReceived, this, &LibrarySyncer::onPage, Qt::UniqueConnection);
            connect(client, &SummarizerClient::getSummariesError, this, &LibrarySyncer::onError, Qt::UniqueConnection);
        };
        connectClient();
        connect(queue, &ServiceQueue::clientChanged, this, connectClient);
        // A session that starts syncs; one that ends stops what runs.
        connect(queue, &ServiceQueue::loggedInChanged, this, [this]() {
            if (m_queue && m_queue->loggedIn())
                startSoon();
        });
        connect(queue, &ServiceQueue::sessionEnded, this, &LibrarySyncer::sessionEnded);
        // The service answers again: a sync that failed runs now instead of after its pause.
        connect(queue, &ServiceQueue::callFinished, this, [this](RequestKind kind, bool ok) {
            if (ok && kind != RequestKind::GetSummaries && m_retry.isActive()) {
                m_retry.stop();
                start();
            }
        });
        // The sync at start, once everything the objects are given has been set.
        startSoon();
    }
    emit queueChanged();
}

void LibrarySyncer::setWriter(SummaryCacheWriter *writer)
{
    if (m_writer == writer)
        return;
    m_writer = writer;
    emit writerChanged();
}

void LibrarySyncer::setFileManager(FileManager *fileManager)
{
    if (m_fileManager == fileManager)
        return;
    if (m_fileManager)
        disconnect(m_fileManager.data(), nullptr, this, nullptr);
    m_fileManager = fileManager;
    // A sync asked for while the library's index was built starts once it is.
    if (fileManager) {
        connect(fileManager, &FileManager::summaryIndexBuildingChanged, this, [this]() {
            if (m_startPending && m_fileManager && !m_fileManager->summaryIndexBuilding())
                start();
        });
    }
    emit fileManagerChanged();
}

void LibrarySyncer::setPage(int page)
{
    if (m_page == page)
        return;
    m_page = page;
    emit pageChanged();
}

void LibrarySyncer::startSoon()
{
    // A sync started meanwhile (by the user, say) is the one asked for: it is not run twice,
    // even when it has already ended by then.
    m_startPending = true;
    QTimer::singleShot(0, this, [this]() {
        if (m_startPending && m_queue && m_queue->loggedIn())
            start();
    });
}

bool LibrarySyncer::start()
{
    if (m_running || !m_queue || !m_queue->loggedIn() || !m_fileManager || !m_writer)
        return false;
    if (m_fileManager->summaryIndexBuilding()) {
        // The first start of a large library builds its index on a worker thread; the sync's
        // saves and stale check would wait for it on this thread and hold the window, so the
        // sync waits instead and starts by itself when the index is built.
        m_startPending = true;
        return false;
    }
    m_startPending = false;
    m_retry.stop();
    m_running = true;
    emit runningChanged();
    if (!m_lastError.isEmpty()) {
        m_lastError.clear();
        emit lastErrorChanged();
    }
    m_received = 0;
    emit receivedChanged();
    m_seen.clear();

    const QVariantMap state = m_fileManager->loadSyncState();
    const QString interrupted = state.value(QStringLiteral("last_cursor")).toString();
    const QString changesSeen = m_fileManager->configValue(QLatin1String(kChangesKey)).toString();
    m_lastChange = isChangesCursor(changesSeen) ? changesSeen.mid(int(qstrlen(kChangesCursor))).toLongLong() : 0;
    if (!interrupted.isEmpty()) {
        // Goes on where it stopped; what it had seen before is not known, so nothing is
        // removed as stale at its end.
        m_cursor = interrupted;
        m_mode = isChangesCursor(interrupted) ? Mode::Changes : Mode::Plain;
        m_fromStart = false;
        qDebug() << "[LibrarySyncer] Resuming the sync at" << interrupted;
    } else {
        m_mode = Mode::Changes;
        m_cursor = QLatin1String(kChangesCursor) + QString::number(m_lastChange);
        m_fromStart = m_lastChange == 0;
    }
    m_firstPage = true;
    setPage(0);
    // Nothing is written yet: a sync cut off before its first page starts again from the same
    // cursor, and a sync that finds nothing changed leaves the configuration file untouched.
    m_stateWasClean = interrupted.isEmpty() && !state.value(QStringLiteral("sync_in_progress")).toBool()
        && state.value(QStringLiteral("sync_error")).toString().isEmpty();
    m_changesSeen = changesSeen;
    // What the user changed goes first, so that the pages already hold it.
    m_queue->flushOutbox();
    requestPage(m_cursor);
    return true;
}

void LibrarySyncer::requestPage(const QString &cursor)
{
    m_waitingForPage = true;
    setPage(1);
    m_queue->getSummaries(kPageSize, cursor);
}

void LibrarySyncer::onPage(const QJsonArray &items, const QString &nextCursor)
{
    if (!m_running || !m_waitingForPage || !m_fileManager)
        return;
    m_firstPage = false;
    QVariantList save;
    QVariantList gone;
    for (const QJsonValue &value : items) {
        QJsonObject item = value.toObject();
        const QString id = item.value(SummaryKey::id()).toString();
        if (id.isEmpty())
            continue;
        m_lastChange = std::max(m_lastChange, item.value(QLatin1String("change_seq")).toVariant().toLongLong());
        if (item.value(QLatin1String("deleted")).toBool()) {
            gone.append(id);
            m_seen.remove(id);
            continue;
        }
        m_seen.insert(id);
        // What waits in the outbox is newer than what the service sent.
        const QString pending = m_queue ? m_queue->pendingChange(id) : QString();
        if (pending == QLatin1String("delete"))
            continue;
        if (!pending.isEmpty())
            item.insert(SummaryKey::status(), pending);
        save.append(item.toVariantMap());
    }
    if (!gone.isEmpty())
        m_fileManager->deleteSummaries(gone);
    if (!save.isEmpty() && m_writer)
        m_writer->enqueue(m_fileManager.data(), save);
    m_received += items.size();
    emit receivedChanged();

    if (!nextCursor.isEmpty()) {
        m_cursor = nextCursor;
        m_fileManager->saveSyncState(QString(), nextCursor, true, QString());
        m_stateWasClean = false;
        setPage(m_page + 1);
        return;
    }
    m_waitingForPage = false;
    finish(true, QString());
}

void LibrarySyncer::onError(const QString &message)
{
    if (!m_running || !m_waitingForPage)
        return;
    m_waitingForPage = false;
    if (m_mode == Mode::Changes && m_firstPage && message.startsWith(QLatin1String("HTTP 400"))) {
        // A service without the changes listing: the plain one, from its start.
        qDebug() << "[LibrarySyncer] The service does not list changes; syncing the whole library";
        m_fileManager->saveConfigValue(QLatin1String(kChangesKey), QString());
        m_mode = Mode::Plain;
        m_fromStart = true;
        m_lastChange = 0;
        m_cursor.clear();
        m_firstPage = false;
        m_fileManager->saveSyncState(QString(), QString(), true, QString());
        m_stateWasClean = false;
        requestPage(QString());
        return;
    }
    finish(false, message);
}

void LibrarySyncer::finish(bool ok, const QString &message)
{
    bool removedStale = false;
    if (ok) {
        if (m_fromStart) {
            // Summaries made from the reading folder's files live only on the phone: never stale.
            SummaryLibrary library;
            library.setFileManager(m_fileManager.data());
            QVariantMap seen;
            for (const QString &id : qAsConst(m_seen))
                seen.insert(id, true);
            const QStringList stale = library.idsNotSeen(seen);
            if (!stale.isEmpty())
                m_fileManager->deleteSummaries(QVariantList(stale.cbegin(), stale.cend()));
            removedStale = !stale.isEmpty();
        }
        const QString changesSeen = m_mode == Mode::Changes
            ? QLatin1String(kChangesCursor) + QString::number(m_lastChange)
            : m_changesSeen;
        // A sync that brought nothing, over a state already at rest, writes no file at all.
        if (m_received > 0 || removedStale || !m_stateWasClean || changesSeen != m_changesSeen) {
            if (changesSeen != m_changesSeen)
                m_fileManager->saveConfigValue(QLatin1String(kChangesKey), changesSeen);
            const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
            m_fileManager->saveSyncState(now, QString(), false, QString());
        }
        m_retryMs = 0;
    } else {
        // The cursor stays: the next sync goes on from the page that failed.
        m_fileManager->saveSyncState(QString(), m_cursor, false, message);
        m_lastError = message;
        emit lastErrorChanged();
        if (m_queue && m_queue->loggedIn()) {
            m_retryMs = m_retryMs == 0 ? m_firstRetryMs : std::min(m_retryMs * 2, kMaxRetryMs);
            m_retry.start(m_retryMs);
        }
    }
    m_running = false;
    setPage(0);
    emit runningChanged();
    emit finished(ok, message);
}

void LibrarySyncer::sessionEnded()
{
    m_retry.stop();
    m_retryMs = 0;
    // Another account may log in next: its library starts from nothing.
    if (m_fileManager) {
        m_fileManager->saveConfigValue(QLatin1String(kChangesKey), QString());
        m_fileManager->saveSyncState(QString(), QString(), false, QString());
    }
    if (m_running) {
        m_waitingForPage = false;
        m_running = false;
        setPage(0);
        emit runningChanged();
        emit finished(false, QStringLiteral("Not logged in. Please login first."));
    }
}
