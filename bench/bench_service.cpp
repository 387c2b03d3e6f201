// The local summarizer service: extraction and summary of a 200 KB article page (the fetch
// left out) against gumbo's parse of the same page alone; GET /summaries pages of 100 from a
// library of 10,000 with 20 clients syncing at once over loopback, against the plain keyset
// query run directly (the floor: no HTTP), alone and by 20 threads at once; a walk through
// libraries of 5,000 and 80,000 summaries by the store's page query, against the plain keyset
// query and the former query with the cursor as an "or"; and the Apertium translation of one
// summary, title and body in one run against one run each.
// Then the HTTP layer's guards, the same service started twice: with the library's own
// behaviour (no TCP_NODELAY, backlog 5, 24 threads, no cap per address, no header deadline,
// logins unbounded) and with the service's limits: replies on one kept-alive connection, a
// bystander beside 200 idle or 30 trickling connections, /me during a burst of 100 logins, and
// 20 clients connecting for every request.
// Run in a release build (scripts/bench.sh).

#include "credentials.h"
#include "servicelibrary.h"
#include "extractor.h"
#include "httpserver.h"
#include "rawhttp.h"
#include "service.h"
#include "sqlite.h"
#include "sqlitestore.h"
#include "summarizer.h"
#include "translator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

#include <gumbo.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {

const int kExtractRounds = 20;
const int kLibrary = 10000;
const int kPageSize = 100;
const int kClients = 20;

QTextStream out(stdout);

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// A page of about 200 KB: navigation, an aside and comments around a long article.
QByteArray articlePage()
{
    static const char *const words[] = {"harbour", "ferry", "storm", "keeper", "lighthouse", "logbook", "winter",
                                        "museum", "volunteer", "barometer", "coast", "island", "fishing", "weather",
                                        "season", "village", "council", "market", "bridge", "record"};
    quint32 seed = 12345;
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return (seed >> 16) & 0x7fff; };
    QByteArray html = "<!DOCTYPE html><html lang=\"en\"><head><title>A long report</title>"
                      "<meta property=\"og:title\" content=\"The long report on the coast\"></head><body>"
                      "<header><nav><a href=\"/\">Home</a> <a href=\"/news\">News</a></nav></header><main><article>";
    int paragraph = 0;
    while (html.size() < 190 * 1024) {
        html += "<p>";
        for (int s = 0; s < 5; ++s) {
            html += "The ";
            for (int w = 0; w < 12; ++w) {
                html += words[next() % 20];
                html += ' ';
            }
            html += "was noted in the records of the year " + QByteArray::number(1850 + int(next() % 150)) + ". ";
        }
        if (paragraph % 10 == 0)
            html += "<a href=\"/notes/" + QByteArray::number(paragraph) + "\">notes</a> <img src=\"/img/"
                + QByteArray::number(paragraph) + ".jpg\" alt=\"figure\">";
        html += "</p>\n";
        ++paragraph;
    }
    html += "</article></main><aside><p>Advertisement.</p></aside><section class=\"comments\">";
    for (int c = 0; c < 40; ++c)
        html += "<div><p>A short comment number " + QByteArray::number(c) + ".</p></div>";
    return html + "</section><footer><p>Copyright.</p></footer></body></html>";
}

void benchExtraction()
{
    const QByteArray page = articlePage();
    std::vector<double> parseMs;
    std::vector<double> summaryMs;
    int sentences = 0;
    for (int round = 0; round < kExtractRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, page.constData(), size_t(page.size()));
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        parseMs.push_back(double(timer.nsecsElapsed()) / 1e6);

        timer.restart();
        const Article article = extractArticle(page, "text/html; charset=utf-8", QStringLiteral("https://example.org/report"));
        const ExtractiveSummary summary = summarizeArticle(article);
        summaryMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        sentences = splitSentences(summary.body).size();
    }
    const double parse = percentile(parseMs, 0.5);
    const double full = percentile(summaryMs, 0.5);
    out << "Extraction and summary of a " << page.size() / 1024 << " KB page (" << sentences << " sentences kept), median of "
        << kExtractRounds << ":\n"
        << "  gumbo parse alone (floor):        " << QString::number(parse, 'f', 2) << " ms\n"
        << "  extraction + summary:             " << QString::number(full, 'f', 2) << " ms  ("
        << QString::number(full / parse, 'f', 2) << "x the floor, "
        << QString::number(page.size() / 1024.0 / 1024.0 / (full / 1000.0), 'f', 1) << " MB/s)\n";
    out.flush();
}

