#ifndef JOBWATCHER_H
#define JOBWATCHER_H

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

class FileManager;
class QNetworkAccessManager;
class QNetworkReply;

// Adds web pages to the library through the service and follows the work it accepts for
// later: it asks the service about those jobs only, only while one is pending, first every
// 4 s and then less and less often, down to once a minute (news of a job, such as another
// attempt by the service, starts that again). A finished job's summary is
// fetched alone and saved; a failed one stays listed with its reason until the user tries
// again or dismisses it. The jobs are kept in a file beside the summaries, so a restart
// goes on following them.
class JobWatcher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(FileManager *fileManager READ fileManager WRITE setFileManager NOTIFY fileManagerChanged)
    // One map per job shown: "key", "kind", "source", "summaryId", "language", "state"
    // ("sending", "queued", "running" or "failed"), and for a failed one "reason" and "message".
    Q_PROPERTY(QVariantList jobs READ jobs NOTIFY jobsChanged)
    // True while a job is waited for (sent, queued or running).
    Q_PROPERTY(bool pending READ pending NOTIFY jobsChanged)

public:
    // The first polls come this often; after kSteadyPolls without news each wait is half as
    // long again, up to the longest.
    static constexpr int kFirstIntervalMs = 4000;
    static constexpr int kLongestIntervalMs = 60000;
    static constexpr int kSteadyPolls = 15;
    // The service answers about at most this many jobs at once.
    static constexpr int kMaxIdsPerPoll = 100;

    explicit JobWatcher(QObject *parent = nullptr);
    ~JobWatcher() override;

    QString token() const { return m_token; }
    void setToken(const QString &token);
    FileManager *fileManager() const { return m_fileManager; }
    void setFileManager(FileManager *fileManager);
    QVariantList jobs() const;
    bool pending() const;

    // The service's base URL: the build's by default.
    void setBaseUrl(const QString &baseUrl) { m_baseUrl = baseUrl; }
    // Every wait is multiplied by this (benchmarks and tests run the back-off faster).
    void setTimeScale(double scale) { m_timeScale = scale; }
    // The wait before the next poll, 0 when none is planned.
    int nextPollMs() const { return m_pollTimer.isActive() ? m_pollTimer.interval() : 0; }

    // Sends a page to be summarized; false (and nothing sent) when it is already waited for.
    Q_INVOKABLE bool summarize(const QString &url, const QString &translation = QString(), bool narration = false);
    // Whether a page of this address is waited for or failed.
    Q_INVOKABLE bool isListed(const QString &url) const;
    // Sends a failed job's work again.
    Q_INVOKABLE void retry(const QString &key);
    // Forgets a failed job.
    Q_INVOKABLE void dismiss(const QString &key);

signals:
    void tokenChanged();
    void fileManagerChanged();
    void jobsChanged();
    // The request to add a page failed at once ("Network error: ..." or "HTTP <status>: ...").
    void summarizeError(const QString &source, const QString &errorMessage);
    // A page's summary is in the library.
    void summaryReady(const QString &source, const QString &summaryId, const QString &title);
    // The service gave up on a job.
    void jobFailed(const QString &key, const QString &reason);
    // Each request sent to the service, for those who count them: "POST /summarize", "GET /jobs", ...
    void requestSent(const QString &what);

private:
    struct Job
    {
        QString key;      // "summarize:<source>" or "narrate:<summary id>:<language>"
        QString kind;     // "summarize" or "narrate"
        QString id;       // the service's job id, empty until it answered
        QString source;
        QString summaryId;
        QString language;
        bool narration = false;
        QString state;    // "sending", "queued", "running", "failed"
        QString reason;
        QString message;
        int attempts = 0;
        bool fetching = false;
    };

    int indexOf(const QString &key) const;
    void send(Job job);
    void onSent(QNetworkReply *reply, const QString &key);
    void poll();
    void onPolled(QNetworkReply *reply);
    void fetchSummary(const QString &key, const QString &summaryId);
    void onFetched(QNetworkReply *reply, const QString &key);
    void finish(const QString &key);
    void schedule(bool news);
    void changed();
    QNetworkReply *get(const QString &path);
    QNetworkReply *post(const QString &path, const QJsonObject &body);
    static QString failureMessage(QNetworkReply *reply, const QByteArray &body);
    QString filePath() const;
    void load();
    void store() const;

    QNetworkAccessManager *m_network;
    QPointer<FileManager> m_fileManager;
    QString m_token;
    QString m_baseUrl;
    QList<Job> m_jobs;
    QTimer m_pollTimer;
    QNetworkReply *m_pollReply = nullptr;
    QStringList m_askedIds;
    int m_quietPolls = 0;
    int m_intervalMs = kFirstIntervalMs;
    double m_timeScale = 1.0;
};

#endif // JOBWATCHER_H
