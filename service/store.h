#ifndef SORVANE_SERVICE_STORE_H
#define SORVANE_SERVICE_STORE_H

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct Profile
{
    qint64 userId = 0;
    QString handle;
    bool picksOptIn = false;
    QString preferredLanguage;
};

// One summary as the service keeps it. `body` is the plain text of the summary's sentences
// (paragraphs separated by a blank line) and `appendix` the Markdown of its links and images;
// translations and narrations are made from them.
struct SummaryRecord
{
    qint64 seq = 0;
    qint64 userId = 0;
    QString id;
    QString source;
    QString title;
    QString markdown;
    QString body;
    QString appendix;
    QJsonArray images;
    QJsonArray links;
    QJsonArray tags;
    QString language;
    QString status = QStringLiteral("unread");
    std::optional<double> progress;
    QString readStyle;
    qint64 version = 1;
    QString createdAt;
    QJsonObject translations;   // language -> {"title", "markdown", "body"}
    QJsonArray narrationLanguages;
    QJsonObject narrationDurations; // language -> milliseconds, as the encoder counted them
};

struct Job
{
    enum Kind { Summarize, Translate, Narrate };
    qint64 id = 0;
    Kind kind = Summarize;
    qint64 userId = 0;
    QString source;        // summarize: the page address
    qint64 summarySeq = 0; // translate, narrate
    QString language;      // translate, narrate: the target; summarize: the wanted translation
    bool narration = false; // summarize: narrate when done
    int attempts = 0;      // runs started so far, this one included
};

// Where a job stands, as its owner may ask. A failed job keeps a reason code the app can put
// in the user's words ("not_found", "not_a_web_page", "unreachable", "too_large",
// "no_article", "timed_out", "language_not_installed", "too_long", "interrupted", "internal")
// and a message in English.
struct JobState
{
    qint64 id = 0;
    Job::Kind kind = Job::Summarize;
    QString state; // "queued", "running", "done" or "failed"
    QString reason;
    QString message;
    QString source;  // summarize: the page address
    QString summaryId; // translate, narrate; summarize once done
    QString language;
    int attempts = 0;
    qint64 narrationJobId = 0; // summarize with narration, once done
};


struct StatusUpdate
{
    QString id;
    std::optional<double> progress;
    QString readStyle;
};

// A summary as the app receives it, in sync pages and in immediate replies. With a view
// language, "markdown_summary_view" holds the text in that language when there is one.
QJsonObject summaryJson(const SummaryRecord &summary, const QString &viewLanguage = QString());

// The service's store: accounts, sessions, summaries and the job queue, kept by one of two
// engines (SqliteStore for one machine, PgStore for a database several service processes
// share). Callers do not know which; every call is safe from any thread.
class Store
{
public:
    Store() = default;
    virtual ~Store() = default;
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Brings the schema up to date and readies the queue; false with a reason.
    virtual bool open(QString *error) = 0;

    // Handles are compared by their key (UserHandle::key): "Exists" when one with the same key
    // is there.
    enum class CreateResult { Created, Exists, Failed };
    virtual CreateResult createUser(const QString &handle, const QByteArray &passwordHash) = 0;
    // The stored password hash and user id of a handle, when it exists: the account of that
    // exact handle, else the one whose handle has the same key.
    virtual std::optional<std::pair<qint64, QByteArray>> credentials(const QString &handle) = 0;
    virtual std::optional<QByteArray> passwordHash(qint64 userId) = 0;
    // Stores a new password hash and ends every session of the user but the one given.
    virtual bool setPassword(qint64 userId, const QByteArray &passwordHash, const QByteArray &keptTokenHash) = 0;

    // Sessions: a session unused for 90 days has expired; expired ones are removed as new ones
    // start (and when the store opens), so the table holds only live sessions.
    virtual bool addToken(qint64 userId, const QByteArray &tokenHash) = 0;
    // The user of a live session, noting its use.
    virtual std::optional<qint64> userForToken(const QByteArray &tokenHash) = 0;
    virtual bool removeToken(const QByteArray &tokenHash) = 0;
    virtual std::optional<Profile> profile(qint64 userId) = 0;
    virtual bool setPreferences(qint64 userId, bool picksOptIn, const QString &language) = 0;

