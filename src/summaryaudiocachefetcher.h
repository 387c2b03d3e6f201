#ifndef SUMMARYAUDIOCACHEFETCHER_H
#define SUMMARYAUDIOCACHEFETCHER_H

#include "filemanager.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QVariantList>

class QNetworkAccessManager;
class QNetworkReply;
class WholeFileWriter;

// Downloads narrations in the background: every stored summary whose narration the service
// holds in the reader's narration language and that is not on the phone yet is downloaded, at
// most three at a time. Single failures are logged and never stop the batch.
class SummaryAudioCacheFetcher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit SummaryAudioCacheFetcher(QObject *parent = nullptr);
    ~SummaryAudioCacheFetcher() override;

    bool busy() const { return m_busy; }

    Q_INVOKABLE void fetchMissingForAllSummaries(FileManager *fileManager, const QString &preferredLang);

    // Not reachable from QML: the session's owner hands its token over, and from then on the
    // fetcher uses it (empty: logged out, nothing is fetched) instead of the saved one, so
    // that a session ended by a refusal or a logout ends here too.
    void setSessionToken(const QString &token);

    // For tests only, not reachable from QML: replaces the 45 s per-download time-out for
    // downloads started afterwards.
    void setDownloadTimeoutMs(int milliseconds);
    // For tests only: replaces the 256 MiB limit of a narration for downloads started
    // afterwards.
    void setMaxNarrationBytes(qint64 bytes);

signals:
    void busyChanged();
    void fetchProgress(int completed, int total);
    void fetchAllFinished();
    void fetchError(const QString &message);
    // The service refused the session (HTTP 401) for a download; not used from QML.
    void sessionRefused();

private slots:
    void onReplyFinished();

private:
    struct PendingDownload
    {
        QString summaryId;
        QString language;
        // The narration as it arrives, written straight into its temporary file, so
        // that memory stays small whatever the size.
        QSharedPointer<WholeFileWriter> file;
        // The body of an answer other than 200, kept for its "error" text.
        QByteArray errorBody;
        qint64 received = 0;
        qint64 limit = 0;
        // Nothing is to be stored (no narration path); the bytes are read and dropped.
        bool discard = false;
        // Already reported and aborted (too large, narrations folder not writable): its end adds nothing.
        bool reported = false;
    };

    void startNextDownload();
    void finishIfDone();
    void setBusy(bool busy);
    QString readTokenFromDisk() const;
    QString sessionToken() const;
    QString baseUrl() const;
    void receive(QNetworkReply *reply);
    bool openNarrationFile(PendingDownload *download);
    // Cuts a download off: too large (over limit bytes) or, with limit 0, not writable.
    void reject(QNetworkReply *reply, PendingDownload *download, qint64 limit);
    void storeDownload(PendingDownload *download);
    void onTimeout(QNetworkReply *reply);

    QNetworkAccessManager *m_networkManager;
    QHash<QNetworkReply *, PendingDownload> m_pendingDownloads;
    QVariantList m_queue;
    int m_index = 0;
    int m_completed = 0;
    int m_total = 0;
    QString m_preferredLang;
    // Not owned; guarded so that a store destroyed during a batch is never used.
    QPointer<FileManager> m_fileManager;
    bool m_busy = false;
    bool m_sessionHanded = false;
    QString m_sessionToken;
    int m_downloadTimeoutMs;
    qint64 m_maxNarrationBytes;
};

#endif // SUMMARYAUDIOCACHEFETCHER_H
