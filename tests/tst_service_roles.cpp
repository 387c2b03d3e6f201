// The service as several processes on one PostgreSQL database, started by the test in a
// folder of its own: an API process and worker processes share the queue; a worker killed in
// the middle of a job leaves it to another once its lease runs out; many workers never take
// one job twice; a waiting worker wakes when another process queues work; changes written at once on several connections are numbered in the order
// they become visible, and never wait for each other in a circle.
#include "articleserver.h"
#include "pg.h"
#include "pgcluster.h"
#include "pgstore.h"
#include "serviceprocess.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

namespace {

const QString kPassword = QStringLiteral("correct horse battery");

SummaryRecord record(qint64 user, const QString &id)
{
    SummaryRecord summary;
    summary.id = id;
    summary.userId = user;
    summary.source = QStringLiteral("https://example.org/") + id;
    summary.title = QStringLiteral("Title ") + id;
    summary.createdAt = QStringLiteral("2026-03-01T09:15:00Z");
    return summary;
}

// Connections of the database that wait for a lock another one holds. Asked on a connection
// outside any transaction: within one, the server shows the activity as it first saw it.
int lockWaiters(PgConnection &db)
{
    PgQuery waiting(db, "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                        "AND wait_event_type = 'Lock'");
    return waiting.rows() == 1 ? int(waiting.integer(0, 0)) : -1;
}

// A transaction on a connection of the test's own that holds locks the store's writes wait
// for, and the threads that wait: at the end of a case, even one that failed a check, the
// transaction ends and the threads are joined.
class LockHolder
{
public:
    explicit LockHolder(PgConnection &connection) : m_connection(connection) {}
    ~LockHolder()
    {
        release();
        for (std::thread &thread : m_threads)
            thread.join();
    }
    bool hold(const QByteArray &sql, const PgParams &params = PgParams())
    {
        m_open = pgExec(m_connection, "BEGIN");
        return m_open && PgQuery(m_connection, sql, params).ok();
    }
    void run(std::function<void()> work) { m_threads.emplace_back(std::move(work)); }
    bool release()
    {
        const bool ended = m_open && pgExec(m_connection, "ROLLBACK");
        m_open = false;
        return ended;
    }
    void join()
    {
        for (std::thread &thread : m_threads)
            thread.join();
        m_threads.clear();
    }

private:
    PgConnection &m_connection;
    std::vector<std::thread> m_threads;
    bool m_open = false;
};

// The ids and change numbers of a changes listing.
QMap<QString, qint64> listed(const std::vector<Store::PageItem> &items)
{
    QMap<QString, qint64> result;
    for (const Store::PageItem &item : items)
        result.insert(QJsonDocument::fromJson(item.json).object().value(QStringLiteral("id")).toString(), item.seq);
    return result;
}

} // namespace

class TestServiceRoles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void refusesBadArguments_data();
    void refusesBadArguments();
    void processesStartingTogetherMigrateOnce();
    void killedWorkersJobIsFinishedByAnother();
    void workersNeverTakeAJobTwice();
    void changeCommittedLateIsListedAfterTheCursor();
    void writesOfOneSummaryAtOnceBothCommit();
    void workQueuedElsewhereWakesAWaitingWorker();

private:
    QJsonObject waitForJob(ServiceHttp &http, const QByteArray &token, const QString &id, const QString &state);
    // A store on a new database with one user and the given summaries ("s-0", "s-1", ...).
    std::unique_ptr<PgStore> libraryStore(int summaries, QString *database, qint64 *user);

    PgCluster m_cluster;
    FakeService m_pages;
    int m_databases = 0;
};

void TestServiceRoles::initTestCase()
{
    QString error;
    QVERIFY2(m_cluster.start(&error), qPrintable(error));
    QVERIFY(m_pages.listen(QHostAddress::LocalHost, 0));
}

QJsonObject TestServiceRoles::waitForJob(ServiceHttp &http, const QByteArray &token, const QString &id,
                                         const QString &state)
{
    QDeadlineTimer deadline(60000);
    QJsonObject job;
    while (!deadline.hasExpired()) {
        job = http.get(QStringLiteral("/jobs?ids=") + id, token).json().value(QStringLiteral("jobs")).toArray().first().toObject();
        if (job.value(QStringLiteral("state")).toString() == state)
            return job;
        QTest::qWait(50);
    }
    return job;
}

