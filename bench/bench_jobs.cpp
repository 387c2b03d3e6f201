// Following a page the service is making, against a loopback fake of the service that holds a
// library of 5,011 summaries (about 2.5 KB each, as a real library's are).
//
// Baseline: the earlier rule, which downloaded the whole library every 4 s while any page was
// pending (for 60 rounds, 4 minutes, then a note that the service had not finished). One such
// round is measured here (pages and bytes over loopback, paging as the sync does, 50 a page);
// the 10-minute figure is 60 rounds of it.
//
// The job watcher: (1) a page that fails 0.5 s after it was sent, in real time: how long after
// the failure the watcher knows it, and what it asks afterwards; (2) a page that stays pending
// for 10 minutes, with the watcher's clock a hundred times faster: every request, the waits
// between polls and the library pages downloaded; (3) the same for a translation.
//
// Translation baseline: the earlier rule waited for a translation with a changes-only sync
// every 4 s (one listing request, nothing in it while nothing changed) for 60 rounds, then gave
// up with a note; one such request is measured here and the 10-minute figure is 60 of them.
// Run in a release build (scripts/bench.sh).

#include "fakeservice.h"
#include "filemanager.h"
#include "sync/jobwatcher.h"
#include "testhome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTextStream>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <functional>

namespace {

const int kLibrary = 5011;
const int kPageSize = 50;
const int kOldRounds = 60;
const qint64 kFailAfterMs = 500;
const qint64 kTenMinutesMs = 10 * 60 * 1000;
const double kScale = 0.01;

QTextStream out(stdout);

QByteArray summaryJson(int i)
{
    QString text;
    while (text.size() < 2400)
        text += QStringLiteral("The harbour council met again on the %1th to talk about the ferry timetable. ").arg(i);
    return QJsonDocument(QJsonObject{{QStringLiteral("id"), QStringLiteral("s-%1").arg(i)},
                                     {QStringLiteral("title"), QStringLiteral("Report number %1").arg(i)},
                                     {QStringLiteral("source"), QStringLiteral("https://news.example/%1").arg(i)},
                                     {QStringLiteral("markdown_summary"), text},
                                     {QStringLiteral("created_at"), QStringLiteral("2026-03-01T09:15:00Z")},
                                     {QStringLiteral("version"), 1}})
        .toJson(QJsonDocument::Compact);
}

// The fake service: the library in keyset pages, POST /summarize answering job "1" for the
// failing page and "2" for any other, GET /jobs telling job 1 failed once kFailAfterMs have
// passed since it was sent and job 2 running for ever.
class Service
{
public:
    Service()
    {
        for (int i = kLibrary; i >= 1; --i)
            m_items.append(summaryJson(i));
        m_fake.listen(QHostAddress::LocalHost, 0);
        m_fake.setHandler([this](const FakeRequest &request) { return answer(request); });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_fake.serverPort()); }
    FakeService &fake() { return m_fake; }
    qint64 failedAt() const { return m_failedAt; }
    QElapsedTimer clock;
    qint64 libraryBytes = 0;

