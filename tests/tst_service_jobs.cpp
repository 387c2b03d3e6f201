// The service's jobs: a job that fails or that was cut off by a stop is tried a bounded number
// of times and then kept as failed with its reason, which its owner can ask for; a page that
// takes too long fails as timed out without holding up others; a stop ends the service at
// once; a stored summary keeps bounded links and images; narration is bounded in length and
// encoded as it is spoken. Run on SQLite, and again on PostgreSQL (SORVANE_TEST_ENGINE), where
// the cases that are SQLite's own are skipped.
#include "articleserver.h"
#include "extractor.h"
#include "logrecorder.h"
#include "narrator.h"
#include "pgcluster.h"
#include "pgstore.h"
#include "serviceprocess.h"
#include "sqlitestore.h"
#include "workers.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

namespace {

// One password for the accounts the cases create; accounts are told apart by their names and by
// the token that http.account returns for each.
const QString kPassword = QStringLiteral("correct horse battery");

// A job ready for Store::enqueue. The store gives it its id and counts its attempts, so neither is
// set here.
Job summarizeJob(qint64 user, const QString &source)
{
    Job job;
    job.kind = Job::Summarize;
    job.userId = user;
    job.source = source;
    return job;
}

// An empty store of the engine the test runs on: SQLite in the folder, or a database of its
// own on the test's PostgreSQL server.
std::unique_ptr<Store> openStore(const QTemporaryDir &dir, QString *error)
{
    std::unique_ptr<Store> store;
    if (PgCluster::wanted()) {
        static int made = 0;
        PgCluster *cluster = PgCluster::shared(error);
        // The counter lives as long as the process, so the cases get jobs1, jobs2 and so on and
        // never share tables. An empty name stands for both failures, no server and no database,
        // with the reason left in error.
        const QString database = cluster ? cluster->createDatabase(QStringLiteral("jobs%1").arg(++made), error) : QString();
        if (database.isEmpty())
            return nullptr;
        store = std::make_unique<PgStore>(database);
    } else {
        store = std::make_unique<SqliteStore>(dir.filePath(QStringLiteral("service.db")));
    }
    // A store that does not open is destroyed here and the caller gets null, with the reason in
    // error. Callers therefore check the pointer before they use the store.
    return store->open(error) ? std::move(store) : nullptr;
}

// The job as its owner would see it. Nothing is returned both when the query fails and when the
// store shows this user no such job, so a case that must tell the two apart calls jobStates itself
// and looks at ok.
std::optional<JobState> stateOf(Store &store, qint64 user, qint64 id)
{
    bool ok = false;
    const auto states = store.jobStates(user, {id}, &ok);
    if (!ok || states.size() != 1)
        return std::nullopt;
    return states.front();
}

// Makes links that all differ, since the index is part of each address; dropping duplicates could
// not change the counts a case expects. The text is the prefix and the index, as in "link 7".
QList<ArticleLink> numberedLinks(int count, int urlLength, const QString &prefix)
{
    QList<ArticleLink> links;
    for (int i = 0; i < count; ++i) {
        QString url = QStringLiteral("https://example.org/%1/%2/").arg(prefix).arg(i);
        url += QString(std::max(0, urlLength - url.size()), QLatin1Char('a'));
        links.append({QStringLiteral("%1 %2").arg(prefix).arg(i), url});
    }
    return links;
}

// The addresses alone, in the order of the links, which is the form the summary record stores them
// in.
QStringList urls(const QList<ArticleLink> &links)
{
    QStringList result;
    for (const ArticleLink &link : links)
        result.append(link.url);
    return result;
}

// Counts what is written to it and how, keeping nothing.
class CountingDevice : public QIODevice
{
public:
    // The total shows how much was encoded, while the number of writes and the largest one show
    // whether it came piece by piece or in one block. A total alone could not tell these apart.
    qint64 bytes = 0;
    int writes = 0;
    qint64 largestWrite = 0;

protected:
    // The device is only written to; -1 is how a QIODevice says that there is nothing to read.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        bytes += length;
        ++writes;
        largestWrite = std::max(largestWrite, length);
        // Reporting the whole length as taken keeps the writer going; a smaller number would mean
        // a short write and -1 a failure.
        return length;
    }
};

// The process's peak resident memory since the last reset, in KiB.
qint64 peakRssKiB()
{
    // The kernel makes this text up as it is read. The line looked for has the form "VmHWM:
    // 12345 kB": cutting the six characters of the label, trimming and taking the part before the
    // blank leaves 12345. The result is -1 where the file or the line does not exist.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Lowers the recorded peak to what is resident now, so that a later peakRssKiB() speaks only of
// the work done in between. False where the system has no such file or refuses the write; the
// caller then leaves memory unmeasured.
bool resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

// Qt Test runs the private slots as cases in the order they are declared, and takes the rows of a
// case from the slot of the same name ending in _data. Cases on the store work in this process;
// the later ones start the real service program and talk to it over HTTP, with m_pages playing the
// web sites it fetches.
class TestServiceJobs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs before each case and again before each row of a case, so request counts start from zero
    // every time. stopIsPromptAndTheJobRunsAgain compares them with exact numbers.
    void init() { servePages(); }

    void interruptedJobFailsAfterItsAttempts();
    void jobsOfAnEarlierDatabaseKeepTheirPlace();
    void failedJobsRetriedOnlyWhenTheCauseMayPass_data();
    void failedJobsRetriedOnlyWhenTheCauseMayPass();
    void summaryKeepsBoundedLinks_data();
    void summaryKeepsBoundedLinks();
    void narrationIsBounded_data();
    void narrationIsBounded();
    void narrationIsEncodedAsItIsSpoken();

    void longTextIsNotNarrated();
    void failedPagesAreReported_data();
    void failedPagesAreReported();
    void doneJobsNameWhatTheyMade();
    void slowPagesTimeOutWhileOthersAreSummarized();
    void stopIsPromptAndTheJobRunsAgain();

private:
    void servePages();
    // Returns the job as last seen, whether or not it reached the state, so callers compare the
    // state or another field themselves.
    QJsonObject waitForJob(ServiceHttp &http, const QByteArray &token, const QString &id,
                           const QString &state, int timeoutMs = 30000);

    // Listens once for the whole run, so its port stays the same while handlers and requests are
    // renewed for each case.
    FakeService m_pages;
};

