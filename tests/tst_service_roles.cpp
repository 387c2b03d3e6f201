// The service as several processes on one PostgreSQL database, started by the test in a
// folder of its own: an API process and worker processes share the queue; a worker killed in
// the middle of a job leaves it to another once its lease runs out; many workers never take
// one job twice.
#include "articleserver.h"
#include "pg.h"
#include "pgcluster.h"
#include "pgstore.h"
#include "serviceprocess.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QtTest>

#include <csignal>
#include <set>
#include <thread>

namespace {

const QString kPassword = QStringLiteral("correct horse battery");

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

private:
    QJsonObject waitForJob(ServiceHttp &http, const QByteArray &token, const QString &id, const QString &state);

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

QTEST_GUILESS_MAIN(TestServiceRoles)
#include "tst_service_roles.moc"