    int count(const QString &method, const QString &pathStart) const
    {
        int n = 0;
        for (const FakeRequest &request : m_fake.requests())
            n += QString::fromLatin1(request.method) == method && request.path.startsWith(pathStart) ? 1 : 0;
        return n;
    }

private:
    FakeResponse answer(const FakeRequest &request)
    {
        if (request.method == "GET" && request.path == QLatin1String("/summaries")) {
            if (request.queryItem(QStringLiteral("cursor")).startsWith(QLatin1String("changes:"))) {
                // Nothing changed since the last sync.
                const QByteArray body = "{\"items\":[],\"next_cursor\":null}";
                libraryBytes += body.size();
                return FakeResponse::json(200, body);
            }
            const int start = request.queryItem(QStringLiteral("cursor")).toInt();
            QByteArray body = "{\"items\":[";
            const int end = std::min(int(m_items.size()), start + kPageSize);
            for (int i = start; i < end; ++i)
                body += (i > start ? "," : "") + m_items.at(i);
            body += "],\"next_cursor\":" + (end < m_items.size() ? "\"" + QByteArray::number(end) + "\"" : QByteArray("null"))
                + "}";
            libraryBytes += body.size();
            return FakeResponse::json(200, body);
        }
        if (request.method == "POST" && request.path == QLatin1String("/summarize")) {
            const bool failing = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("url")).toString().contains(
                QLatin1String("missing"));
            if (failing)
                m_sentAt = clock.elapsed();
            return FakeResponse::json(202, failing ? "{\"status\":\"queued\",\"job_id\":\"1\"}"
                                                   : "{\"status\":\"queued\",\"job_id\":\"2\"}");
        }
        if (request.method == "POST" && request.path.startsWith(QLatin1String("/summaries/"))
            && request.path.endsWith(QLatin1String("/translate")))
            return FakeResponse::json(202, "{\"status\":\"queued\",\"job_id\":\"3\"}");
        if (request.method == "GET" && request.path == QLatin1String("/jobs")) {
            QJsonArray jobs;
            for (const QString &id : request.queryItem(QStringLiteral("ids")).split(QLatin1Char(','))) {
                if (id == QLatin1String("1")) {
                    const bool failed = m_sentAt >= 0 && clock.elapsed() - m_sentAt >= kFailAfterMs;
                    if (failed && m_failedAt < 0)
                        m_failedAt = m_sentAt + kFailAfterMs;
                    jobs.append(QJsonObject{{QStringLiteral("id"), id},
                                            {QStringLiteral("state"), failed ? QStringLiteral("failed") : QStringLiteral("running")},
                                            {QStringLiteral("reason"), QStringLiteral("not_found")},
                                            {QStringLiteral("message"), QStringLiteral("cannot fetch it: HTTP status 404")}});
                } else if (id == QLatin1String("2") || id == QLatin1String("3")) {
                    jobs.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("state"), QStringLiteral("running")}});
                }
            }
            return FakeResponse::json(200, QJsonDocument(QJsonObject{{QStringLiteral("jobs"), jobs}}).toJson(QJsonDocument::Compact));
        }
        return FakeResponse::json(404, "{\"error\":\"Not Found\"}");
    }

    FakeService m_fake;
    QList<QByteArray> m_items;
    qint64 m_sentAt = -1;
    qint64 m_failedAt = -1;
};

// One round of the earlier rule: the whole library, page after page.
void downloadLibrary(const QString &baseUrl, int *pages)
{
    QNetworkAccessManager network;
    QString cursor;
    do {
        QUrl url(baseUrl + QStringLiteral("/summaries"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("limit"), QString::number(kPageSize));
        if (!cursor.isEmpty())
            query.addQueryItem(QStringLiteral("cursor"), cursor);
        url.setQuery(query);
        QNetworkReply *reply = network.get(QNetworkRequest(url));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        cursor = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("next_cursor")).toString();
        reply->deleteLater();
        ++*pages;
    } while (!cursor.isEmpty());
}

