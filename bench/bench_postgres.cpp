// The service beyond one machine. In one run, on loopback:
// - GET /summaries pages of 100 at random depths of a library of 100,000 summaries: the
//   service on PostgreSQL against the service on SQLite, by one client, and by 20 clients
//   at once with two API processes on PostgreSQL (one process on SQLite);
// - summarize jobs of local pages per second, one worker process against two: small generated
//   pages, then the real pages of the extraction development set;
// - 1,000 jobs taken by 4 workers (stores) on one PostgreSQL database: each taken once and
//   its result written once;
// - the migration of a SQLite database of the previous schema version, at 25,000, 50,000 and
//   100,000 summaries, against a plain copy of its summaries' rows.
// The PostgreSQL server is the benchmark's own (initdb in a temporary folder). Run in a
// release build (scripts/bench.sh); name sections to run only those.

#include "articleserver.h"
#include "pg.h"
#include "pgcluster.h"
#include "pgstore.h"
#include "serviceprocess.h"
#include "sqlite.h"
#include "sqlitestore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <httplib.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>

namespace {

const int kLibrary = 100000;
const int kPageSize = 100;
const QString kPassword = QStringLiteral("bench password long enough");

QTextStream out(stdout);

// The library of one user, written by SQL in one statement; each item is about the size of a
// real summary's JSON.
const char *const kSqliteLibrary =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
    "INSERT INTO summaries(id, user_id, source, title, markdown, body, appendix, images, links, tags, language, "
    "created_at, item, change_seq) SELECT 'b-' || i, 1, 'https://example.org/' || i, 'Title ' || i, "
    "'# Title ' || i || char(10) || printf('%.1200c', 'x'), 'Body.', '', '[]', '[]', '[]', 'en', "
    "'2026-03-01T09:15:00Z', json_object('id', 'b-' || i, 'title', 'Title ' || i, 'markdown_summary', "
    "printf('%.1200c', 'x'), 'source', 'https://example.org/' || i, 'status', 'unread', 'version', 1), i FROM n";
const char *const kPgLibrary =
    "INSERT INTO summaries(id, user_id, source, title, markdown, body, appendix, images, links, tags, language, "
    "created_at, item, change_seq) SELECT 'b-' || i, 1, 'https://example.org/' || i, 'Title ' || i, "
    "'# Title ' || i || repeat('x', 1200), 'Body.', '', '[]', '[]', '[]', 'en', '2026-03-01T09:15:00Z', "
    "json_build_object('id', 'b-' || i, 'title', 'Title ' || i, 'markdown_summary', repeat('x', 1200), "
    "'source', 'https://example.org/' || i, 'status', 'unread', 'version', 1)::text, i "
    "FROM generate_series(1, $1) AS i";

struct PageFigures
{
    double perSecond = 0;
    int failures = 0;
};

// Clients each on their own kept-alive connection, spread over the ports, asking for pages
// at random depths for the given time.
PageFigures readPages(const std::vector<int> &ports, const QByteArray &token, int clients, int milliseconds)
{
    std::atomic<int> pages{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", ports[size_t(c) % ports.size()]);
            client.set_keep_alive(true);
            const httplib::Headers headers{{"Authorization", "Bearer " + token.toStdString()}};
            std::mt19937 random(unsigned(c + 1));
            std::uniform_int_distribution<int> depth(kPageSize + 1, kLibrary);
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < milliseconds) {
                const auto reply = client.Get("/summaries?limit=100&cursor=" + std::to_string(depth(random)), headers);
                if (reply && reply->status == 200 && reply->body.size() > 100 * 1000) {
                    ++pages;
                } else if (++failures == 1) {
                        out << "  (a failed request: " << (reply ? QString::number(reply->status)
                                                                 : QString::fromStdString(httplib::to_string(reply.error())))
                            << ")\n";
                }
            }
        });
    }
    QElapsedTimer timer;
    timer.start();
    for (std::thread &thread : threads)
        thread.join();
    return {pages * 1000.0 / double(timer.elapsed()), failures};
}

QByteArray login(int port, const QByteArray &secret)
{
    ServiceHttp http(QStringLiteral("http://127.0.0.1:%1").arg(port));
    return http.account(QStringLiteral("bench"), kPassword, secret);
}