void TestServiceRoles::refusesBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString database = QStringLiteral("postgresql:///none?host=/nonexistent");
    QTest::newRow("unknown role") << QStringList{QStringLiteral("--database"), database, QStringLiteral("--role"), QStringLiteral("cook")}
                                  << QStringLiteral("Invalid role: cook (api, worker or both)");
    QTest::newRow("worker on SQLite") << QStringList{QStringLiteral("--role"), QStringLiteral("worker")}
                                      << QStringLiteral("--role worker needs a shared PostgreSQL database (--database); "
                                                        "SQLite serves one process");
    QTest::newRow("API on SQLite") << QStringList{QStringLiteral("--role"), QStringLiteral("api")}
                                   << QStringLiteral("--role api needs a shared PostgreSQL database (--database); "
                                                     "SQLite serves one process");
    QTest::newRow("other database") << QStringList{QStringLiteral("--database"), QStringLiteral("mysql://localhost/db")}
                                    << QStringLiteral("Invalid database address: it must start with postgresql://");
    QTest::newRow("no lease") << QStringList{QStringLiteral("--database"), database, QStringLiteral("--lease-seconds"),
                                             QStringLiteral("0")}
                              << QStringLiteral("Invalid lease time: 0");
}

void TestServiceRoles::refusesBadArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir data;
    QProcess service;
    service.start(QStringLiteral(SORVANE_SERVICE_PATH), QStringList{QStringLiteral("--data"), data.path(),
                                                                    QStringLiteral("--port"), QStringLiteral("0")}
                                                            + arguments);
    QVERIFY(service.waitForFinished(30000));
    QCOMPARE(service.exitCode(), 2);
    const QString log = QString::fromUtf8(service.readAllStandardError());
    QVERIFY2(log.trimmed().endsWith(QStringLiteral(" error ") + message), qPrintable(log));
    // Nothing was made: no database beside the secret.
    QVERIFY(!QFile::exists(data.path() + QStringLiteral("/service.db")));
}

