#ifndef LIBRARYSYNCER_H
#define LIBRARYSYNCER_H

#include "filemanager.h"
#include "summarycachewriter.h"
#include "sync/servicequeue.h"

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>


// Brings the library on the phone up to date with the service, through the service queue.
// The first sync lists the whole library in the order of its changes ("changes:0"); once one
// has completed, the next asks only for what changed after the last change it saw (new,
// changed and deleted summaries; a deleted one goes from the phone with its narrations). A
// service that does not know that listing gets the plain one, page after page, after which
// local summaries it no longer lists are removed. Where a sync is, the page's cursor, is kept
// through FileManager's sync state after every page, so a sync cut off by a failure or a stop
// goes on from there. A sync runs when the session starts and again after a failure, with
// growing pauses, until the service answers (any call that succeeds ends the wait early).
class LibrarySyncer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ServiceQueue *queue READ queue WRITE setQueue NOTIFY queueChanged)
    Q_PROPERTY(SummaryCacheWriter *writer READ writer WRITE setWriter NOTIFY writerChanged)
    Q_PROPERTY(FileManager *fileManager READ fileManager WRITE setFileManager NOTIFY fileManagerChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(int page READ page NOTIFY pageChanged)
    Q_PROPERTY(int received READ received NOTIFY receivedChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    explicit LibrarySyncer(QObject *parent = nullptr);

    ServiceQueue *queue() const { return m_queue.data(); }
    void setQueue(ServiceQueue *queue);
    SummaryCacheWriter *writer() const { return m_writer.data(); }
    void setWriter(SummaryCacheWriter *writer);
    FileManager *fileManager() const { return m_fileManager.data(); }
    void setFileManager(FileManager *fileManager);
    bool running() const { return m_running; }
    int page() const { return m_page; }
    // Summaries received in this sync so far (its total is not known before its end).
    int received() const { return m_received; }
    QString lastError() const { return m_lastError; }

    // Starts a sync; false when one runs or there is no session, and when the library's index
    // is being built, after which the sync starts by itself.
    Q_INVOKABLE bool start();

    // The page size.
    static constexpr int kPageSize = 50;
    // The configuration key of the last change seen by a completed sync ("changes:N").
    static const char kChangesKey[];
    // For tests: the first pause before a failed sync is tried again (then doubled, at most
    // 5 minutes).
    void setRetryDelayMs(int milliseconds) { m_firstRetryMs = milliseconds; }

signals:
    void queueChanged();
    void writerChanged();
    void fileManagerChanged();
    void runningChanged();
    void pageChanged();
    void receivedChanged();
    void lastErrorChanged();
    void finished(bool ok, const QString &errorMessage);

private:
    enum class Mode { Changes, Plain };

    void onPage(const QJsonArray &items, const QString &nextCursor);
    void onError(const QString &message);
    void requestPage(const QString &cursor);
    void finish(bool ok, const QString &message);
    void setPage(int page);
    void sessionEnded();
    // Starts a sync from the event loop, unless one has started by then.
    void startSoon();

    QPointer<ServiceQueue> m_queue;
    QPointer<SummaryCacheWriter> m_writer;
    QPointer<FileManager> m_fileManager;
    bool m_running = false;
    bool m_startPending = false;
    // A page of ours is in flight (the client's page signals reach every listener).
    bool m_waitingForPage = false;
    int m_page = 0;
    int m_received = 0;
    QString m_lastError;
    Mode m_mode = Mode::Changes;
    QString m_cursor;
    // Only a listing that ran from its first page saw the whole library.
    bool m_fromStart = false;
    // Whether the sync state on file was at rest (no cursor, no error, not in progress) when
    // this sync started, and the last change seen then.
    bool m_stateWasClean = false;
    QString m_changesSeen;
    bool m_firstPage = false;
    qint64 m_lastChange = 0;
    QSet<QString> m_seen;
    QTimer m_retry;
    int m_firstRetryMs = 5000;
    int m_retryMs = 0;
};

#endif // LIBRARYSYNCER_H