bool loadSqliteLibrary(const QString &path, int rows)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(db, 10000);
    bool ok = false;
    {
        Statement insert(db, kSqliteLibrary);
        insert.bind(1, qint64(rows));
        ok = insert.exec();
        if (!ok)
            out << "cannot load the library: " << insert.error() << "\n";
    }
    execSql(db, "UPDATE change_counter SET last = (SELECT max(change_seq) FROM summaries)");
    sqlite3_close(db);
    return ok;
}

bool loadPgLibrary(const QString &address, int rows)
{
    QString error;
    auto db = PgConnection::connect(address, &error);
    if (!db)
        return false;
    PgQuery insert(*db, kPgLibrary, PgParams().add(qint64(rows)));
    if (!insert.ok())
        out << "cannot load the library: " << insert.error() << "\n";
    pgExec(*db, "UPDATE change_counter SET last = (SELECT max(change_seq) FROM summaries); ANALYZE");
    return insert.ok();
}

void pages(PgCluster &cluster)
{
    out << "GET /summaries, pages of " << kPageSize << " at random depths of " << kLibrary << " summaries\n";
    QString error;
    ServiceProcess lite(QStringLiteral(SORVANE_SERVICE_PATH));
    if (!lite.start({QStringLiteral("--workers"), QStringLiteral("1")})) {
        out << "cannot start the service on SQLite\n" << lite.log();
        return;
    }
    const QByteArray liteToken = login(lite.port(), lite.secret());
    if (!loadSqliteLibrary(lite.dataDir() + QStringLiteral("/service.db"), kLibrary))
        return;

    const QString database = cluster.createDatabase(QStringLiteral("pages"), &error);
    ServiceProcess pg1(QStringLiteral(SORVANE_SERVICE_PATH));
    const QStringList apiArguments{QStringLiteral("--database"), database, QStringLiteral("--role"), QStringLiteral("api")};
    if (database.isEmpty() || !pg1.start(apiArguments)) {
        out << "cannot start the service on PostgreSQL: " << error << pg1.log() << "\n";
        return;
    }
    ServiceProcess pg2(QStringLiteral(SORVANE_SERVICE_PATH));
    if (!pg2.start(apiArguments + QStringList{QStringLiteral("--data"), pg1.dataDir()})) {
        out << "cannot start a second API process\n" << pg2.log();
        return;
    }
    const QByteArray pgToken = login(pg1.port(), pg1.secret());
    if (!loadPgLibrary(database, kLibrary))
        return;

    // Warm both (caches, prepared statements) before measuring.
    readPages({lite.port()}, liteToken, 2, 500);
    readPages({pg1.port(), pg2.port()}, pgToken, 2, 500);
    const PageFigures lite1 = readPages({lite.port()}, liteToken, 1, 3000);
    const PageFigures pg1c = readPages({pg1.port()}, pgToken, 1, 3000);
    const PageFigures lite20 = readPages({lite.port()}, liteToken, 20, 4000);
    const PageFigures pg20 = readPages({pg1.port(), pg2.port()}, pgToken, 20, 4000);
    out << "  1 client:   SQLite " << QString::number(lite1.perSecond, 'f', 0) << " pages/s, PostgreSQL "
        << QString::number(pg1c.perSecond, 'f', 0) << " pages/s: PostgreSQL takes "
        << QString::number(lite1.perSecond / pg1c.perSecond, 'f', 2) << "x SQLite's time per page\n";
    out << "  20 clients: SQLite (1 process) " << QString::number(lite20.perSecond, 'f', 0)
        << " pages/s, PostgreSQL (2 API processes) " << QString::number(pg20.perSecond, 'f', 0) << " pages/s: "
        << QString::number(pg20.perSecond / lite20.perSecond, 'f', 2) << "x SQLite's rate\n";
    out << "  failed requests: SQLite " << lite1.failures << " and " << lite20.failures << ", PostgreSQL " << pg1c.failures
        << " and " << pg20.failures << "\n";
    lite.stop();
    pg1.stop();
    pg2.stop();
}

// Processor time (user and system) of a process, in seconds, with that of its children it
// has waited for when asked; 0 when it is gone.
double cpuSeconds(qint64 pid, bool reapedChildren = false)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The fields after the command's name, which is in parentheses: state is the 3rd field.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15)
        return 0;
    double ticks = fields[11].toDouble() + fields[12].toDouble();
    if (reapedChildren)
        ticks += fields[13].toDouble() + fields[14].toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The database server's processor time: the postmaster, the backends it has reaped and those