struct Timings
{
    std::vector<double> ms;
    double seconds = 0;
};

// Runs `walk` on `clients` threads at once; each returns its per-request times.
Timings concurrently(const std::function<std::vector<double>()> &walk, int clients = kClients)
{
    std::vector<std::vector<double>> perThread(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    QElapsedTimer wall;
    wall.start();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] { perThread[size_t(c)] = walk(); });
    for (std::thread &t : threads)
        t.join();
    Timings timings;
    timings.seconds = double(wall.nsecsElapsed()) / 1e9;
    for (const auto &v : perThread)
        timings.ms.insert(timings.ms.end(), v.begin(), v.end());
    return timings;
}

void report(const char *label, const Timings &t)
{
    out << label << QString::number(double(t.ms.size()) / t.seconds, 'f', 0) << " pages/s, median "
        << QString::number(percentile(t.ms, 0.5), 'f', 2) << " ms, p99 " << QString::number(percentile(t.ms, 0.99), 'f', 2)
        << " ms (" << t.ms.size() << " pages)\n";
    out.flush();
}

// A read-only connection of the benchmark's own to the service's database.
struct Connection
{
    explicit Connection(const QString &path)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    ~Connection() { sqlite3_close_v2(db); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    sqlite3 *db = nullptr;
};

// The floor: the plain keyset query for a library page, the first page without the cursor.
const char *const kFloorFirstSql = "SELECT seq, item FROM summaries WHERE user_id = ?1 ORDER BY seq DESC LIMIT ?3";
const char *const kFloorSql = "SELECT seq, item FROM summaries WHERE user_id = ?1 AND seq < ?2 ORDER BY seq DESC LIMIT ?3";
// The page query as it was, one text for every case: the cursor as an "or" is no range for
// the index, so each page read the library from the newest row down to the cursor.
const char *const kFormerSql =
    "SELECT seq, CASE WHEN ?4 <> '' AND json_type(translations, '$.' || ?4) IS NOT NULL"
    " THEN json_set(item, '$.markdown_summary_view', json_extract(translations, '$.' || ?4 || '.markdown'))"
    " ELSE item END"
    " FROM summaries WHERE user_id = ?1"
    " AND (?5 = '' OR status = ?5)"
    " AND (?4 = '' OR language = ?4 OR json_type(translations, '$.' || ?4) IS NOT NULL)"
    " AND (?2 = 0 OR seq < ?2)"
    " ORDER BY seq DESC LIMIT ?3";

struct PageRows
{
    int count = 0;
    std::vector<qint64> seqs;
    qint64 bytes = 0;
};

// One page by a query of the benchmark's own (?1 user, ?2 cursor, ?3 limit; ?4 and ?5 the
// former query's language and status, empty).
PageRows keysetPage(sqlite3 *db, const char *sql, qint64 user, qint64 before, int limit)
{
    const bool plainFirst = sql == kFloorSql && before == 0;
    Statement select(db, plainFirst ? kFloorFirstSql : sql);
    select.bind(1, user).bind(3, qint64(limit));
    if (!plainFirst)
        select.bind(2, before);
    if (sql == kFormerSql)
        select.bind(4, QString()).bind(5, QString());
    PageRows rows;
    while (select.step()) {
        rows.seqs.push_back(select.integer(0));
        rows.bytes += select.blob(1).size();
        ++rows.count;
    }
    return rows;
}

void benchSync()
{
    QTemporaryDir dir;
    const QString dataDir = dir.path();
    QString error;
    Credentials::initialize();
    const QByteArray token = Credentials::newToken();
    qint64 user = 0;
    {
        SqliteStore store(dataDir + QStringLiteral("/service.db"));
        if (!store.open(&error)) {
            out << "cannot open the store: " << error << "\n";
            return;
        }
        store.createUser(QStringLiteral("bench"), Credentials::hashPassword("bench password"));
        user = store.credentials(QStringLiteral("bench"))->first;
        store.addToken(user, Credentials::tokenHash(token));
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kLibrary; ++i)
            store.insertSummary(librarySummary(user, i), std::nullopt, 0);
        out << "Library of " << kLibrary << " summaries stored in " << timer.elapsed() << " ms\n";

        // The floor: the plain keyset query, each thread walking the whole library on a
        // connection of its own.
        const QString databasePath = dataDir + QStringLiteral("/service.db");
        const auto queryWalk = [&databasePath, user] {
            std::vector<double> ms;
            Connection connection(databasePath);
            qint64 before = 0;
            for (;;) {
                QElapsedTimer t;
                t.start();
                const PageRows rows = keysetPage(connection.db, kFloorSql, user, before, kPageSize + 1);
                ms.push_back(double(t.nsecsElapsed()) / 1e6);
                if (rows.count <= kPageSize)
                    break;
                before = rows.seqs[size_t(kPageSize - 1)];
            }
            return ms;
        };
        const Timings floorAlone = concurrently(queryWalk, 1);
        const Timings floor = concurrently(queryWalk);
        report("  SQLite page query alone (floor):        ", floorAlone);
        report("  SQLite page query, 20 threads at once:  ", floor);

        ServiceOptions options;
        options.dataDir = dataDir;
        options.port = 0;
        Service service(options);
        if (!service.start(&error)) {
            out << "cannot start the service: " << error << "\n";
            return;
        }
        std::thread server([&service] { service.serve(); });
        const int port = service.port();
        std::atomic<int> failures{0};
        const auto httpWalk = [&] {
            std::vector<double> ms;
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            const httplib::Headers headers{{"Authorization", "Bearer " + token.toStdString()}};
            std::string cursor;
            for (;;) {
                std::string path = "/summaries?limit=" + std::to_string(kPageSize);
                if (!cursor.empty())
                    path += "&cursor=" + cursor;
                QElapsedTimer t;
                t.start();
                const auto result = client.Get(path, headers);
                ms.push_back(double(t.nsecsElapsed()) / 1e6);
                if (!result || result->status != 200) {
                    ++failures;
                    break;
                }
                // The cursor is the last member of the reply: read it without parsing the page.
                const std::string &body = result->body;
                const size_t at = body.rfind("\"next_cursor\":\"");
                if (at == std::string::npos)
                    break;
                const size_t start = at + 15;
                cursor = body.substr(start, body.find('"', start) - start);
            }
            return ms;
        };
        const Timings httpAlone = concurrently(httpWalk, 1);
        const Timings http = concurrently(httpWalk);
        service.stop();
        server.join();
        report("  GET /summaries, one client:             ", httpAlone);
        report("  GET /summaries, 20 clients on loopback: ", http);
        out << "  one client against the query alone, median: "
            << QString::number(percentile(httpAlone.ms, 0.5) / percentile(floorAlone.ms, 0.5), 'f', 2)
            << "x (target: at most 2x)\n"
            << "  20 clients against 20 query threads: pages/s "
            << QString::number((double(http.ms.size()) / http.seconds) / (double(floor.ms.size()) / floor.seconds), 'f', 2)
            << "x, median " << QString::number(percentile(http.ms, 0.5) / percentile(floor.ms, 0.5), 'f', 2)
            << "x (a page of the floor fits in one time slice; 20 HTTP replies queue on the cores)"
            << "; failed requests: " << failures.load() << "\n";
        out.flush();
    }
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct WalkCost
{
    double cpuMs = 0;
    int pages = 0;
    int items = 0;
};

// Walks the whole library in pages of kPageSize; the best of three walks.
WalkCost walkLibrary(const std::function<std::vector<qint64>(qint64 before)> &page)
{
    WalkCost best;
    for (int round = 0; round < 3; ++round) {
        WalkCost cost;
        const double start = threadCpuMs();
        qint64 before = 0;
        for (;;) {
            const std::vector<qint64> seqs = page(before);
            ++cost.pages;
            cost.items += int(std::min<size_t>(seqs.size(), size_t(kPageSize)));
            if (int(seqs.size()) <= kPageSize)
                break;
            before = seqs[size_t(kPageSize - 1)];
        }
        cost.cpuMs = threadCpuMs() - start;
        if (round == 0 || cost.cpuMs < best.cpuMs)
            best = cost;
    }
    return best;
}

// Library walks at two sizes: the store's page query against the plain keyset query (the
// floor) and the former query, by CPU time of the walking thread.
void benchLibraryWalk()
{
    const int sizes[] = {5000, 80000};
    WalkCost former[2];
    WalkCost floor[2];
    WalkCost store[2];
    out << "Walking the whole library, pages of " << kPageSize << ", CPU time (best of 3):\n";
    for (int i = 0; i < 2; ++i) {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/service.db");
        SqliteStore library(path);
        QString error;
        if (!library.open(&error)) {
            out << "cannot open the store: " << error << "\n";
            return;
        }
        library.createUser(QStringLiteral("walker"), QByteArray("not a real hash"));
        const qint64 user = library.credentials(QStringLiteral("walker"))->first;
        library.createUser(QStringLiteral("neighbour"), QByteArray("not a real hash"));
        const qint64 neighbour = library.credentials(QStringLiteral("neighbour"))->first;
        QElapsedTimer timer;
        timer.start();
        for (int n = 0; n < sizes[i]; ++n) {
            library.insertSummary(librarySummary(user, n), std::nullopt, 0);
            // Another user's summaries in between, as on a shared service.
            if (n % 10 == 0)
                library.insertSummary(librarySummary(neighbour, sizes[i] + n), std::nullopt, 0);
        }
        const qint64 storedMs = timer.elapsed();
        Connection connection(path);
        former[i] = walkLibrary([&](qint64 before) {
            return keysetPage(connection.db, kFormerSql, user, before, kPageSize + 1).seqs;
        });
        floor[i] = walkLibrary([&](qint64 before) {
            return keysetPage(connection.db, kFloorSql, user, before, kPageSize + 1).seqs;
        });
        store[i] = walkLibrary([&](qint64 before) {
            bool ok = false;
            std::vector<qint64> seqs;
            for (const Store::PageItem &item : library.pageItems(user, QString(), QString(), before, kPageSize + 1, &ok))
                seqs.push_back(item.seq);
            return seqs;
        });
        out << "  " << sizes[i] << " summaries (stored in " << storedMs << " ms), " << store[i].pages << " pages, "
            << store[i].items << " items:\n"
            << "    former query (cursor as an \"or\"): " << QString::number(former[i].cpuMs, 'f', 1) << " ms\n"
            << "    plain keyset query (floor):       " << QString::number(floor[i].cpuMs, 'f', 1) << " ms\n"
            << "    store's page query:               " << QString::number(store[i].cpuMs, 'f', 1) << " ms  ("
            << QString::number(store[i].cpuMs / floor[i].cpuMs, 'f', 2) << "x the floor)\n";
        out.flush();
    }
    out << "  80,000 against 5,000 (16x the rows; target: at most 20x): store's query "
        << QString::number(store[1].cpuMs / store[0].cpuMs, 'f', 1) << "x, floor "
        << QString::number(floor[1].cpuMs / floor[0].cpuMs, 'f', 1) << "x, former query "
        << QString::number(former[1].cpuMs / former[0].cpuMs, 'f', 1) << "x\n"
        << "  at 80,000 the former query costs " << QString::number(former[1].cpuMs / store[1].cpuMs, 'f', 1)
        << "x the store's\n";
    out.flush();
}

// One summary's translation, English to Spanish: title and body in one Apertium run against
// one run each, as translations were made before (median of several jobs, wall time).
void benchTranslation()
{
    Translator translator;
    const QString from = QStringLiteral("en");
    const QString to = QStringLiteral("es");
    if (!translator.canTranslate(from, to)) {
        out << "Translation: no Apertium pair from en to es, skipped\n";
        return;
    }
    const QString title = QStringLiteral("The last lighthouse keepers of the northern coast");
    QString body;
    static const char *const sentences[] = {
        "The keepers wound the clockwork every four hours and wrote the weather into a logbook.",
        "In winter the ferry stopped running, and the island was cut off for weeks at a time.",
        "The museum in the village now keeps the logbooks, and volunteers read them aloud each summer.",
        "A storm in the year 1903 broke the great lens, which was replaced by a smaller one from the mainland.",
        "The last keeper left in 1987, when the light was made automatic and watched from the harbour."};
    for (int p = 0; p < 4; ++p) {
        for (const char *sentence : sentences)
            body += QString::fromLatin1(sentence) + QLatin1Char(' ');
        body += QStringLiteral("\n\n");
    }
    const int rounds = 7;
    std::vector<double> twoRuns;
    std::vector<double> oneRun;
    QString error;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const auto t = translator.translate(title, from, to, &error);
        const auto b = t ? translator.translate(body, from, to, &error) : std::nullopt;
        twoRuns.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        const auto both = translator.translateSummary(title, body, from, to, &error);
        oneRun.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!b || !both) {
            out << "Translation failed: " << error << "\n";
            return;
        }
    }
    const double before = percentile(twoRuns, 0.5);
    const double after = percentile(oneRun, 0.5);
    out << "Translation of one summary (" << body.split(QLatin1Char(' '), Qt::SkipEmptyParts).size()
        << " words), en to es, median of " << rounds << " jobs:\n"
        << "  title and body in a run each (before): " << QString::number(before, 'f', 1) << " ms\n"
        << "  title and body in one run (after):     " << QString::number(after, 'f', 1) << " ms  ("
        << QString::number(after / before, 'f', 2) << "x)\n";
    out.flush();
}