    virtual std::optional<SummaryRecord> summaryBySource(qint64 userId, const QString &source) = 0;
    virtual std::optional<SummaryRecord> summaryById(qint64 userId, const QString &id) = 0;
    virtual std::optional<SummaryRecord> summaryBySeq(qint64 seq) = 0;
    // Newest first, strictly older than `beforeSeq` (0: from the newest); at most `limit`.
    // Each summary's JSON is kept beside it, rewritten whenever it changes, so that a page is
    // read, not built.
    struct PageItem
    {
        qint64 seq = 0;
        QByteArray json;
    };
    virtual std::vector<PageItem> pageItems(qint64 userId, const QString &status, const QString &language,
                                            qint64 beforeSeq, int limit, bool *ok) = 0;
    // Every change of a summary (made, status, translation, narration) and every deletion
    // takes the next number of one counter: a device that has seen everything up to a number
    // asks only for what came after it. Oldest change first, strictly after `afterChange`, at
    // most `limit`; deletions (only when afterChange > 0) come as {"id", "deleted": true}.
    // Every item carries its "change_seq".
    virtual std::vector<PageItem> changedItems(qint64 userId, qint64 afterChange, int limit, bool *ok) = 0;
    // Removes a summary of the user with its translations and jobs, and keeps a note of its
    // deletion for the user's other devices. The languages of its narrations are set so that
    // their files can go.
    enum class DeleteResult { Deleted, UnknownId, Failed };
    virtual DeleteResult deleteSummary(qint64 userId, const QString &id, QStringList *narrationLanguages) = 0;
    enum class UpdateResult { Updated, UnknownId, Failed };
    virtual UpdateResult updateStatuses(qint64 userId, const QVector<StatusUpdate> &updates, const QString &status) = 0;
    virtual bool insertSummary(const SummaryRecord &summary, const std::optional<Job> &followUp, qint64 finishedJob) = 0;
    virtual bool addTranslation(qint64 seq, const QString &language, const QJsonObject &entry, qint64 finishedJob) = 0;
    virtual bool addNarration(qint64 seq, const QString &language, qint64 durationMs, qint64 finishedJob) = 0;

    // Jobs. A job is queued, running, done or failed; its row stays after it ended so that its
    // owner can learn how it went. The same work asked for again while it waits or runs is
    // AlreadyQueued (not an error); asked for again after it ended, it is queued afresh.
    // The job's id is set in jobId when given.
    enum class EnqueueResult { Queued, AlreadyQueued, Failed };
    virtual EnqueueResult enqueue(const Job &job, qint64 *jobId = nullptr) = 0;
    virtual bool hasPendingSummarize(qint64 userId, const QString &source) = 0;
    // Blocks until a job is ready or stop() is called. Every start counts as an attempt, so a
    // job that takes the process down is not started again and again: a job left running by
    // a process that ended is queued again, or failed once it has had kMaxJobAttempts.
    std::optional<Job> takeJob();
    // How long takeJob() waits before it looks again when no work was announced; the look
    // also finds jobs whose lease ran out.
    void setIdleCheck(std::chrono::milliseconds interval);
    // A job that did not succeed: queued again when retry is set and it has attempts left,
    // otherwise failed with the reason. Returns whether it will run again.
    virtual bool failJob(const Job &job, const QString &reason, const QString &message, bool retry) = 0;
    // The caller's jobs among the ids; others' and unknown ids are left out.
    virtual std::vector<JobState> jobStates(qint64 userId, const QVector<qint64> &ids, bool *ok) = 0;
    void stop();

    static constexpr int kMaxJobAttempts = 3;

    // One try at claiming the next queued job, without waiting: false on an error of the
    // engine, else true with the job set when there was one.
    virtual bool claimJob(std::optional<Job> *job) = 0;

protected:
    // Wakes the workers of this process waiting in takeJob().
    void jobsQueued();
    // Called as a worker starts waiting for work: an engine that hears of work queued by
    // other processes starts listening here, and calls jobsQueued() when it hears.
    virtual void watchQueue() {}

private:
    std::mutex m_jobMutex;
    std::condition_variable m_jobReady;
    bool m_stopping = false;
    quint64 m_queuedCount = 0; // how often jobsQueued() was called
    std::chrono::milliseconds m_idleCheck{500};
};

// The key that makes the same work asked for twice one job.
QString jobKey(const Job &job);

#endif
