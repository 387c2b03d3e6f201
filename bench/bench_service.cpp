// The local summarizer service: extraction and summary of a 200 KB article page (the fetch
// left out) against gumbo's parse of the same page alone, and GET /summaries pages of 100
// from a library of 10,000 with 20 clients syncing at once over loopback, against the same
// SQLite page query run directly (the floor: no HTTP), alone and by 20 threads at once.
// Run in a release build (scripts/bench.sh).

#include "credentials.h"
#include "extractor.h"
#include "service.h"
#include "store.h"
#include "summarizer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <gumbo.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

SummaryRecord librarySummary(qint64 user, int i)
{
    SummaryRecord s;
    s.id = QStringLiteral("bench-%1").arg(i, 6, 10, QLatin1Char('0'));
    s.userId = user;
    s.source = QStringLiteral("https://news.example.com/section/%1/story-%2").arg(i % 17).arg(i);
    s.title = QStringLiteral("An interesting article about topic number %1").arg(i);
    s.body = QString();
    while (s.body.size() < 1000)
        s.body += QStringLiteral("The article explains point %1 in some detail, with figures and quotes. ").arg(s.body.size());
    s.appendix = QStringLiteral("\n## Links\n\n- [more](https://example.org/ref/%1)\n").arg(i);
    s.markdown = summaryMarkdown(s.title, s.body, s.appendix);
    s.images = QJsonArray{QStringLiteral("https://cdn.example.com/img/%1-a.jpg").arg(i)};
    s.links = QJsonArray{QStringLiteral("https://example.org/ref/%1").arg(i)};
    s.tags = QJsonArray{QStringLiteral("harbour"), QStringLiteral("ferry"), QStringLiteral("storm")};
    s.language = QStringLiteral("en");
    s.createdAt = QStringLiteral("2026-03-01T09:15:00Z");
    return s;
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

void benchSync()
{
    QTemporaryDir dir;
    const QString dataDir = dir.path();
    QString error;
    Credentials::initialize();
    const QByteArray token = Credentials::newToken();
    qint64 user = 0;
    {
        Store store(dataDir + QStringLiteral("/service.db"));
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

        // The floor: the same page query, each thread walking the whole library.
        const auto queryWalk = [&store, user] {
            std::vector<double> ms;
            qint64 before = 0;
            for (;;) {
                bool ok = false;
                QElapsedTimer t;
                t.start();
                const auto rows = store.pageItems(user, QString(), QString(), before, kPageSize + 1, &ok);
                ms.push_back(double(t.nsecsElapsed()) / 1e6);
                if (!ok || int(rows.size()) <= kPageSize)
                    break;
                before = rows[size_t(kPageSize - 1)].seq;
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    benchExtraction();
    benchSync();
    return 0;
}