void TestServiceJobs::initTestCase()
{
    // Port 0 lets the system pick a free one, so runs side by side do not collide; the cases read
    // it back with serverPort() when they build addresses.
    QVERIFY(m_pages.listen(QHostAddress::LocalHost, 0));
}

// Pages by path: /silent/... never answers, /n/<number>.html is an article, /picture.png an
// image, /empty.html a page without text, /busy.html answers 503 and /slow-down.html 429,
// anything else is missing. Connections of earlier cases are closed and the requests forgotten.
void TestServiceJobs::servePages()
{
    m_pages.reset();
    m_pages.clearRequests();
    m_pages.setHandler([this](const FakeRequest &request) {
        FakeResponse response;
        // The default for each branch below: an HTML page. A branch changes only what differs from
        // that.
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
        if (request.path.startsWith(QLatin1String("/silent/")))
            return FakeResponse::silent();
        if (request.path.startsWith(QLatin1String("/n/"))) {
            response.body = ArticleServer::generatedArticle(request.path.mid(3).toInt());
        } else if (request.path == QLatin1String("/picture.png")) {
            // Without clearing, the picture would carry two Content-Type headers, the first of
            // them saying HTML.
            response.headers.clear();
            response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
            // Just the PNG signature. The case needs something that is not a web page, not a
            // picture that can be shown.
            response.body = QByteArray("\x89PNG\r\n\x1a\n", 8);
        } else if (request.path == QLatin1String("/long.html")) {
            // One sentence of more than an hour of speech, in plain English so that the page's
            // language is not in doubt: ten words a turn, kMaxWords + 500 words in all.
            response.body = "<html lang=\"en\"><head><title>Endless</title></head><body><p>"
                + QByteArray("the ferries leave the harbour when the morning tide turns ")
                      .repeated(Narrator::kMaxWords / 10 + 50)
                + "stop.</p></body></html>";
        } else if (request.path == QLatin1String("/empty.html")) {
            // The only text is in a navigation element, which is not article text, so the job ends
            // as no_article although the page itself was delivered.
            response.body = "<html><body><nav>Home</nav></body></html>";
        } else if (request.path == QLatin1String("/busy.html")) {
            // This answer and the 429 below are expected to pass with time: jobs that meet them
            // are tried again, while a job that meets the 404 fails on its first attempt.
            response.status = 503;
        } else if (request.path == QLatin1String("/slow-down.html")) {
            response.status = 429;
        } else {
            response.status = 404;
            response.body = "<html><body><p>Nothing here.</p></body></html>";
        }
        return response;
    });
}

QJsonObject TestServiceJobs::waitForJob(ServiceHttp &http, const QByteArray &token, const QString &id,
                                        const QString &state, int timeoutMs)
{
    // Bounds the polling as a whole. One request that takes long can overrun it, as the deadline
    // is looked at only between requests.
    QDeadlineTimer deadline(timeoutMs);
    QJsonObject job;
    while (!deadline.hasExpired()) {
        const HttpResult result = http.get(QStringLiteral("/jobs?ids=") + id, token);
        // If the list is empty or the answer is not JSON, this gives an empty object, whose state
        // is an empty string, and the polling goes on.
        job = result.json().value(QStringLiteral("jobs")).toArray().first().toObject();
        if (job.value(QStringLiteral("state")).toString() == state)
            return job;
        // Waits with the event loop running, unlike a plain sleep, so timers and sockets of this
        // process are still served between two polls.
        QTest::qWait(50);
    }
    // Too late, but the last state seen is still worth returning: the caller's comparison then
    // shows "running" or "queued" in its failure message.
    return job;
}