// still running.
double serverCpuSeconds(qint64 postmaster)
{
    double seconds = cpuSeconds(postmaster, true);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = file.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == postmaster)
            seconds += cpuSeconds(pid);
    }
    return seconds;
}

double selfCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct JobFigures
{
    double perSecond = 0;
    // Processor time per job, in milliseconds: the worker processes, the database server, and
    // this program (its page server and its wait for the end).
    double workerMs = 0;
    double serverMs = 0;
    double benchMs = 0;
};

// Summarize jobs of local pages done per second by worker processes of one worker thread
// each. The workers are started, and waiting for work, before the clock starts: the time is
// from the first job queued to the last one ended.
JobFigures jobsPerSecond(PgCluster &cluster, int workers, int jobs, int pagesPort)
{
    QString error;
    static int made = 0;
    const QString database = cluster.createDatabase(QStringLiteral("jobs%1").arg(++made), &error);
    if (database.isEmpty())
        return {};
    QTemporaryDir data;
    PgStore store(database);
    if (!store.open(&error))
        return {};
    store.createUser(QStringLiteral("bench"), "hash");
    auto db = PgConnection::connect(database, &error);
    PgQuery backend(*db, "SELECT pg_backend_pid()");
    const qint64 postmaster = QFileInfo(QStringLiteral("/proc/%1").arg(backend.integer(0, 0))).exists()
        ? [&] {
              QFile file(QStringLiteral("/proc/%1/stat").arg(backend.integer(0, 0)));
              file.open(QIODevice::ReadOnly);
              const QByteArray stat = file.readAll();
              return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
          }()
        : 0;
    std::vector<std::unique_ptr<ServiceProcess>> processes;
    for (int i = 0; i < workers; ++i) {
        processes.push_back(std::make_unique<ServiceProcess>(QStringLiteral(SORVANE_SERVICE_PATH)));
        // Each worker process in a session of its own, as on a machine of its own: with the
        // kernel's session groups, worker processes started from this program's session
        // would share that one session's part of the processors, however many they are.
        processes.back()->setOwnSession(true);
        if (!processes.back()->start({QStringLiteral("--allow-private-targets"), QStringLiteral("--database"), database,
                                      QStringLiteral("--role"), QStringLiteral("worker"), QStringLiteral("--workers"),
                                      QStringLiteral("1"), QStringLiteral("--data"), data.path()})) {
            out << "cannot start a worker\n" << processes.back()->log();
            return {};
        }
    }
    const auto workerCpu = [&processes] {
        double seconds = 0;
        for (const auto &process : processes)
            seconds += cpuSeconds(process->processId());
        return seconds;
    };
    // The jobs appear at once, as one transaction commits, and the workers hear of them as
    // the store announces its own (the channel its enqueue notifies): the time is the workers'
    // alone, not that of queueing the jobs one by one beside them.
    PgTransaction batch(*db);
    for (int i = 0; i < jobs; ++i) {
        Job job;
        job.userId = 1;
        job.source = QStringLiteral("http://127.0.0.1:%1/n/%2.html").arg(pagesPort).arg(i);
        PgQuery insert(*db, "INSERT INTO jobs(key, kind, user_id, source) VALUES($1, $2, $3, $4)",
                       PgParams().add(jobKey(job)).add(qint64(job.kind)).add(job.userId).add(job.source));
        if (!insert.ok()) {
            out << "cannot queue a job: " << insert.error() << "\n";
            return {};
        }
    }
    pgExec(*db, "NOTIFY jobs_queued");
    const double workerBefore = workerCpu();
    const double serverBefore = serverCpuSeconds(postmaster);
    const double benchBefore = selfCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    if (!batch.commit())
        return {};
    for (;;) {
        PgQuery done(*db, "SELECT count(*) FROM jobs WHERE state IN ('done', 'failed')");
        if (!done.ok() || done.integer(0, 0) >= jobs)
            break;
        // The workers' logs are read as they come: a full pipe would stop a worker at its
        // next line.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    JobFigures figures;
    figures.perSecond = jobs * 1000.0 / double(timer.elapsed());
    figures.workerMs = (workerCpu() - workerBefore) * 1000.0 / jobs;
    figures.serverMs = (serverCpuSeconds(postmaster) - serverBefore) * 1000.0 / jobs;
    figures.benchMs = (selfCpuSeconds() - benchBefore) * 1000.0 / jobs;
    PgQuery failed(*db, "SELECT count(*) FROM jobs WHERE state = 'failed'");
    if (failed.integer(0, 0) > 0)
        out << "  (" << failed.integer(0, 0) << " jobs failed)\n";
    return figures;
}

// Jobs per second with one worker process against two, for pages served as they are from a
// server on threads of its own, so that it never waits for the benchmark's loop. Given as a
// body, each would be compressed anew for every request (Brotli at its highest quality, as the
// fetcher accepts it), which took more processor time than the worker's whole job on the
// cores the workers share.
void workersOn(PgCluster &cluster, const std::vector<std::string> &articles, int jobs, const QString &what)
{
    httplib::Server pages;
    pages.Get(R"(/n/(\d+)\.html)", [&articles](const httplib::Request &request, httplib::Response &response) {
        const std::string &article = articles[size_t(std::stoi(request.matches[1].str())) % articles.size()];
        response.set_content_provider(article.size(), "text/html; charset=utf-8",
                                      [&article](size_t offset, size_t length, httplib::DataSink &sink) {
                                          return sink.write(article.data() + offset, length);
                                      });
    });
    const int port = pages.bind_to_any_port("127.0.0.1");
    std::thread serving([&pages] { pages.listen_after_bind(); });
    // Rounds of one and two worker processes in turn, so that both meet the same changes of
    // the machine's load; the ratio is of the medians.
    const int rounds = 3;
    std::vector<JobFigures> one;
    std::vector<JobFigures> two;
    for (int round = 0; round < rounds; ++round) {
        one.push_back(jobsPerSecond(cluster, 1, jobs, port));
        two.push_back(jobsPerSecond(cluster, 2, jobs, port));
        out << "  round " << round + 1 << ": 1 worker process " << QString::number(one.back().perSecond, 'f', 1)
            << " jobs/s, 2 worker processes " << QString::number(two.back().perSecond, 'f', 1) << " jobs/s\n";
        out.flush();
    }
    const auto median = [](std::vector<JobFigures> figures) {
        std::sort(figures.begin(), figures.end(),
                  [](const JobFigures &a, const JobFigures &b) { return a.perSecond < b.perSecond; });
        return figures[figures.size() / 2];
    };
    const JobFigures medianOne = median(one);
    const JobFigures medianTwo = median(two);
    out << "Summarize jobs of " << what << " (" << jobs << ", median of " << rounds << "): 1 worker process "
        << QString::number(medianOne.perSecond, 'f', 1) << "/s, 2 worker processes "
        << QString::number(medianTwo.perSecond, 'f', 1) << "/s: " << QString::number(medianTwo.perSecond / medianOne.perSecond, 'f', 2)
        << "x\n";
    for (const auto &[count, figures] : {std::make_pair(1, medianOne), std::make_pair(2, medianTwo)})
        out << "  processor time per job with " << count << ": workers " << QString::number(figures.workerMs, 'f', 2)
            << " ms, database server " << QString::number(figures.serverMs, 'f', 2) << " ms, page server and this program "
            << QString::number(figures.benchMs, 'f', 2) << " ms\n";
    pages.stop();
    serving.join();
}

// Small generated articles, where the database's share of a job is largest; then the real
// news and blog pages of the extraction development set, when it is there ($SORVANE_DEVSET,
// else beside the sources), whose jobs are as long as the service's everyday ones.
void workers(PgCluster &cluster)
{
    std::vector<std::string> generated;
    for (int i = 0; i < 16; ++i)
        generated.push_back(ArticleServer::generatedArticle(i).toStdString());
    workersOn(cluster, generated, 600, QStringLiteral("small generated pages"));

    const QString folder = qEnvironmentVariableIsSet("SORVANE_DEVSET")
        ? qEnvironmentVariable("SORVANE_DEVSET")
        : QStringLiteral(SORVANE_SOURCE_DIR "/../shared/extraction-devset");
    std::vector<std::string> real;
    const QFileInfoList files = QDir(folder + QStringLiteral("/pages")).entryInfoList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    for (const QFileInfo &info : files) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            real.push_back(file.readAll().toStdString());
    }
    if (real.empty()) {
        out << "No development set of real pages in " << folder << ": only generated pages measured\n";
        return;
    }
    workersOn(cluster, real, int(real.size()) * 2, QStringLiteral("%1 real pages").arg(real.size()));
}