void spin(qint64 ms)
{
    QEventLoop loop;
    QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

struct Pending
{
    int polls = 0;
    int libraryPages = 0;
    int requests = 0;
    QList<double> waits; // seconds on the watcher's clock
};

// Work that stays pending for 10 minutes, on a clock a hundred times faster.
Pending followForTenMinutes(FileManager *files, const std::function<void(JobWatcher &)> &ask)
{
    Service service;
    service.clock.start();
    QList<qint64> pollTimes;
    QObject::connect(&service.fake(), &FakeService::requestReceived, [&](const FakeRequest &request) {
        if (request.path == QLatin1String("/jobs"))
            pollTimes.append(service.clock.elapsed());
    });
    {
        JobWatcher watcher;
        watcher.setBaseUrl(service.baseUrl());
        watcher.setFileManager(files);
        watcher.setTimeScale(kScale);
        watcher.setToken(QStringLiteral("token"));
        ask(watcher);
        spin(qint64(kTenMinutesMs * kScale));
    }
    Pending result;
    result.polls = pollTimes.size();
    result.libraryPages = service.count(QStringLiteral("GET"), QStringLiteral("/summaries"));
    result.requests = service.fake().requestCount();
    for (int i = 1; i < pollTimes.size(); ++i)
        result.waits.append((pollTimes.at(i) - pollTimes.at(i - 1)) / kScale / 1000.0);
    return result;
}

void reportWaits(const QList<double> &waits)
{
    const double shortest = waits.isEmpty() ? 0 : *std::min_element(waits.begin(), waits.end());
    const double longest = waits.isEmpty() ? 0 : *std::max_element(waits.begin(), waits.end());
    QStringList shown;
    for (double wait : waits)
        shown.append(QString::number(wait, 'f', 1));
    out << "  waits between polls (s): " << shown.join(QLatin1Char(' ')) << "\n"
        << "  shortest " << QString::number(shortest, 'f', 1) << " s, longest " << QString::number(longest, 'f', 1)
        << " s (target: at most one every 4 s, falling to one a minute)\n";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestHome home;
    FileManager files;

    // Baseline: one round of the earlier rule, measured.
    Service baseline;
    int pages = 0;
    QElapsedTimer timer;
    timer.start();
    downloadLibrary(baseline.baseUrl(), &pages);
    const qint64 roundMs = timer.elapsed();
    out << "Baseline, the earlier rule: one round downloads " << pages << " library pages, "
        << baseline.libraryBytes / 1024 << " KiB in " << roundMs << " ms over loopback\n"
        << "  10 minutes with a failed page pending: " << kOldRounds << " rounds (every 4 s for 4 minutes), "
        << pages * kOldRounds << " library pages, " << baseline.libraryBytes * kOldRounds / (1024 * 1024) << " MiB, "
        << "then a note that the service has not finished (false: it failed in the first second)\n";

    // (1) A failed page, in real time.
    Service service;
    service.clock.start();
    {
        JobWatcher watcher;
        watcher.setBaseUrl(service.baseUrl());
        watcher.setFileManager(&files);
        watcher.setToken(QStringLiteral("token"));
        QSignalSpy failed(&watcher, &JobWatcher::jobFailed);
        watcher.summarize(QStringLiteral("https://news.example/missing"));
        failed.wait(20000);
        const qint64 knownAt = service.clock.elapsed();
        const int afterFailure = service.fake().requestCount();
        spin(6000);
        out << "Job watcher, a page failing " << kFailAfterMs << " ms after it was sent: known "
            << (failed.isEmpty() ? -1 : knownAt - service.failedAt()) << " ms after the failure (target: within 10 s); "
            << service.count(QStringLiteral("GET"), QStringLiteral("/jobs")) << " job polls, "
            << service.count(QStringLiteral("GET"), QStringLiteral("/summaries")) << " library pages; "
            << service.fake().requestCount() - afterFailure << " requests in the 6 s after it was known\n";
    }

    // (2) A page pending for 10 minutes, on a clock a hundred times faster.
    const Pending page = followForTenMinutes(&files, [](JobWatcher &watcher) {
        watcher.summarize(QStringLiteral("https://news.example/slow"));
    });
    out << "Job watcher, a page pending for 10 minutes (clock x" << int(1 / kScale) << "): " << page.polls
        << " job polls, " << page.libraryPages << " library pages, " << page.requests << " requests in all\n";
    reportWaits(page.waits);
    out << "  against the baseline: library pages " << pages * kOldRounds << " -> " << page.libraryPages << ", requests "
        << pages * kOldRounds << " -> " << page.requests << " ("
        << QString::number(double(page.requests) / double(pages * kOldRounds), 'f', 3) << " of the baseline)\n";

    // (3) A translation pending for 10 minutes. Baseline: one changes-only sync of the earlier
    // rule, measured, times its 60 rounds.
    Service oldTranslation;
    {
        QNetworkAccessManager network;
        QUrl url(oldTranslation.baseUrl() + QStringLiteral("/summaries"));
        url.setQuery(QStringLiteral("limit=%1&cursor=changes:5011").arg(kPageSize));
        QNetworkReply *reply = network.get(QNetworkRequest(url));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
    }
    const qint64 oldRoundBytes = oldTranslation.libraryBytes;
    out << "Baseline, the earlier translation wait: a changes-only sync every 4 s, " << oldRoundBytes
        << " bytes of listing each; in 10 minutes " << kOldRounds << " listing requests (" << kOldRounds
        << " library pages, each empty while nothing changed, " << oldRoundBytes * kOldRounds
        << " bytes of listing) in the first 4 minutes, then it gave up with a note; the job itself was never asked about\n";
    const Pending translation = followForTenMinutes(&files, [](JobWatcher &watcher) {
        watcher.translate(QStringLiteral("s-1"), QStringLiteral("es"));
    });
    out << "Job watcher, a translation pending for 10 minutes (clock x" << int(1 / kScale) << "): "
        << translation.polls << " job polls, " << translation.libraryPages << " library pages, "
        << translation.requests << " requests in all (the request itself included), still followed at the end\n";
    reportWaits(translation.waits);
    out << "  against the baseline: library pages " << kOldRounds << " -> " << translation.libraryPages
        << ", requests " << kOldRounds << " -> " << translation.requests << "\n";
    return 0;
}