void TestServiceJobs::interruptedJobFailsAfterItsAttempts()
{
    if (PgCluster::wanted())
        QSKIP("SQLite's own: a job left running is queued again as the store opens (on PostgreSQL, as its "
              "lease runs out: tst_service_roles)");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.db"));
    qint64 id = 0;
    {
        SqliteStore store(path);
        QString error;
        QVERIFY2(store.open(&error), qPrintable(error));
        QCOMPARE(store.enqueue(summarizeJob(1, QStringLiteral("https://example.org/a")), &id),
                 Store::EnqueueResult::Queued);
        // The same user and source while the job is pending makes no second job. The caller is
        // told so and given the id of the first one.
        qint64 again = 0;
        QCOMPARE(store.enqueue(summarizeJob(1, QStringLiteral("https://example.org/a")), &again),
                 Store::EnqueueResult::AlreadyQueued);
        QCOMPARE(again, id);
        QCOMPARE(stateOf(store, 1, id)->state, QStringLiteral("queued"));
        bool ok = false;
        QVERIFY(store.jobStates(2, {id}, &ok).empty()); // another user's job is not shown
        QVERIFY(ok);
    }
    // Each run takes the job and the process dies with it: the store is left as it was.
    LogRecorder log;
    // Leaving the body closes the store with the job still marked as running, which is what a
    // killed process leaves behind. The next open finds that mark and queues the job again, so
    // each turn sees "queued" first and "running" last.
    for (int attempt = 1; attempt <= Store::kMaxJobAttempts; ++attempt) {
        SqliteStore store(path);
        QString error;
        QVERIFY2(store.open(&error), qPrintable(error));
        QCOMPARE(stateOf(store, 1, id)->state, QStringLiteral("queued"));
        const auto job = store.takeJob();
        QVERIFY(job);
        QCOMPARE(job->id, id);
        // An attempt is counted when the job is taken, not when it fails. A process that dies in
        // the middle has therefore already used it up, and a page that kills the service cannot be
        // tried for ever.
        QCOMPARE(job->attempts, attempt);
        QCOMPARE(stateOf(store, 1, id)->state, QStringLiteral("running"));
    }
    // Three turns give only two lines: the first open finds the job queued and has nothing to
    // report, the second and the third find it running after attempts 1 and 2.
    QCOMPARE(log.lines(QtInfoMsg), QStringList({QStringLiteral("[store] Interrupted jobs: 1 queued again, 0 failed"),
                                                QStringLiteral("[store] Interrupted jobs: 1 queued again, 0 failed")}));
    // The fourth open finds the job running after its third attempt. No attempts are left, so it
    // is kept as failed instead of being queued.
    SqliteStore store(path);
    QString error;
    QVERIFY2(store.open(&error), qPrintable(error));
    QCOMPARE(log.lines(QtInfoMsg).last(), QStringLiteral("[store] Interrupted jobs: 0 queued again, 1 failed"));
    const auto failed = stateOf(store, 1, id);
    QCOMPARE(failed->state, QStringLiteral("failed"));
    QCOMPARE(failed->reason, QStringLiteral("interrupted"));
    // This text and the number below spell out a limit of three, while the loop above uses
    // Store::kMaxJobAttempts. A change of that constant needs these two lines changed as well.
    QCOMPARE(failed->message, QStringLiteral("The work stopped before it ended, 3 times"));
    QCOMPARE(failed->attempts, 3);
    QCOMPARE(failed->source, QStringLiteral("https://example.org/a"));

    // Asked for again, it starts afresh.
    QCOMPARE(store.enqueue(summarizeJob(1, QStringLiteral("https://example.org/a"))), Store::EnqueueResult::Queued);
    const auto fresh = store.takeJob();
    QVERIFY(fresh);
    // The failed row is used again rather than joined by a new one: the id stays, while the count
    // begins anew, so the first take gives 1 and not 4.
    QCOMPARE(fresh->id, id);
    QCOMPARE(fresh->attempts, 1);
}