void claims(PgCluster &cluster)
{
    QString error;
    const QString database = cluster.createDatabase(QStringLiteral("claims"), &error);
    const int kJobs = 1000;
    std::vector<std::unique_ptr<PgStore>> stores;
    for (int i = 0; i < 4; ++i) {
        stores.push_back(std::make_unique<PgStore>(database));
        if (!stores.back()->open(&error)) {
            out << "cannot open the store: " << error << "\n";
            return;
        }
    }
    stores[0]->createUser(QStringLiteral("bench"), "hash");
    for (int i = 0; i < kJobs; ++i) {
        Job job;
        job.userId = 1;
        job.source = QStringLiteral("https://example.org/%1").arg(i);
        stores[0]->enqueue(job);
    }
    std::mutex mutex;
    std::vector<qint64> taken;
    int stored = 0;
    std::vector<std::thread> threads;
    QElapsedTimer timer;
    timer.start();
    for (auto &store : stores) {
        threads.emplace_back([&, s = store.get()] {
            std::optional<Job> job;
            while (s->claimJob(&job) && job) {
                SummaryRecord summary;
                summary.id = QStringLiteral("c-%1").arg(job->id);
                summary.userId = job->userId;
                summary.source = job->source;
                const bool ok = s->insertSummary(summary, std::nullopt, job->id);
                std::lock_guard<std::mutex> lock(mutex);
                taken.push_back(job->id);
                stored += ok ? 1 : 0;
                job.reset();
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    auto db = PgConnection::connect(database, &error);
    PgQuery summaries(*db, "SELECT count(*) FROM summaries");
    out << kJobs << " jobs, 4 workers: " << taken.size() << " claims of "
        << std::set<qint64>(taken.begin(), taken.end()).size() << " distinct jobs, " << stored << " results stored, "
        << summaries.integer(0, 0) << " summaries, in " << timer.elapsed() << " ms\n";
}

void migration()
{
    out << "Migration of a SQLite database of the previous schema version:\n";
    QFile schemaFile(QStringLiteral(SORVANE_TEST_DATA_DIR "/service-schema/version-4.sql"));
    if (!schemaFile.open(QIODevice::ReadOnly))
        return;
    const QByteArray schema = schemaFile.readAll();
    for (const int rows : {25000, 50000, 100000}) {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/service.db");
        sqlite3 *db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        execSql(db, "PRAGMA journal_mode=WAL");
        execSql(db, schema.constData());
        execSql(db, "INSERT INTO users(id, handle, password_hash, created_at, handle_key) "
                    "VALUES(1, 'bench', x'00', '2026-01-01T00:00:00Z', 'bench')");
        QByteArray load = kSqliteLibrary;
        load.replace(", item, change_seq)", ", item)").replace("'version', 1), i FROM n", "'version', 1) FROM n");
        {
            Statement insert(db, load.constData());
            insert.bind(1, qint64(rows));
            if (!insert.exec()) {
                out << "cannot load: " << insert.error() << "\n";
                return;
            }
        }
        QElapsedTimer timer;
        timer.start();
        execSql(db, "BEGIN; CREATE TABLE copied AS SELECT * FROM summaries; COMMIT;");
        const qint64 copyMs = timer.elapsed();
        execSql(db, "DROP TABLE copied");
        sqlite3_close(db);
        timer.restart();
        SqliteStore store(path);
        QString error;
        const bool ok = store.open(&error);
        const qint64 migrateMs = timer.elapsed();
        out << "  " << rows << " summaries: migrated in " << migrateMs << " ms" << (ok ? "" : " (failed)")
            << ", a plain copy of the rows " << copyMs << " ms: " << QString::number(double(migrateMs) / copyMs, 'f', 2)
            << "x; " << QString::number(double(migrateMs) * 1000.0 / rows, 'f', 2) << " us per summary\n";
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qSetMessagePattern(QStringLiteral("%{if-warning}%{message}%{endif}"));
    PgCluster cluster;
    QString error;
    if (!cluster.start(&error)) {
        out << "cannot start PostgreSQL: " << error << "\n";
        return 1;
    }
    // Sections by name ("migration", "claims", "workers", "pages"); all without arguments.
    const QStringList asked = app.arguments().mid(1);
    const auto wanted = [&asked](const char *name) { return asked.isEmpty() || asked.contains(QLatin1String(name)); };
    if (wanted("migration"))
        migration();
    out.flush();
    if (wanted("claims"))
        claims(cluster);
    out.flush();
    if (wanted("workers"))
        workers(cluster);
    out.flush();
    if (wanted("pages"))
        pages(cluster);
    return 0;
}
