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

// Adds web pages to the library, and asks for translations and narrations of its summaries,
// through the service, and follows the work it accepts for later: it asks the service about
// those jobs only, only while one is pending, first every 4 s and then less and less often,
// down to once a minute (news of a job, such as another attempt by the service, starts that
// again). A finished job's summary is fetched alone and saved (for a narration, so that its
// file can be downloaded); a failed one stays listed with its reason until the user tries
// again or dismisses it. The jobs are kept in a file beside the summaries, so a restart goes
// on following them.
class JobWatcher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(FileManager *fileManager READ fileManager WRITE setFileManager NOTIFY fileManagerChanged)
    // One map per job shown: "key", "kind", "source", "summaryId", "language", "state"
    // ("sending", "queued", "running" or "failed"), and for a failed one "reason" and "message".
    // "kind" is "summarize", "translate" or "narrate".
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
    // Asks for a summary's translation into a language, or its narration in one; false (and
    // nothing sent) when the same is already waited for.
    Q_INVOKABLE bool translate(const QString &summaryId, const QString &language);
    Q_INVOKABLE bool narrate(const QString &summaryId, const QString &language);
    // The job of a summary's translation or narration ("translate" or "narrate") into a
    // language, as jobs lists it; empty when there is none.
    Q_INVOKABLE QVariantMap jobFor(const QString &kind, const QString &summaryId, const QString &language) const;
    // Asks about the pending jobs at once and starts the back-off again: for when the user
    // comes back to the app or opens a page that shows them.
    Q_INVOKABLE void checkNow();
    // Whether a page of this address is waited for or failed.
    Q_INVOKABLE bool isListed(const QString &url) const;
    // Sends a failed job's work again.
    Q_INVOKABLE void retry(const QString &key);
    // Forgets a failed job.
    Q_INVOKABLE void dismiss(const QString &key);
    // Forgets every job: they belonged to an account that logged out or was replaced.
    Q_INVOKABLE void forgetAll();

signals:
    void tokenChanged();
    void fileManagerChanged();
    void jobsChanged();
    // The request to add a page failed at once ("Network error: ..." or "HTTP <status>: ...").
    void summarizeError(const QString &source, const QString &errorMessage);
    // A translation or narration request failed at once (messages as for summarizeError).
    void requestError(const QString &kind, const QString &summaryId, const QString &language,
                      const QString &errorMessage);
    // A translation is in the summary's file; a narration is made and may be downloaded.
    void translationReady(const QString &summaryId, const QString &language);
    void narrationReady(const QString &summaryId, const QString &language);
    // A page's summary is in the library.
    void summaryReady(const QString &source, const QString &summaryId, const QString &title);
    // The service gave up on a job.
    void jobFailed(const QString &key, const QString &reason);
    // Each request sent to the service, for those who count them: "POST /summarize", "GET /jobs", ...
    void requestSent(const QString &what);
    // The next poll of the pending jobs is due in this many milliseconds (time scale applied),
    // for those who follow the back-off.
    void pollScheduled(int milliseconds);

private:
    struct Job
    {
        // "summarize:<source>", "translate:<summary id>:<language>", "narrate:<summary id>:<language>",
        // or "narrate:<summary id>" for the narration asked for with a page
        QString key;
        QString kind;     // "summarize", "translate" or "narrate"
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
    bool request(const QString &kind, const QString &summaryId, const QString &language);
    bool saveFetched(const QVariantMap &record);
    void reportReady(const Job &job, const QVariantMap &record);
    void reportRefused(const Job &job, const QString &message);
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