void TestServiceJobs::jobsOfAnEarlierDatabaseKeepTheirPlace()
{
    if (PgCluster::wanted())
        QSKIP("SQLite's own schema history");
    // Jobs as a database made before job states holds them: one waiting, one running when
    // the service stopped.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.db"));
    sqlite3 *db = nullptr;
    // The file is made through SQLite's own interface, because SqliteStore would at once create it
    // with the present schema.
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    QFile schema(QStringLiteral(SORVANE_TEST_DATA_DIR "/service-schema/version-1.sql"));
    QVERIFY(schema.open(QIODevice::ReadOnly));
    // The inserts are appended to the script and run with it in one call, so the last statement of
    // the script has to be closed by its semicolon. On an empty table the rows get ids 1 (waiting)
    // and 2 (running), which the checks below rely on.
    const QByteArray earlier = schema.readAll()
        + "INSERT INTO jobs(key, kind, user_id, source, running) VALUES"
          "('s:1:https://example.org/w', 0, 1, 'https://example.org/w', 0),"
          "('s:1:https://example.org/r', 0, 1, 'https://example.org/r', 1);";
    QCOMPARE(sqlite3_exec(db, earlier.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the store opens the same file, so that no second connection stands in the way
    // of the schema change.
    sqlite3_close(db);

    LogRecorder log;
    SqliteStore store(path);
    QString error;
    QVERIFY2(store.open(&error), qPrintable(error));
    // The order matters: the schema is brought up to date first, since interrupted jobs can only
    // be counted and queued again once the columns for it exist. The number 5 is the present
    // schema version and has to follow when a version is added.
    QCOMPARE(log.lines(QtInfoMsg), (QStringList{QStringLiteral("[store] Schema version 1 brought to 5"),
                                                QStringLiteral("[store] Interrupted jobs: 1 queued again, 0 failed")}));
    bool ok = false;
    const auto states = store.jobStates(1, {1, 2}, &ok);
    QVERIFY(ok);
    QCOMPARE(int(states.size()), 2);
    QCOMPARE(states[0].state, QStringLiteral("queued"));
    QCOMPARE(states[0].attempts, 0);
    QCOMPARE(states[1].state, QStringLiteral("queued"));
    QCOMPARE(states[1].attempts, 1); // its run before counts
    const auto job = store.takeJob();
    QVERIFY(job);
    // The job that was waiting goes first. It has not been tried, while the other has one attempt
    // behind it.
    QCOMPARE(job->source, QStringLiteral("https://example.org/w"));
    QCOMPARE(job->attempts, 1);
}

void TestServiceJobs::failedJobsRetriedOnlyWhenTheCauseMayPass_data()
{
    QTest::addColumn<bool>("retry");
    // The length of the list is also the number of times the case fails the job: three for a cause
    // that may pass, one for a lasting cause.
    QTest::addColumn<QStringList>("states"); // after each failure
    QTest::newRow("passing cause") << true << QStringList{"queued", "queued", "failed"};
    QTest::newRow("lasting cause") << false << QStringList{"failed"};
}

void TestServiceJobs::failedJobsRetriedOnlyWhenTheCauseMayPass()
{
    QFETCH(bool, retry);
    QFETCH(QStringList, states);
    QTemporaryDir dir;
    QString error;
    const std::unique_ptr<Store> opened = openStore(dir, &error);
    QVERIFY2(opened, qPrintable(error));
    Store &store = *opened;
    qint64 id = 0;
    QCOMPARE(store.enqueue(summarizeJob(1, QStringLiteral("https://example.org/b")), &id), Store::EnqueueResult::Queued);
    // A fresh job is taken before one that is being retried.
    QCOMPARE(store.enqueue(summarizeJob(1, QStringLiteral("https://example.org/c"))), Store::EnqueueResult::Queued);
    // With a passing cause the turns are: b is taken and queued again; c is taken ahead of it,
    // then b for the second time; b is taken for the third time and fails for good. With a lasting
    // cause there is only the first turn.
    for (int i = 0; i < states.size(); ++i) {
        auto job = store.takeJob();
        QVERIFY(job);
        // The job c has no attempts yet and so comes before b. It is left running and never
        // failed, which keeps it out of the last turn.
        if (i == 1) {
            QCOMPARE(job->source, QStringLiteral("https://example.org/c"));
            job = store.takeJob();
        }
        QCOMPARE(job->id, id);
        QCOMPARE(job->attempts, i + 1);
        // The result says whether the job was queued again. Asking for a retry is not enough: on
        // the third attempt retry is still true and the answer is false.
        const bool again = store.failJob(*job, QStringLiteral("unreachable"), QStringLiteral("cannot connect"), retry);
        QCOMPARE(again, states.at(i) == QLatin1String("queued"));
        const auto state = stateOf(store, 1, id);
        QCOMPARE(state->state, states.at(i));
        // A job that is waiting for another attempt shows no reason or message; they appear only
        // once it has failed for good.
        QCOMPARE(state->reason, again ? QString() : QStringLiteral("unreachable"));
        QCOMPARE(state->message, again ? QString() : QStringLiteral("cannot connect"));
    }
}

void TestServiceJobs::summaryKeepsBoundedLinks_data()
{
    // All the links of the row, the long ones included: 60 links with 50 long ones leave 10 of
    // ordinary length.
    QTest::addColumn<int>("links");
    QTest::addColumn<int>("longLinks"); // with addresses over 4 KiB, among the first
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("urlLength");
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<int>("keptLinks");
    QTest::addColumn<int>("keptImages");
    QTest::addColumn<bool>("fits");
    // The one warning expected in the log, or empty if nothing was dropped. Its counts are the
    // links and images given less those kept, such as 1000 - 300 = 700 and 400 - 300 = 100.
    QTest::addColumn<QString>("line");
    QTest::newRow("within") << 20 << 0 << 5 << 60 << 2000 << 20 << 5 << true << QString();
    QTest::newRow("too many") << 1000 << 0 << 400 << 60 << 2000 << 300 << 300 << true
                              << "[worker] Job 42: dropped 700 links and 100 images to keep its summary within limits";
    QTest::newRow("long addresses") << 60 << 50 << 0 << 60 << 2000 << 10 << 0 << true
                                    << "[worker] Job 42: dropped 50 links and 0 images to keep its summary within limits";
    // 300 addresses of 4000 bytes, twice in the JSON (list and Markdown): over 1 MiB.
    QTest::newRow("JSON over 1 MiB") << 300 << 0 << 0 << 4000 << 2000 << 0 << 0 << true
                                     << "[worker] Job 42: dropped 300 links and 0 images to keep its summary within limits";
    // The body alone, 1100000 bytes, is over the 1048576 allowed, so dropping all the links cannot
    // help and the record is refused. The links are still counted as dropped.
    QTest::newRow("text over 1 MiB") << 10 << 0 << 0 << 60 << 1100000 << 0 << 0 << false
                                     << "[worker] Job 42: dropped 10 links and 0 images to keep its summary within limits";
}

void TestServiceJobs::summaryKeepsBoundedLinks()
{
    QFETCH(int, links);
    QFETCH(int, longLinks);
    QFETCH(int, images);
    QFETCH(int, urlLength);
    QFETCH(int, bodyBytes);
    QFETCH(int, keptLinks);
    QFETCH(int, keptImages);
    QFETCH(bool, fits);
    QFETCH(QString, line);

    // An article as an extractor might return it, whatever it caps itself.
    Article article;
    article.title = QStringLiteral("Harbour report");
    // The long addresses have 5000 bytes, above the limit of 4096, and come first, so the links
    // that are kept have to be picked from behind them.
    article.links = numberedLinks(longLinks, 5000, QStringLiteral("long")) + numberedLinks(links - longLinks, urlLength, QStringLiteral("link"));
    article.images = numberedLinks(images, urlLength, QStringLiteral("image"));
    LogRecorder log;
    // One object goes through the whole case, because it adds up what was dropped: capArticle
    // limits the number and the length of addresses, fitRecord the size of the finished record,
    // and report then writes one line for both.
    SummaryLimits limits;
    limits.capArticle(article);

    SummaryRecord record;
    record.title = article.title;
    record.body = QString(bodyBytes, QLatin1Char('w'));
    record.links = QJsonArray::fromStringList(urls(article.links));
    record.images = QJsonArray::fromStringList(urls(article.images));
    // Each address goes into the Markdown as well as the list, so a link costs its length twice in
    // the JSON. With addresses of 4000 bytes about 130 links would fit in 1 MiB, yet the row
    // expects none: links are given up together, not one by one until the rest fits.
    for (const ArticleLink &link : qAsConst(article.links))
        record.appendix += QStringLiteral("- [%1](%2)\n").arg(link.text, link.url);
    record.markdown = record.title + record.body + record.appendix;
    QCOMPARE(limits.fitRecord(record), fits);
    limits.report(42);

    if (fits) {
        QCOMPARE(record.links.size(), keptLinks);
        QCOMPARE(record.images.size(), keptImages);
        for (const QJsonValue &url : record.links + record.images)
            QVERIFY(url.toString().toUtf8().size() <= 4096);
        // The limit holds for the compact JSON as a whole, with its quotes, escapes and field
        // names, and not for the sum of the texts.
        QVERIFY(QJsonDocument(summaryJson(record)).toJson(QJsonDocument::Compact).size() <= 1024 * 1024);
        // Title and body contain no address, so one found here could only come from the appendix.
        // Emptying the lists without rebuilding the Markdown would be noticed.
        if (keptLinks == 0)
            QVERIFY(!record.markdown.contains(QLatin1String("https://")));
    }
    QCOMPARE(log.lines(QtWarningMsg), line.isEmpty() ? QStringList() : QStringList{line});
}

void TestServiceJobs::narrationIsBounded_data()
{
    QTest::addColumn<QString>("text");
    // The numbers show what counts as a word. The figure 2 does; the blank after the last word
    // does not add one; and the second row gives six where splitting at blanks gives five pieces.
    QTest::addColumn<int>("words");
    QTest::addColumn<QString>("problem");
    QTest::newRow("sentence") << "The pier needs repairs, after 2 storms." << 7 << QString();
    QTest::newRow("marks and dashes") << "Zoë's well-kept café — open." << 6 << QString();
    QTest::newRow("an hour") << QString("word ").repeated(Narrator::kMaxWords) << Narrator::kMaxWords << QString();
    QTest::newRow("over an hour") << QString("word ").repeated(Narrator::kMaxWords + 1) << Narrator::kMaxWords + 1
                                  << "The text is too long to narrate: 10501 words, at most 10500 (about an hour of speech)";
    // 80000 letters without a blank are one word, so the limit is on words and not on characters.
    // At 10500 words an hour, speech is reckoned at 175 words a minute.
    QTest::newRow("one endless word") << QString("word").repeated(20000) << 1 << QString();
}

void TestServiceJobs::narrationIsBounded()
{
    QFETCH(QString, text);
    QFETCH(int, words);
    QFETCH(QString, problem);
    QCOMPARE(Narrator::wordCount(text), words);
    QCOMPARE(Narrator::lengthProblem(text), problem);
    // Only the refused text is handed to the narrator; speaking the accepted hour of text would
    // make the case very slow. The refusal has to come before any sound is made, so nothing may
    // have reached the device.
    if (!problem.isEmpty()) {
        Narrator narrator;
        CountingDevice out;
        out.open(QIODevice::WriteOnly);
        QString error;
        QVERIFY(!narrator.narrate(text, QStringLiteral("en"), out, nullptr, &error));
        QCOMPARE(error, problem);
        QCOMPARE(out.bytes, 0);
    }
}

void TestServiceJobs::narrationIsEncodedAsItIsSpoken()
{
    // About three minutes of speech: as PCM held whole, 8 MB; as MP3, 700 KB.
    QString text;
    // Gives 47 sentences of 64 or 65 characters. The number of the week makes each one different.
    for (int i = 0; text.size() < 3000; ++i)
        text += QStringLiteral("Ferries carried more passengers in week %1 than the year before. ").arg(i);
    Narrator narrator;
    QVERIFY(narrator.hasVoice(QStringLiteral("en")));
    CountingDevice out;
    out.open(QIODevice::WriteOnly);
    QString error;
    // Done after the voice is known to be there and the text is built, so that memory they hold
    // belongs to the starting level and not to the growth.
    const bool canMeasure = resetPeakRss();
    const qint64 before = peakRssKiB();
    const auto narration = narrator.narrate(text, QStringLiteral("en"), out, nullptr, &error);
    // Read straight after the narration, before checks and messages allocate anything of their
    // own.
    const qint64 peak = peakRssKiB();
    QVERIFY2(narration, qPrintable(error));
    QVERIFY(narration->durationMs() > 60000);
    // With a device to write to, the result carries only facts such as the duration. Sound
    // returned here as well would mean that all of it had been kept in memory.
    QCOMPARE(narration->mp3.size(), 0);
    // The MP3 left in many small pieces as the sound was made, never as one block at the end.
    QVERIFY2(out.writes > 100, qPrintable(QString::number(out.writes)));
    // Together with the number of writes this rules out one big block: the whole is some 700 KB,
    // ten times what a single write may hold.
    QVERIFY2(out.largestWrite < 64 * 1024, qPrintable(QString::number(out.largestWrite)));
    // 32 kbit/s: 4 bytes a millisecond.
    QVERIFY2(qAbs(out.bytes - narration->durationMs() * 4) < narration->durationMs() * 4 / 10,
             qPrintable(QStringLiteral("%1 bytes for %2 ms").arg(out.bytes).arg(narration->durationMs())));
    // The checks on the encoding have been made by now; only the one on memory is left out.
    if (!canMeasure)
        return;
    // The bound below is half the size of the raw sound, in KiB. For 180000 ms that is 180000 *
    // 441 / 10 = 7938000 bytes, or 7751 KiB, so the peak may grow by less than 3875 KiB.
    qInfo("peak resident memory grew by %lld KiB while narrating %lld ms", peak - before, narration->durationMs());
#ifndef __SANITIZE_ADDRESS__
    // The sound itself (22050 samples a second, 2 bytes each) is never held whole. (Under
    // AddressSanitizer freed memory is held back, so the figure is only shown.)
    QVERIFY2(peak - before < narration->durationMs() * 441 / 10 / 1024 / 2,
             qPrintable(QStringLiteral("%1 KiB").arg(peak - before)));
#endif
}

void TestServiceJobs::longTextIsNotNarrated()
{
    ServiceProcess service(QStringLiteral(SORVANE_SERVICE_PATH));
    QVERIFY2(service.start(), qPrintable(service.log()));
    ServiceHttp http(service.baseUrl());
    const QByteArray token = http.account(QStringLiteral("ann"), kPassword, service.secret());
    const QString url = QStringLiteral("http://127.0.0.1:%1/long.html").arg(m_pages.serverPort());
    const HttpResult accepted = http.post(QStringLiteral("/summarize"),
                                          {{QStringLiteral("url"), url}, {QStringLiteral("narration"), true}}, token);
    QCOMPARE(accepted.status, 202);
    // The paragraph has 1100 turns of ten words and "stop.", which is 11001, and the title one
    // word more: 11002, or kMaxWords + 502.
    const QString message = QStringLiteral("The text is too long to narrate: %1 words, at most %2 (about an hour of speech)")
                                .arg(Narrator::kMaxWords + 502)
                                .arg(Narrator::kMaxWords);
    // The narration asked for with the page fails at once with the reason.
    QVERIFY2(service.waitForLog(QStringLiteral("[worker] narrate job 2 failed: ") + message + QLatin1Char('\n')),
             qPrintable(service.log()));
    // The failed narration does not take the summary with it: the page is still summarized and
    // stored, only without audio.
    const QJsonObject summary = http.waitForSummary(token, url);
    QVERIFY(!summary.isEmpty());
    QCOMPARE(summary.value(QStringLiteral("audio_languages")).toArray().size(), 0);
    // Asked for by itself, it is refused up front.
    const HttpResult refused = http.post(
        QStringLiteral("/summaries/%1/tts").arg(summary.value(QStringLiteral("id")).toString()),
        {{QStringLiteral("language"), QStringLiteral("en")}}, token);
    // Here the text is already stored and can be counted while the request is answered, so no job
    // is made. The wording is the same as in the log, as both give the narrator's own message.
    QCOMPARE(refused.status, 422);
    QCOMPARE(refused.error(), message);
    QVERIFY(service.stop());
}

void TestServiceJobs::failedPagesAreReported_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");
    // One attempt where trying again would bring the same result, all of them where the cause may
    // pass.
    QTest::addColumn<int>("attempts");
    QTest::newRow("missing page") << "/missing.html" << "not_found" << 1;
    QTest::newRow("not a web page") << "/picture.png" << "not_a_web_page" << 1;
    QTest::newRow("no article") << "/empty.html" << "no_article" << 1;
    // A whole address, as nothing is expected to listen on port 1 and the connection is refused.
    // Rows that begin with a slash are paths on the case's own page server.
    QTest::newRow("unreachable, tried again") << "http://127.0.0.1:1/page.html" << "unreachable"
                                              << Store::kMaxJobAttempts;
    QTest::newRow("server busy, tried again") << "/busy.html" << "unreachable" << Store::kMaxJobAttempts;
    QTest::newRow("too many requests, tried again") << "/slow-down.html" << "unreachable" << Store::kMaxJobAttempts;
}

void TestServiceJobs::failedPagesAreReported()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);
    QFETCH(int, attempts);
    ServiceProcess service(QStringLiteral(SORVANE_SERVICE_PATH));
    QVERIFY2(service.start(), qPrintable(service.log()));
    ServiceHttp http(service.baseUrl());
    const QByteArray token = http.account(QStringLiteral("ann"), kPassword, service.secret());
    QVERIFY(!token.isEmpty());
    const QString source = url.startsWith(QLatin1Char('/'))
        ? QStringLiteral("http://127.0.0.1:%1%2").arg(m_pages.serverPort()).arg(url) : url;
    const HttpResult accepted = http.post(QStringLiteral("/summarize"), {{QStringLiteral("url"), source}}, token);
    QCOMPARE(accepted.status, 202);
    const QString id = accepted.json().value(QStringLiteral("job_id")).toString();
    QVERIFY(!id.isEmpty());

    // The state "failed" shows up only after the last attempt, so the wait covers all the attempts
    // of a job that is tried again.
    const QJsonObject job = waitForJob(http, token, id, QStringLiteral("failed"));
    QCOMPARE(job.value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    QCOMPARE(job.value(QStringLiteral("reason")).toString(), reason);
    QCOMPARE(job.value(QStringLiteral("attempts")).toInt(), attempts);
    QCOMPARE(job.value(QStringLiteral("kind")).toString(), QStringLiteral("summarize"));
    QCOMPARE(job.value(QStringLiteral("source")).toString(), source);
    QVERIFY(job.value(QStringLiteral("message")).toString().contains(source));

    // Only the owner sees it; malformed lists are refused.
    const QByteArray other = http.account(QStringLiteral("bob"), kPassword, service.secret());
    // Another user gets an ordinary answer with an empty list, not an error, while a bad list is
    // answered with 400 and a wrong token with 401.
    QCOMPARE(http.get(QStringLiteral("/jobs?ids=") + id, other).json().value(QStringLiteral("jobs")).toArray().size(), 0);
    QCOMPARE(http.get(QStringLiteral("/jobs?ids=x"), token).status, 400);
    QCOMPARE(http.get(QStringLiteral("/jobs"), token).status, 400);
    QCOMPARE(http.get(QStringLiteral("/jobs?ids=") + id, QByteArray("wrong")).status, 401);

    // Asked for again, it is queued afresh under the same id.
    const HttpResult retried = http.post(QStringLiteral("/summarize"), {{QStringLiteral("url"), source}}, token);
    QCOMPARE(retried.status, 202);
    // The failed job is taken up again under its id, so an app that kept the id can go on asking
    // for it.
    QCOMPARE(retried.json().value(QStringLiteral("job_id")).toString(), id);
    QVERIFY(service.stop());
}

