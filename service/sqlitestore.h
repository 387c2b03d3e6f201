/*
 * Declares the SQLite engine behind Store: accounts, sessions, summaries and jobs reach one
 * database through connections lent by acquire() and handed back with release(). open() comes
 * before the other calls, since it readies the schema and the queue. Workers reach claimJob()
 * through Store::takeJob(), which does the waiting. watchQueue() is not overridden, so a job
 * queued by another process is found by takeJob()'s timed look.
 */
#ifndef SORVANE_SERVICE_SQLITESTORE_H
#define SORVANE_SERVICE_SQLITESTORE_H

#include "store.h"

// Declared without their definitions, so code that includes this header does not need SQLite's
// own.
struct sqlite3;
class Statement;

// The store in one SQLite database (WAL), for one machine. Every call takes a connection from
// a small pool, so request threads and workers use it at the same time; SQLite serialises the
// writers.
class SqliteStore : public Store
{
public:
    explicit SqliteStore(QString path);
    ~SqliteStore() override;

    bool open(QString *error) override;
    CreateResult createUser(const QString &handle, const QByteArray &passwordHash) override;
    std::optional<std::pair<qint64, QByteArray>> credentials(const QString &handle) override;
    std::optional<QByteArray> passwordHash(qint64 userId) override;
    bool setPassword(qint64 userId, const QByteArray &passwordHash, const QByteArray &keptTokenHash) override;
    bool addToken(qint64 userId, const QByteArray &tokenHash) override;
    std::optional<qint64> userForToken(const QByteArray &tokenHash) override;
    bool removeToken(const QByteArray &tokenHash) override;
    std::optional<Profile> profile(qint64 userId) override;
    bool setPreferences(qint64 userId, bool picksOptIn, const QString &language) override;
    std::optional<SummaryRecord> summaryBySource(qint64 userId, const QString &source) override;
    std::optional<SummaryRecord> summaryById(qint64 userId, const QString &id) override;
    std::optional<SummaryRecord> summaryBySeq(qint64 seq) override;
    std::vector<PageItem> pageItems(qint64 userId, const QString &status, const QString &language, qint64 beforeSeq,
                                    int limit, bool *ok) override;
    // The query pageItems() runs for a case: a status, a language, a cursor, each given or not.
    static QByteArray pageItemsSql(bool byStatus, bool byLanguage, bool afterCursor);
    std::vector<PageItem> changedItems(qint64 userId, qint64 afterChange, int limit, bool *ok) override;
    DeleteResult deleteSummary(qint64 userId, const QString &id, QStringList *narrationLanguages) override;
    UpdateResult updateStatuses(qint64 userId, const QVector<StatusUpdate> &updates, const QString &status) override;
    bool insertSummary(const SummaryRecord &summary, const std::optional<Job> &followUp, qint64 finishedJob) override;
    bool addTranslation(qint64 seq, const QString &language, const QJsonObject &entry, qint64 finishedJob) override;
    bool addNarration(qint64 seq, const QString &language, qint64 durationMs, qint64 finishedJob) override;
    // The default for jobId has to match the one in Store: a default argument comes from the type
    // a call is made through, not from the engine that runs.
    EnqueueResult enqueue(const Job &job, qint64 *jobId = nullptr) override;
    bool hasPendingSummarize(qint64 userId, const QString &source) override;
    bool failJob(const Job &job, const QString &reason, const QString &message, bool retry) override;
    std::vector<JobState> jobStates(qint64 userId, const QVector<qint64> &ids, bool *ok) override;

    // Has to return, not wait, when nothing is queued. takeJob() holds no lock during the call and
    // treats false and an empty job alike: it waits, then tries again.
    bool claimJob(std::optional<Job> *job) override;

private:
    friend class Borrowed;
    sqlite3 *acquire();
    bool refreshItem(sqlite3 *db, qint64 seq);
    void release(sqlite3 *db);
    std::optional<SummaryRecord> selectOne(const char *where, const std::function<void(Statement &)> &bind);

    QString m_path;
    std::mutex m_poolMutex;
    // Raw pointers: destroying these lists closes no connection.
    std::vector<sqlite3 *> m_idle;
    std::vector<sqlite3 *> m_all;
};

#endif
