#ifndef SORVANE_SERVICE_PGSTORE_H
#define SORVANE_SERVICE_PGSTORE_H

#include "store.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

class PgConnection;
class PgParams;

// The store in a PostgreSQL database that any number of service processes share. Workers
// claim jobs with FOR UPDATE SKIP LOCKED and hold each for a lease that this store renews
// while the work goes on; a job whose lease ran out (its process died) is queued again, or
// failed once it has had all its attempts. A job taken over by another worker is no longer
// this worker's to finish: its result is not written.
class PgStore : public Store
{
public:
    PgStore(QString address, std::chrono::seconds lease = std::chrono::seconds(30));
    ~PgStore() override;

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
    std::vector<PageItem> changedItems(qint64 userId, qint64 afterChange, int limit, bool *ok) override;
    DeleteResult deleteSummary(qint64 userId, const QString &id, QStringList *narrationLanguages) override;
    UpdateResult updateStatuses(qint64 userId, const QVector<StatusUpdate> &updates, const QString &status) override;
    bool insertSummary(const SummaryRecord &summary, const std::optional<Job> &followUp, qint64 finishedJob) override;
    bool addTranslation(qint64 seq, const QString &language, const QJsonObject &entry, qint64 finishedJob) override;
    bool addNarration(qint64 seq, const QString &language, qint64 durationMs, qint64 finishedJob) override;
    EnqueueResult enqueue(const Job &job, qint64 *jobId = nullptr) override;
    bool hasPendingSummarize(qint64 userId, const QString &source) override;
    bool failJob(const Job &job, const QString &reason, const QString &message, bool retry) override;
    std::vector<JobState> jobStates(qint64 userId, const QVector<qint64> &ids, bool *ok) override;

    bool claimJob(std::optional<Job> *job) override;

protected:
    void watchQueue() override;

private:
    friend class PgBorrowed;
    std::unique_ptr<PgConnection> acquire();
    void release(std::unique_ptr<PgConnection> connection);
    bool refreshItem(PgConnection &db, qint64 seq);
    bool numberChanges(PgConnection &db, const std::vector<qint64> &seqs);
    bool finishJob(PgConnection &db, qint64 jobId, qint64 summarySeq = 0);
    void forget(qint64 jobId);
    std::optional<SummaryRecord> selectOne(const char *where, const PgParams &params);
    void renewLeases();
    bool sweepExpired(PgConnection &db);
    void listenForJobs(std::unique_ptr<PgConnection> connection);

    QString m_address;
    std::chrono::seconds m_lease;
    std::mutex m_poolMutex;
    std::vector<std::unique_ptr<PgConnection>> m_idle;

    // The jobs this process holds: id -> the claim that must still be current to finish it.
    std::mutex m_heldMutex;
    std::condition_variable m_renewWake;
    std::map<qint64, qint64> m_held;
    bool m_closing = false;
    std::thread m_renewer;

    // Work queued by any process is announced on a channel that one connection of this store
    // listens to once a worker waits, so that waiting workers wake at once.
    std::once_flag m_watchOnce;
    std::thread m_listener;
    int m_listenerWake = -1; // an eventfd, readable once the store closes
    std::atomic<bool> m_listenerStop{false};

    // When jobs whose lease ran out were last looked for, in steady-clock milliseconds.
    std::atomic<qint64> m_lastSweep{std::numeric_limits<qint64>::min() / 2};
};

#endif