// --- the HTTP layer's guards ---

struct GuardFigures
{
    double statusMedianMs = 0;
    double statusPerSecond = 0;
    double idleBystanderMs = 0;
    double trickleBystanderMs = 0;
    double meP50Ms = 0;
    double meP99Ms = 0;
    int meFailed = 0;
    double syncP99Ms = 0;
    double slowestConnectMs = 0;
    int syncFailed = 0;
    int syncRequests = 0;
};

const int kBystanderTimeoutMs = 60000;

// The slowest of a few bystander requests for /me, each on a connection of its own.
double bystander(int port, const QByteArray &token)
{
    double slowest = 0;
    for (int i = 0; i < 4; ++i) {
        QElapsedTimer timer;
        timer.start();
        RawConnection connection(port, "127.0.0.1");
        connection.send(rawRequest("GET", "/me", QByteArray(), token));
        const int status = statusOf(connection.reply(kBystanderTimeoutMs));
        slowest = std::max(slowest, status == 200 ? double(timer.nsecsElapsed()) / 1e6 : double(kBystanderTimeoutMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return slowest;
}

GuardFigures measureGuards(ServiceOptions options)
{
    GuardFigures figures;
    QTemporaryDir dir;
    options.dataDir = dir.path();
    options.port = 0;
    const QByteArray token = Credentials::newToken();
    {
        QString error;
        SqliteStore store(dir.path() + QStringLiteral("/service.db"));
        if (!store.open(&error))
            return figures;
        store.createUser(QStringLiteral("bench"), Credentials::hashPassword("bench password"));
        store.addToken(store.credentials(QStringLiteral("bench"))->first, Credentials::tokenHash(token));
    }
    Service service(options);
    QString error;
    if (!service.start(&error)) {
        out << "cannot start the service: " << error << "\n";
        return figures;
    }
    std::thread server([&service] { service.serve(); });
    const int port = service.port();

    // Status POSTs on one kept-alive connection.
    {
        RawConnection connection(port, "127.0.0.1");
        const QByteArray body = "{\"status\": \"read\", \"updates\": []}";
        std::vector<double> ms;
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer timer;
            timer.start();
            connection.send(rawRequest("POST", "/summaries/status", body, token));
            if (statusOf(connection.reply(10000)) != 200)
                break;
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        figures.statusMedianMs = percentile(ms, 0.5);
        figures.statusPerSecond = double(ms.size()) / (double(wall.nsecsElapsed()) / 1e9);
    }

    // A bystander beside 200 idle kept-alive connections from another address.
    {
        std::vector<RawConnection> idle;
        for (int i = 0; i < 200; ++i) {
            idle.emplace_back(port, "127.0.0.2");
            idle.back().send(rawRequest("GET", "/summaries", QByteArray(), token));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        figures.idleBystanderMs = bystander(port, token);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // A bystander beside 30 connections sending their headers at 1 byte/s.
    {
        const QByteArray head = "GET /summaries HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::vector<RawConnection> slow;
        for (int i = 0; i < 30; ++i) {
            slow.emplace_back(port, "127.0.0.3");
            slow.back().send(head.left(1));
        }
        std::atomic<bool> trickling{true};
        std::thread trickler([&] {
            for (int at = 1; trickling && at < head.size(); ++at) {
                for (RawConnection &c : slow)
                    c.send(head.mid(at, 1));
                for (int tenth = 0; trickling && tenth < 10; ++tenth)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        figures.trickleBystanderMs = bystander(port, token);
        trickling = false;
        trickler.join();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // /me every 100 ms during a 5 s burst of 100 logins (a new client every 50 ms).
    {
        std::vector<double> meMs(50, 0);
        std::vector<std::thread> askers;
        std::vector<RawConnection> logins;
        QElapsedTimer burst;
        burst.start();
        for (int i = 0; i < 100; ++i) {
            logins.emplace_back(port, "127.0.0.4");
            const QByteArray body = "{\"user_handle\": \"guest " + QByteArray::number(i) + "\", \"password\": \"guess\"}";
            logins.back().send(rawRequest("POST", "/login", body));
            if (i % 2 == 0) {
                askers.emplace_back([&meMs, i, port, token] {
                    QElapsedTimer timer;
                    timer.start();
                    RawConnection connection(port, "127.0.0.1");
                    connection.send(rawRequest("GET", "/me", QByteArray(), token));
                    const bool ok = statusOf(connection.reply(kBystanderTimeoutMs)) == 200;
                    meMs[size_t(i / 2)] = ok ? double(timer.nsecsElapsed()) / 1e6 : -1;
                });
            }
            std::this_thread::sleep_until(std::chrono::steady_clock::now()
                                          + std::chrono::milliseconds(std::max<qint64>(0, (i + 1) * 50 - burst.elapsed())));
        }
        for (std::thread &t : askers)
            t.join();
        std::vector<double> answered;
        for (double ms : meMs) {
            if (ms < 0)
                ++figures.meFailed;
            else
                answered.push_back(ms);
        }
        figures.meP50Ms = percentile(answered, 0.5);
        figures.meP99Ms = percentile(answered, 0.99);
    } // the login clients leave
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // 20 clients, each on its own address, connecting for every request for 3 s.
    {
        std::vector<std::vector<double>> perClient(20);
        std::vector<double> connects(20, 0);
        std::atomic<int> failed{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 20; ++c) {
            clients.emplace_back([&, c] {
                const QByteArray source = "127.0.1." + QByteArray::number(c + 1);
                QElapsedTimer running;
                running.start();
                while (running.elapsed() < 3000) {
                    QElapsedTimer timer;
                    timer.start();
                    RawConnection connection(port, source.constData());
                    connects[size_t(c)] = std::max(connects[size_t(c)], double(timer.nsecsElapsed()) / 1e6);
                    const bool ok = connection.isOpen()
                        && connection.send(rawRequest("GET", "/summaries?limit=20", QByteArray(), token))
                        && statusOf(connection.reply(10000)) == 200;
                    if (!ok)
                        ++failed;
                    perClient[size_t(c)].push_back(double(timer.nsecsElapsed()) / 1e6);
                }
            });
        }
        for (std::thread &t : clients)
            t.join();
        std::vector<double> all;
        for (const auto &v : perClient)
            all.insert(all.end(), v.begin(), v.end());
        figures.syncP99Ms = percentile(all, 0.99);
        figures.syncRequests = int(all.size());
        figures.syncFailed = failed;
        figures.slowestConnectMs = *std::max_element(connects.begin(), connects.end());
    }

    service.stop();
    server.join();
    return figures;
}

QString ms(double value)
{
    return QString::number(value, 'f', value < 10 ? 2 : 0) + QStringLiteral(" ms");
}

void benchHttpGuards()
{
    // The service logs every request; here that would only be noise.
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
    ServiceOptions before;
    before.http = HttpLimits::unguarded();
    before.logins = std::nullopt;
    const GuardFigures old = measureGuards(before);
    const GuardFigures now = measureGuards(ServiceOptions());
    const auto row = [](const char *label, const QString &a, const QString &b) {
        out << label << qSetFieldWidth(16) << a << b << qSetFieldWidth(0) << "\n";
    };
    out << "The HTTP layer, the library's own behaviour (before) against the service's limits (after):\n";
    row("                                                 ", QStringLiteral("before"), QStringLiteral("after"));
    row("  status POST on one kept-alive connection, median", ms(old.statusMedianMs), ms(now.statusMedianMs));
    row("  the same, requests/s on one connection          ", QString::number(old.statusPerSecond, 'f', 0),
        QString::number(now.statusPerSecond, 'f', 0));
    row("  bystander beside 200 idle connections, slowest  ", ms(old.idleBystanderMs), ms(now.idleBystanderMs));
    row("  bystander beside 30 trickling connections       ", ms(old.trickleBystanderMs), ms(now.trickleBystanderMs));
    row("  /me during 100 logins in 5 s, median            ", ms(old.meP50Ms), ms(now.meP50Ms));
    row("  /me during 100 logins in 5 s, p99 (target 500 ms)", ms(old.meP99Ms), ms(now.meP99Ms));
    row("  /me not answered in 60 s                        ", QString::number(old.meFailed), QString::number(now.meFailed));
    row("  20 clients connecting per request, p99          ", ms(old.syncP99Ms), ms(now.syncP99Ms));
    row("  the same, slowest connect                       ", ms(old.slowestConnectMs), ms(now.slowestConnectMs));
    row("  the same, failed requests                       ",
        QStringLiteral("%1 of %2").arg(old.syncFailed).arg(old.syncRequests),
        QStringLiteral("%1 of %2").arg(now.syncFailed).arg(now.syncRequests));
    out.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // --http: the HTTP layer's figures alone.
    const bool httpOnly = app.arguments().contains(QStringLiteral("--http"));
    if (!httpOnly) {
        benchExtraction();
        benchSync();
        benchLibraryWalk();
        benchTranslation();
    }
    benchHttpGuards();
    return 0;
}