void TestServiceRoles::processesStartingTogetherMigrateOnce()
{
    QString error;
    const QString database = m_cluster.createDatabase(QStringLiteral("roles%1").arg(++m_databases), &error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    // Four processes' stores open an empty database at the same moment: one makes the schema,
    // the others find it made.
    std::vector<std::unique_ptr<PgStore>> stores;
    for (int i = 0; i < 4; ++i)
        stores.push_back(std::make_unique<PgStore>(database));
    std::vector<QString> errors(stores.size());
    std::vector<char> opened(stores.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < stores.size(); ++i)
        threads.emplace_back([&, i] { opened[i] = stores[i]->open(&errors[i]) ? 1 : 0; });
    for (std::thread &thread : threads)
        thread.join();
    for (size_t i = 0; i < stores.size(); ++i)
        QVERIFY2(opened[i], qPrintable(errors[i]));
    QCOMPARE(stores[3]->createUser(QStringLiteral("ann"), "hash"), Store::CreateResult::Created);
    stores.clear();

    // A database of a later version than this service knows is refused, and kept as it is.
    auto db = PgConnection::connect(database, &error);
    QVERIFY2(db, qPrintable(error));
    {
        PgQuery version(*db, "SELECT version FROM schema_version");
        QCOMPARE(version.rows(), 1);
        QCOMPARE(version.integer(0, 0), 1);
    }
    QVERIFY(pgExec(*db, "UPDATE schema_version SET version = 2"));
    PgStore later(database);
    QVERIFY(!later.open(&error));
    QCOMPARE(error, QStringLiteral("the database has schema version 2, newer than this service's 1"));
    PgQuery users(*db, "SELECT count(*) FROM users");
    QCOMPARE(users.integer(0, 0), 1);
}

void TestServiceRoles::killedWorkersJobIsFinishedByAnother()
{
    QString error;
    const QString database = m_cluster.createDatabase(QStringLiteral("roles%1").arg(++m_databases), &error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    // The page is read twice: the first reader never gets an answer, the second gets the page.
    int asked = 0;
    m_pages.setHandler([&asked](const FakeRequest &) {
        if (++asked == 1)
            return FakeResponse::silent();
        FakeResponse response;
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
        response.body = ArticleServer::generatedArticle(3);
        return response;
    });

    ServiceProcess api(QStringLiteral(SORVANE_SERVICE_PATH));
    QVERIFY2(api.start({QStringLiteral("--allow-private-targets"), QStringLiteral("--database"), database, QStringLiteral("--role"), QStringLiteral("api")}),
             qPrintable(api.log()));
    const QStringList workerArguments{QStringLiteral("--allow-private-targets"), QStringLiteral("--database"), database,
                                      QStringLiteral("--role"), QStringLiteral("worker"), QStringLiteral("--workers"),
                                      QStringLiteral("1"), QStringLiteral("--lease-seconds"), QStringLiteral("1"),
                                      QStringLiteral("--data"), api.dataDir()};
    ServiceProcess first(QStringLiteral(SORVANE_SERVICE_PATH));
    QVERIFY2(first.start(workerArguments), qPrintable(first.log()));

    ServiceHttp http(api.baseUrl());
    const QByteArray token = http.account(QStringLiteral("ann"), kPassword, api.secret());
    QVERIFY(!token.isEmpty());
    const QString source = QStringLiteral("http://127.0.0.1:%1/n/3.html").arg(m_pages.serverPort());
    const HttpResult accepted = http.post(QStringLiteral("/summarize"), {{QStringLiteral("url"), source}}, token);
    QCOMPARE(accepted.status, 202);
    const QString id = accepted.json().value(QStringLiteral("job_id")).toString();
    QCOMPARE(waitForJob(http, token, id, QStringLiteral("running")).value(QStringLiteral("attempts")).toInt(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 30000);

    // The worker dies in the middle of the page, past renewing its lease.
    QCOMPARE(::kill(pid_t(first.processId()), SIGKILL), 0);
    QTRY_VERIFY(!first.isRunning());
    ServiceProcess second(QStringLiteral(SORVANE_SERVICE_PATH));
    QVERIFY2(second.start(workerArguments), qPrintable(second.log()));

    const QJsonObject done = waitForJob(http, token, id, QStringLiteral("done"));
    QCOMPARE(done.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    QCOMPARE(done.value(QStringLiteral("attempts")).toInt(), 2);
    QCOMPARE(asked, 2);
    QVERIFY2(second.waitForLog(QStringLiteral("[store] Interrupted jobs: 1 queued again, 0 failed")),
             qPrintable(second.log()));
    // The summary is the API's to show, from the shared database.
    const QJsonArray summaries = http.allSummaries(token);
    QCOMPARE(summaries.size(), 1);
    QCOMPARE(summaries.first().toObject().value(QStringLiteral("source")).toString(), source);
    QVERIFY(second.stop());
    QVERIFY(api.stop());
}

void TestServiceRoles::workersNeverTakeAJobTwice()
{
    // Four stores on one database stand for four worker processes, two threads each, taking
    // every job of a queue as fast as they can and ending each with its result.
    QString error;
    const QString database = m_cluster.createDatabase(QStringLiteral("roles%1").arg(++m_databases), &error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    const int kJobs = 200;
    std::vector<std::unique_ptr<PgStore>> stores;
    for (int i = 0; i < 4; ++i) {
        stores.push_back(std::make_unique<PgStore>(database));
        QVERIFY2(stores.back()->open(&error), qPrintable(error));
    }
    QCOMPARE(stores[0]->createUser(QStringLiteral("ann"), "hash"), Store::CreateResult::Created);
    const qint64 user = stores[0]->credentials(QStringLiteral("ann"))->first;
    for (int i = 0; i < kJobs; ++i) {
        Job job;
        job.userId = user;
        job.source = QStringLiteral("https://example.org/%1").arg(i);
        QCOMPARE(stores[i % 4]->enqueue(job), Store::EnqueueResult::Queued);
    }

    std::mutex mutex;
    std::vector<qint64> taken;
    int stored = 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([&, store = stores[i / 2].get()] {
            for (;;) {
                std::optional<Job> job;
                if (!store->claimJob(&job) || !job)
                    return;
                SummaryRecord summary;
                summary.id = QStringLiteral("s-%1").arg(job->id);
                summary.userId = job->userId;
                summary.source = job->source;
                summary.createdAt = QStringLiteral("2026-03-01T09:15:00Z");
                const bool ok = store->insertSummary(summary, std::nullopt, job->id);
                std::lock_guard<std::mutex> lock(mutex);
                taken.push_back(job->id);
                stored += ok ? 1 : 0;
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    QCOMPARE(int(taken.size()), kJobs);
    QCOMPARE(int(std::set<qint64>(taken.begin(), taken.end()).size()), kJobs);
    QCOMPARE(stored, kJobs);
    bool ok = false;
    QCOMPARE(int(stores[0]->pageItems(user, QString(), QString(), 0, kJobs + 1, &ok).size()), kJobs);
    QVERIFY(ok);
}

std::unique_ptr<PgStore> TestServiceRoles::libraryStore(int summaries, QString *database, qint64 *user)
{
    QString error;
    *database = m_cluster.createDatabase(QStringLiteral("roles%1").arg(++m_databases), &error);
    auto store = std::make_unique<PgStore>(*database);
    if (database->isEmpty() || !store->open(&error)) {
        qWarning().noquote() << error;
        return nullptr;
    }
    store->createUser(QStringLiteral("ann"), "hash");
    *user = store->credentials(QStringLiteral("ann"))->first;
    for (int i = 0; i < summaries; ++i)
        if (!store->insertSummary(record(*user, QStringLiteral("s-%1").arg(i)), std::nullopt, 0))
            return nullptr;
    return store;
}

void TestServiceRoles::changeCommittedLateIsListedAfterTheCursor()
{
    QString database;
    qint64 user = 0;
    const auto store = libraryStore(1, &database, &user);
    QVERIFY(store);
    bool ok = false;
    const QMap<QString, qint64> before = listed(store->changedItems(user, 0, 50, &ok));
    QVERIFY(ok);
    QCOMPARE(before.keys(), QStringList{QStringLiteral("s-0")});
    Job job;
    job.userId = user;
    job.source = QStringLiteral("https://example.org/late");
    QCOMPARE(store->enqueue(job), Store::EnqueueResult::Queued);
    std::optional<Job> claimed;
    QVERIFY(store->claimJob(&claimed) && claimed);

    // Another connection holds the job's row, so the summary of the job stays uncommitted in
    // the middle of its transaction while a status change is written on a connection of its own.
    QString error;
    auto holder = PgConnection::connect(database, &error);
    QVERIFY2(holder, qPrintable(error));
    auto watcher = PgConnection::connect(database, &error);
    QVERIFY2(watcher, qPrintable(error));
    bool lateStored = false;
    Store::UpdateResult updated = Store::UpdateResult::Failed;
    std::atomic<bool> statusDone{false};
    LockHolder jobRow(*holder);
    QVERIFY(jobRow.hold("SELECT 1 FROM jobs WHERE id = $1 FOR UPDATE", PgParams().add(claimed->id)));
    jobRow.run([&] {
        SummaryRecord summary = record(user, QStringLiteral("late"));
        summary.source = job.source;
        lateStored = store->insertSummary(summary, std::nullopt, claimed->id);
    });
    QTRY_COMPARE(lockWaiters(*watcher), 1);
    jobRow.run([&] {
        updated = store->updateStatuses(user, {StatusUpdate{QStringLiteral("s-0"), std::nullopt, QString()}},
                                        QStringLiteral("keep"));
        statusDone = true;
    });
    // The status change commits, or waits for the summary's transaction: either is sound.
    QTRY_VERIFY(statusDone || lockWaiters(*watcher) == 2);

    // A device syncs while the summary is still uncommitted...
    const QMap<QString, qint64> between = listed(store->changedItems(user, before.value(QStringLiteral("s-0")), 50, &ok));
    QVERIFY(ok);
    QVERIFY(!between.contains(QStringLiteral("late")));
    qint64 cursor = before.value(QStringLiteral("s-0"));
    for (const qint64 change : between)
        cursor = std::max(cursor, change);
    QVERIFY(jobRow.release());
    jobRow.join();
    QVERIFY(lateStored);
    QCOMPARE(updated, Store::UpdateResult::Updated);

    // ...and its next sync from the cursor it was given has the summary committed since.
    const QMap<QString, qint64> after = listed(store->changedItems(user, cursor, 50, &ok));
    QVERIFY(ok);
    QVERIFY2(after.contains(QStringLiteral("late")), qPrintable(QStringList(after.keys()).join(',')));
    QSet<QString> seen;
    for (const QMap<QString, qint64> &listing : {between, after})
        for (auto it = listing.begin(); it != listing.end(); ++it)
            seen.insert(it.key());
    QCOMPARE(seen, (QSet<QString>{QStringLiteral("s-0"), QStringLiteral("late")}));
}

void TestServiceRoles::writesOfOneSummaryAtOnceBothCommit()
{
    QString database;
    qint64 user = 0;
    const auto store = libraryStore(2, &database, &user);
    QVERIFY(store);
    const qint64 second = store->summaryById(user, QStringLiteral("s-1"))->seq;

    // Another writer is numbering its change while a batch of two status changes and a
    // translation of the batch's second summary start.
    QString error;
    auto writer = PgConnection::connect(database, &error);
    QVERIFY2(writer, qPrintable(error));
    auto watcher = PgConnection::connect(database, &error);
    QVERIFY2(watcher, qPrintable(error));
    Store::UpdateResult updated = Store::UpdateResult::Failed;
    bool translated = false;
    LockHolder counter(*writer);
    QVERIFY(counter.hold("SELECT last FROM change_counter FOR UPDATE"));
    counter.run([&] {
        updated = store->updateStatuses(user, {StatusUpdate{QStringLiteral("s-0"), std::nullopt, QString()},
                                               StatusUpdate{QStringLiteral("s-1"), std::nullopt, QString()}},
                                        QStringLiteral("keep"));
    });
    QTRY_COMPARE(lockWaiters(*watcher), 1);
    counter.run([&] {
        const QJsonObject entry{{QStringLiteral("title"), QStringLiteral("Título")},
                                {QStringLiteral("markdown"), QStringLiteral("# Título")},
                                {QStringLiteral("body"), QStringLiteral("Texto.")}};
        translated = store->addTranslation(second, QStringLiteral("es"), entry, 0);
    });
    QTRY_COMPARE(lockWaiters(*watcher), 2);
    QVERIFY(counter.release());
    counter.join();

    // Neither was chosen as a deadlock's victim: both are stored, each change numbered once.
    QCOMPARE(updated, Store::UpdateResult::Updated);
    QVERIFY(translated);
    const auto summary = store->summaryBySeq(second);
    QVERIFY(summary);
    QCOMPARE(summary->status, QStringLiteral("keep"));
    QCOMPARE(summary->translations.keys(), QStringList{QStringLiteral("es")});
    bool ok = false;
    const std::vector<Store::PageItem> changes = store->changedItems(user, 0, 50, &ok);
    QVERIFY(ok);
    QCOMPARE(int(changes.size()), 2);
    QVERIFY(changes[0].seq < changes[1].seq);
}

void TestServiceRoles::workQueuedElsewhereWakesAWaitingWorker()
{
    QString error;
    const QString database = m_cluster.createDatabase(QStringLiteral("roles%1").arg(++m_databases), &error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    PgStore api(database);
    PgStore worker(database);
    QVERIFY2(api.open(&error), qPrintable(error));
    QVERIFY2(worker.open(&error), qPrintable(error));
    QCOMPARE(api.createUser(QStringLiteral("ann"), "hash"), Store::CreateResult::Created);
    // The worker would look again only after a minute on its own: what wakes it sooner is
    // the announcement of the other store's work.
    worker.setIdleCheck(std::chrono::minutes(1));
    auto watcher = PgConnection::connect(database, &error);
    QVERIFY2(watcher, qPrintable(error));
    std::optional<Job> taken;
    std::atomic<bool> returned{false};
    std::thread waiting([&] {
        taken = worker.takeJob();
        returned = true;
    });
    // Stopped and joined at the end, even of a failed check.
    const std::unique_ptr<PgStore, std::function<void(PgStore *)>> ending(&worker, [&waiting](PgStore *store) {
        store->stop();
        waiting.join();
    });
    const auto claimsEnded = [&watcher] {
        PgQuery claims(*watcher, "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                 "AND state = 'idle' AND query LIKE 'UPDATE jobs SET state = ''running''%'");
        return claims.rows() == 1 ? int(claims.integer(0, 0)) : -1;
    };
    // Its first claim found the queue empty: it waits.
    QTRY_COMPARE(claimsEnded(), 1);
    QVERIFY(!returned);

    Job job;
    job.userId = api.credentials(QStringLiteral("ann"))->first;
    job.source = QStringLiteral("https://example.org/queued-elsewhere");
    qint64 id = 0;
    QCOMPARE(api.enqueue(job, &id), Store::EnqueueResult::Queued);
    QTRY_VERIFY_WITH_TIMEOUT(returned, 20000);
    QVERIFY(taken);
    QCOMPARE(taken->id, id);
    QCOMPARE(taken->source, job.source);
}

QTEST_GUILESS_MAIN(TestServiceRoles)
#include "tst_service_roles.moc"
