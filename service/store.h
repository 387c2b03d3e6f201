#ifndef SORVANE_SERVICE_STORE_H
#define SORVANE_SERVICE_STORE_H

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;
class Statement;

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
    QJsonArray audioLanguages;
    QJsonObject audioDurations; // language -> milliseconds, as the encoder counted them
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

// The service's SQLite database (WAL). Every call takes a connection from a small pool, so
// request threads and workers use it at the same time; SQLite serialises the writers.
class Store
{
public:
    explicit Store(QString path);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    bool open(QString *error);

    // Handles are compared by their key (UserHandle::key): "Exists" when one with the same key
    // is there.
    enum class CreateResult { Created, Exists, Failed };
    CreateResult createUser(const QString &handle, const QByteArray &passwordHash);
    // The stored password hash and user id of a handle, when it exists: the account of that
    // exact handle, else the one whose handle has the same key.
    std::optional<std::pair<qint64, QByteArray>> credentials(const QString &handle);
    std::optional<QByteArray> passwordHash(qint64 userId);
    // Stores a new password hash and ends every session of the user but the one given.
    bool setPassword(qint64 userId, const QByteArray &passwordHash, const QByteArray &keptTokenHash);

    // Sessions: a session unused for 90 days has expired; expired ones are removed as new ones
    // start (and when the store opens), so the table holds only live sessions.
    bool addToken(qint64 userId, const QByteArray &tokenHash);
    // The user of a live session, noting its use.
    std::optional<qint64> userForToken(const QByteArray &tokenHash);
    bool removeToken(const QByteArray &tokenHash);
    std::optional<Profile> profile(qint64 userId);
    bool setPreferences(qint64 userId, bool picksOptIn, const QString &language);

    std::optional<SummaryRecord> summaryBySource(qint64 userId, const QString &source);
    std::optional<SummaryRecord> summaryById(qint64 userId, const QString &id);
    std::optional<SummaryRecord> summaryBySeq(qint64 seq);
    // Newest first, strictly older than `beforeSeq` (0: from the newest); at most `limit`.
    // Each summary's JSON is kept beside it, rewritten whenever it changes, so that a page is
    // read, not built.
    struct PageItem
    {
        qint64 seq = 0;
        QByteArray json;
    };
    std::vector<PageItem> pageItems(qint64 userId, const QString &status, const QString &language,
                                    qint64 beforeSeq, int limit, bool *ok);
    // The query pageItems() runs for a case: a status, a language, a cursor, each given or not.
    static QByteArray pageItemsSql(bool byStatus, bool byLanguage, bool afterCursor);
    // Every change of a summary (made, status, translation, narration) and every deletion
    // takes the next number of one counter: a device that has seen everything up to a number
    // asks only for what came after it. Oldest change first, strictly after `afterChange`, at
    // most `limit`; deletions (only when afterChange > 0) come as {"id", "deleted": true}.
    // Every item carries its "change_seq".
    std::vector<PageItem> changedItems(qint64 userId, qint64 afterChange, int limit, bool *ok);
    // Removes a summary of the user with its translations and jobs, and keeps a note of its
    // deletion for the user's other devices. The languages of its narrations are set so that
    // their files can go.
    enum class DeleteResult { Deleted, UnknownId, Failed };
    DeleteResult deleteSummary(qint64 userId, const QString &id, QStringList *audioLanguages);
    enum class UpdateResult { Updated, UnknownId, Failed };
    UpdateResult updateStatuses(qint64 userId, const QVector<StatusUpdate> &updates, const QString &status);
    bool insertSummary(const SummaryRecord &summary, const std::optional<Job> &followUp, qint64 finishedJob);
    bool addTranslation(qint64 seq, const QString &language, const QJsonObject &entry, qint64 finishedJob);
    bool addAudio(qint64 seq, const QString &language, qint64 durationMs, qint64 finishedJob);

    // Jobs. A job is queued, running, done or failed; its row stays after it ended so that its
    // owner can learn how it went. The same work asked for again while it waits or runs is
    // AlreadyQueued (not an error); asked for again after it ended, it is queued afresh.
    // The job's id is set in jobId when given.
    enum class EnqueueResult { Queued, AlreadyQueued, Failed };
    EnqueueResult enqueue(const Job &job, qint64 *jobId = nullptr);
    bool hasPendingSummarize(qint64 userId, const QString &source);
    // Blocks until a job is ready or stop() is called. Every start counts as an attempt, so a
    // job that takes the process down is not started again and again: at open(), a job that
    // was running when the service stopped is queued again, or failed once it has had
    // kMaxJobAttempts.
    std::optional<Job> takeJob();
    // A job that did not succeed: queued again when retry is set and it has attempts left,
    // otherwise failed with the reason. Returns whether it will run again.
    bool failJob(const Job &job, const QString &reason, const QString &message, bool retry);
    // The caller's jobs among the ids; others' and unknown ids are left out.
    std::vector<JobState> jobStates(qint64 userId, const QVector<qint64> &ids, bool *ok);
    void stop();

    static constexpr int kMaxJobAttempts = 3;

private:
    friend class Borrowed;
    sqlite3 *acquire();
    bool refreshItem(sqlite3 *db, qint64 seq);
    void release(sqlite3 *db);
    std::optional<SummaryRecord> selectOne(const char *where, const std::function<void(Statement &)> &bind);

    QString m_path;
    std::mutex m_poolMutex;
    std::vector<sqlite3 *> m_idle;
    std::vector<sqlite3 *> m_all;

    std::mutex m_jobMutex;
    std::condition_variable m_jobReady;
    bool m_stopping = false;
};

#endif