// Every piece of work the app asks for answers with a job id; a page's job, once done, names
// its summary and the narration asked for with it, and that one summary can be fetched alone.
void TestServiceJobs::doneJobsNameWhatTheyMade()
{
    ServiceProcess service(QStringLiteral(SORVANE_SERVICE_PATH));
    QVERIFY2(service.start(), qPrintable(service.log()));
    ServiceHttp http(service.baseUrl());
    const QByteArray token = http.account(QStringLiteral("ann"), kPassword, service.secret());
    QVERIFY(!token.isEmpty());
    const QString source = QStringLiteral("http://127.0.0.1:%1/n/7.html").arg(m_pages.serverPort());
    const HttpResult accepted = http.post(QStringLiteral("/summarize"),
                                          {{QStringLiteral("url"), source}, {QStringLiteral("narration"), true}}, token);
    QCOMPARE(accepted.status, 202);
    const QString id = accepted.json().value(QStringLiteral("job_id")).toString();
    QVERIFY(!id.isEmpty());
    // The job is done once the summary is stored. Its narration is a job of its own, which the
    // answer names and which may still be waiting or running.
    const QJsonObject job = waitForJob(http, token, id, QStringLiteral("done"));
    QCOMPARE(job.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    const QString summaryId = job.value(QStringLiteral("summary_id")).toString();
    QVERIFY2(!summaryId.isEmpty(), QJsonDocument(job).toJson().constData());
    const QString narrationId = job.value(QStringLiteral("narration_job_id")).toString();
    QVERIFY2(!narrationId.isEmpty() && narrationId != id, QJsonDocument(job).toJson().constData());
    // Speaking the text takes longer than summarizing it, hence twice the usual time.
    const QJsonObject narration = waitForJob(http, token, narrationId, QStringLiteral("done"), 60000);
    QCOMPARE(narration.value(QStringLiteral("kind")).toString(), QStringLiteral("narrate"));
    QCOMPARE(narration.value(QStringLiteral("summary_id")).toString(), summaryId);

    const HttpResult one = http.get(QStringLiteral("/summaries/") + summaryId, token);
    QCOMPARE(one.status, 200);
    QCOMPARE(one.json().value(QStringLiteral("id")).toString(), summaryId);
    QCOMPARE(one.json().value(QStringLiteral("source")).toString(), source);
    QVERIFY(one.json().value(QStringLiteral("audio_languages")).toArray().size() == 1);
    const QByteArray other = http.account(QStringLiteral("bob"), kPassword, service.secret());
    const HttpResult foreign = http.get(QStringLiteral("/summaries/") + summaryId, other);
    // Someone else's summary is answered in the same words as one that does not exist.
    QCOMPARE(foreign.status, 404);
    QCOMPARE(foreign.error(), QStringLiteral("Unknown summary: ") + summaryId);
    // The same place in the path takes either a summary id or a status. A word that is not an id
    // is read as a status, and the error says so.
    QCOMPARE(http.get(QStringLiteral("/summaries/archived"), token).error(), QStringLiteral("Unknown status: archived"));

    // Translations and narrations asked for later are jobs too.
    const QString language = one.json().value(QStringLiteral("language")).toString() == QLatin1String("en")
        ? QStringLiteral("es") : QStringLiteral("en");
    // Each job is waited for before the next is asked for, so the translation into this language
    // is finished when its narration is requested.
    for (const QString &path : {QStringLiteral("/translate"), QStringLiteral("/tts")}) {
        const HttpResult queued = http.post(QStringLiteral("/summaries/") + summaryId + path,
                                            {{QStringLiteral("language"), language}}, token);
        QCOMPARE(queued.status, 202);
        const QString jobId = queued.json().value(QStringLiteral("job_id")).toString();
        QVERIFY2(!jobId.isEmpty(), queued.body.constData());
        const QJsonObject later = waitForJob(http, token, jobId, QStringLiteral("done"), 60000);
        QCOMPARE(later.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
        QCOMPARE(later.value(QStringLiteral("summary_id")).toString(), summaryId);
    }
    QVERIFY(service.stop());
}

void TestServiceJobs::slowPagesTimeOutWhileOthersAreSummarized()
{
    ServiceProcess service(QStringLiteral(SORVANE_SERVICE_PATH));
    // Two workers, and two seconds for each job: as many slow pages as workers are enough to block
    // the service until that time is up.
    QVERIFY2(service.start({QStringLiteral("--allow-private-targets"), QStringLiteral("--workers"), QStringLiteral("2"),
                            QStringLiteral("--job-seconds"), QStringLiteral("2")}),
             qPrintable(service.log()));
    ServiceHttp http(service.baseUrl());
    const QByteArray hostile = http.account(QStringLiteral("mallory"), kPassword, service.secret());
    const QByteArray bystander = http.account(QStringLiteral("ann"), kPassword, service.secret());
    QStringList slowJobs;
    for (int i = 0; i < 2; ++i) {
        const QString url = QStringLiteral("http://127.0.0.1:%1/silent/%2").arg(m_pages.serverPort()).arg(i);
        const HttpResult accepted = http.post(QStringLiteral("/summarize"), {{QStringLiteral("url"), url}}, hostile);
        QCOMPARE(accepted.status, 202);
        slowJobs.append(accepted.json().value(QStringLiteral("job_id")).toString());
    }
    // Without this wait a worker could still be free when the bystander's page arrives, and the
    // case would pass without any job having had to wait.
    QTRY_COMPARE_WITH_TIMEOUT(m_pages.openRequests(), 2, 20000); // both workers are held
    const QString page = QStringLiteral("http://127.0.0.1:%1/n/7.html").arg(m_pages.serverPort());
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(http.post(QStringLiteral("/summarize"), {{QStringLiteral("url"), page}}, bystander).status, 202);
    // Well before the page fetcher's own 20 s limit: the slow pages gave up at their budget.
    const QJsonObject summary = http.waitForSummary(bystander, page, nullptr, 15000);
    QVERIFY2(!summary.isEmpty(), qPrintable(service.log()));
    QVERIFY(waited.elapsed() < 15000);
    qInfo("the bystander's page was summarized %lld ms after it was asked for, behind two slow pages",
          waited.elapsed());
    // The bystander's summary shows that a worker was released, so the slow jobs are at their end
    // by now and a short wait is enough.
    for (const QString &id : qAsConst(slowJobs)) {
        const QJsonObject job = waitForJob(http, hostile, id, QStringLiteral("failed"), 5000);
        QCOMPARE(job.value(QStringLiteral("reason")).toString(), QStringLiteral("timed_out"));
        // A timeout is not tried again. Otherwise a page that never answers would hold a worker
        // for three times its budget.
        QCOMPARE(job.value(QStringLiteral("attempts")).toInt(), 1);
    }
    QVERIFY(service.stop());
}

void TestServiceJobs::stopIsPromptAndTheJobRunsAgain()
{
    // A job left running by a stopped service is taken again at its next start (SQLite), or
    // once its lease of a second has run out (PostgreSQL).
    ServiceProcess service(QStringLiteral(SORVANE_SERVICE_PATH));
    // The same arguments serve each start. With a single worker, the page that never answers
    // occupies the whole service when it is told to stop.
    const QStringList arguments{QStringLiteral("--allow-private-targets"), QStringLiteral("--workers"),
                                QStringLiteral("1"), QStringLiteral("--lease-seconds"), QStringLiteral("1")};
    QVERIFY2(service.start(arguments), qPrintable(service.log()));
    ServiceHttp http(service.baseUrl());
    const QByteArray token = http.account(QStringLiteral("ann"), kPassword, service.secret());
    const QString url = QStringLiteral("http://127.0.0.1:%1/silent/stop").arg(m_pages.serverPort());
    const HttpResult accepted = http.post(QStringLiteral("/summarize"), {{QStringLiteral("url"), url}}, token);
    QCOMPARE(accepted.status, 202);
    const QString id = accepted.json().value(QStringLiteral("job_id")).toString();
    const QString busy = QStringLiteral("A worker is still busy; stopping without it\n");

    // Each turn waits until the page is fetched, stops the service in the middle and starts it
    // again, which leads to the next fetch. The start at the end of the third turn finds no
    // attempts left.
    for (int attempt = 1; attempt <= Store::kMaxJobAttempts; ++attempt) {
        // The worker waits on a page that never answers (its own limit is 20 s).
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.requestCount(), attempt, 20000);
        QElapsedTimer stopping;
        stopping.start();
        QVERIFY2(service.stop(), qPrintable(service.log()));
        // Far below the fetcher's limit of 20 s, so the stop cannot have waited for the page.
        QVERIFY2(stopping.elapsed() < 8000, qPrintable(QString::number(stopping.elapsed())));
        qInfo("stopped in %lld ms with a worker waiting on a page", stopping.elapsed());
        // The log runs on over the restarts, so the number of these lines grows by one with each
        // stop.
        QCOMPARE(service.log().count(busy), attempt);
        QVERIFY2(service.start(arguments), qPrintable(service.log()));
        // The address is read anew after each start, while the token from the first start stays in
        // use: accounts and their tokens outlive the process.
        http = ServiceHttp(service.baseUrl());
    }
    // Started three times and cut off each time: failed, and not fetched again.
    const QJsonObject job = waitForJob(http, token, id, QStringLiteral("failed"), 5000);
    QCOMPARE(job.value(QStringLiteral("reason")).toString(), QStringLiteral("interrupted"));
    QCOMPARE(job.value(QStringLiteral("attempts")).toInt(), Store::kMaxJobAttempts);
    QVERIFY(service.log().contains(QStringLiteral("[store] Interrupted jobs: 0 queued again, 1 failed\n")));
    // Gives a job wrongly queued again the time to ask for the page a fourth time; without the
    // pause the count below could be read too early to show it.
    QTest::qWait(500);
    QCOMPARE(m_pages.requestCount(), Store::kMaxJobAttempts);
    QVERIFY(service.stop());
}

// Runs the cases with an event loop but without a display. The line after it brings in the code
// moc makes for the class, needed because the class is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestServiceJobs)
#include "tst_service_jobs.moc"
