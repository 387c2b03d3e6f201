/*
 * Drives SummaryAudioCacheFetcher against a local fake service and checks its signals, requests,
 * warnings and cached files. Each test writes summary files into a fresh home, prepares the
 * service's answers, runs a batch through the event loop and compares the recorded signals with a
 * list built by batchEntries(). The progress total counts the selected summaries, while the last
 * value counts the downloads that completed, failures included, so a batch can end below its
 * total. Some tests change process-wide limits or masks and restore them before checking the
 * outcome.
 */
#include "fakeservice.h"
#include "filemanager.h"
#include "logrecorder.h"
#include "mp3framebuilder.h"
#include "summaryaudiocachefetcher.h"
#include "signalrecorder.h"
#include "testfiles.h"
#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// init() saves this token for each test, and the request test expects it after "Bearer " in the
// authorization header.
const char kToken[] = "token-for-tests";

// A delay keeps an answer outstanding for a while, so that several requests overlap or a test can
// act in the middle of a batch.
FakeResponse audioResponse(int delayMs = 0)
{
    FakeResponse response;
    response.status = 200;
    response.body = Mp3Build::narration(10);
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("audio/mpeg")));
    response.delayMs = delayMs;
    return response;
}

// Both ends are included: progressEvents(4, 2) gives (0, 4), (1, 4) and (2, 4), which is last + 1
// entries.
QStringList progressEvents(int total, int last)
{
    QStringList events;
    for (int i = 0; i <= last; ++i)
        events.append(QStringLiteral("fetchProgress(%1, %2)").arg(i).arg(total));
    return events;
}

// The signals of a whole batch whose downloads all started: busy, progress up to last of
// total, idle, finished.
QStringList batchEntries(int total, int last)
{
    // last is smaller than total when queued summaries were skipped or abandoned: batchEntries(5,
    // 3) stops at fetchProgress(3, 5) and still expects the idle and finished signals.
    return QStringList() << "busy=true" << progressEvents(total, last) << "busy=false" << "fetchAllFinished";
}

// Runs one batch to its end; false when it did not end in time.
bool runBatch(SummaryAudioCacheFetcher &fetcher, FileManager *files)
{
    fetcher.fetchMissingForAllSummaries(files, QString());
    // The condition is tested before any waiting, so a batch that already ended inside the call
    // returns true at once. The 20 seconds only bound a batch that hangs.
    return QTest::qWaitFor([&]() { return !fetcher.busy(); }, 20000);
}

// Request paths in sorted order: parallel requests reach the service in any order.
QStringList sortedPaths(const QList<FakeRequest> &requests)
{
    QStringList paths;
    for (const FakeRequest &request : requests)
        paths.append(request.path);
    paths.sort();
    return paths;
}

FakeRequest requestFor(const QList<FakeRequest> &requests, const QString &path)
{
    for (const FakeRequest &request : requests) {
        if (request.path == path)
            return request;
    }
    // Without a match the caller gets a default request, whose empty fields make the following
    // comparisons fail with a readable message.
    return FakeRequest();
}

// Answers the request for one path with response, every other one with a narration.
std::function<FakeResponse(const FakeRequest &)> answerFor(const QString &path, const FakeResponse &response)
{
    // Captures by value because the service calls this handler long after answerFor() has
    // returned.
    return [path, response](const FakeRequest &request) {
        return request.path == path ? response : audioResponse(50);
    };
}

} // namespace

// Needed to put a FakeResponse into a test table column and fetch it back.
Q_DECLARE_METATYPE(FakeResponse)

class TestSummaryAudioCacheFetcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void downloadsThreeAtATimeInOrder();
    void requestCarriesTokenAndEncodedId();
    void selectsOnlyWantedUncachedNarrations();
    void skipsFileThatAppearedMeanwhile();
    void withoutTokenSendsNothing();
    void logoutDuringBatchStopsFurtherDownloads();
    void failuresAreLoggedAndCounted_data();
    void failuresAreLoggedAndCounted();
    void brokenTransferStoresNothing_data();
    void brokenTransferStoresNothing();
    void timedOutDownloadIsAbortedAndBatchGoesOn();
    void failedWriteLeavesNoFile_data();
    void failedWriteLeavesNoFile();
    void callsDuringBatchAndNullStore();
    void destructionRunsNoCompletion();
    void cacheIsPrivateUnderOpenUmask();
    void oversizedReplyIsCutOff_data();
    void oversizedReplyIsCutOff();

private:
    bool writeSummary(const QString &fileName, const QString &id, const QString &language,
                      const QStringList &audioLanguages);
    bool writeSummaries(int count, const QString &language = QStringLiteral("en"));
    bool setToken(const QString &token);

    QScopedPointer<TestHome> m_home;
    QScopedPointer<FakeService> m_service;
    QScopedPointer<FileManager> m_files;
};

void TestSummaryAudioCacheFetcher::init()
{
    // The home is replaced first because setToken() goes through FileManager's static functions
    // and has to write into the new one.
    m_home.reset(new TestHome);
    QVERIFY(m_home->isValid());
    m_service.reset(new FakeService);
    QVERIFY(m_service->listenOn(QStringLiteral(SORVANE_TEST_FETCHER_URL)));
    m_files.reset(new FileManager);
    QVERIFY(setToken(QLatin1String(kToken)));
}

void TestSummaryAudioCacheFetcher::cleanup()
{
    // Torn down in the reverse order of init(), so the home is the last to go.
    m_files.reset();
    m_service.reset();
    m_home.reset();
}

bool TestSummaryAudioCacheFetcher::writeSummary(const QString &fileName, const QString &id, const QString &language,
                                                const QStringList &audioLanguages)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("title"), QStringLiteral("Title of ") + id);
    object.insert(QStringLiteral("markdown_summary"), QStringLiteral("Text"));
    object.insert(QStringLiteral("language"), language);
    object.insert(QStringLiteral("audio_languages"), QJsonArray::fromStringList(audioLanguages));
    const QString dir = FileManager::summariesDirPath();
    // The file name and the id are separate arguments, which lets a test use ids such as ".." or
    // "a b?c#d%e" that would make awkward file names. The folder must exist before the file can be
    // written.
    return QDir().mkpath(dir) && writeFile(dir + QLatin1Char('/') + fileName + QLatin1String(".json"), QJsonDocument(object).toJson());
}

bool TestSummaryAudioCacheFetcher::writeSummaries(int count, const QString &language)
{
    for (int i = 0; i < count; ++i) {
        // Padding to two digits (s00, s01, ...) makes the text order equal the numeric order,
        // which the sorted path comparisons and the queue order rely on.
        const QString id = QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0'));
        if (!writeSummary(id, id, language, {language}))
            return false;
    }
    return true;
}

bool TestSummaryAudioCacheFetcher::setToken(const QString &token)
{
    QJsonObject config = FileManager::readConfigObject();
    // Null and empty differ here: QString() removes the key from the config, while an empty but
    // non-null string is stored as an empty token. Other config values are kept.
    if (token.isNull())
        config.remove(QStringLiteral("token"));
    else
        config.insert(QStringLiteral("token"), token);
    return FileManager::writeConfigObject(config);
}

void TestSummaryAudioCacheFetcher::downloadsThreeAtATimeInOrder()
{
    QVERIFY(writeSummaries(10));
    // The delay is long enough for the first group of requests to arrive before one of them is
    // answered.
    m_service->setHandler([](const FakeRequest &) { return audioResponse(100); });

    SummaryAudioCacheFetcher fetcher;
    SignalRecorder log(&fetcher);
    QSignalSpy cacheChanged(m_files.data(), &FileManager::audioCacheChanged);

    // Never more than three requests beyond the completed ones; a fourth request may only
    // come after a completion.
    int completed = 0;
    int maxInFlight = 0;
    int receivedBeforeFirstCompletion = -1;
    // Every progress signal updates the completed count. At the first completion the number of
    // received requests is captured, which shows how many downloads were started up front.
    connect(&fetcher, &SummaryAudioCacheFetcher::fetchProgress, this, [&](int done, int) {
        if (done == 1)
            receivedBeforeFirstCompletion = m_service->requestCount();
        completed = done;
    });
    // Requests received minus downloads completed gives those in flight: three received with none
    // completed is 3, and a fourth after one completion is 4 - 1 = 3 again. A fourth sent too
    // early would raise the maximum to 4.
    connect(m_service.data(), &FakeService::requestReceived, this,
            [&](const FakeRequest &) { maxInFlight = qMax(maxInFlight, m_service->requestCount() - completed); });

    fetcher.fetchMissingForAllSummaries(m_files.data(), QString());
    QVERIFY(fetcher.busy());
    // Both signals are emitted inside the call, before the event loop has run.
    QCOMPARE(log.entries(), QStringList() << "busy=true" << "fetchProgress(0, 10)");

    QVERIFY(QTest::qWaitFor([&]() { return !fetcher.busy(); }, 20000));
    QCOMPARE(log.entries(), batchEntries(10, 10));
    QCOMPARE(m_service->requestCount(), 10);
    QCOMPARE(maxInFlight, 3);
    QCOMPARE(receivedBeforeFirstCompletion, 3);

    QStringList expected;
    for (int i = 0; i < 10; ++i)
        expected.append(QStringLiteral("/summaries/s%1/audio").arg(i, 2, 10, QLatin1Char('0')));
    QCOMPARE(sortedPaths(m_service->requests()), expected);

    // Every file is stored, repaired, and announced.
    QCOMPARE(cacheChanged.count(), 10);
    for (int i = 0; i < 10; ++i) {
        const QString path = m_files->audioCachePath(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')),
                                                     QStringLiteral("en"));
        const QByteArray stored = readFile(path);
        // An unchanged size shows that the repair rewrites bytes in place and neither adds nor
        // drops any.
        QCOMPARE(stored.size(), Mp3Build::narration(10).size());
        QCOMPARE(stored.mid(36, 4), QByteArray("NONE"));
        QCOMPARE(m_files->localAudioFileDurationMs(path), qint64(261));
    }
}

void TestSummaryAudioCacheFetcher::requestCarriesTokenAndEncodedId()
{
    QVERIFY(writeSummary(QStringLiteral("a"), QStringLiteral("abc"), QStringLiteral("de"), {QStringLiteral("de")}));
    // This id holds a space, "?", "#" and "%", each of which would change the address if it were
    // sent as it is.
    QVERIFY(writeSummary(QStringLiteral("b"), QStringLiteral("a b?c#d%e"), QStringLiteral("de"), {QStringLiteral("de")}));
    // "." and ".." would be resolved away as path segments: skipped like an invalid address.
    QVERIFY(writeSummary(QStringLiteral("c"), QStringLiteral(".."), QStringLiteral("de"), {QStringLiteral("de")}));
    QVERIFY(writeSummary(QStringLiteral("d"), QStringLiteral("."), QStringLiteral("de"), {QStringLiteral("de")}));
    m_service->setHandler([](const FakeRequest &) { return audioResponse(); });

    SummaryAudioCacheFetcher fetcher;
    SignalRecorder log(&fetcher);
    QVERIFY(runBatch(fetcher, m_files.data()));

    // All four summaries are selected and counted in the total, but the two dot ids are dropped
    // when their turn comes and never count as completed, so progress ends at 2 of 4.
    QCOMPARE(log.entries(), batchEntries(4, 2));
    QCOMPARE(m_service->requestCount(), 2);
    const FakeRequest plain = requestFor(m_service->requests(), QStringLiteral("/summaries/abc/audio"));
    QCOMPARE(plain.method, QByteArray("GET"));
    QCOMPARE(plain.target, QByteArray("/summaries/abc/audio?lang=de"));
    QCOMPARE(plain.header("authorization"), QByteArray("Bearer ") + kToken);
    QCOMPARE(plain.header("user-agent"), QByteArray("Sorvane/1.0"));
    // Audio requests carry the user's token only; the client secret header must be absent.
    QVERIFY(plain.header("x-sorvane-secret").isEmpty());
    QVERIFY(plain.body.isEmpty());

    const FakeRequest encoded = requestFor(m_service->requests(), QStringLiteral("/summaries/a b?c#d%e/audio"));
    // Each special character is percent-encoded: space as %20, "?" as %3F, "#" as %23 and "%" as
    // %25. A raw "?" would start the query and a raw "#" would cut the path short.
    QCOMPARE(encoded.rawPath, QByteArray("/summaries/a%20b%3Fc%23d%25e/audio"));
    QCOMPARE(encoded.queryItem(QStringLiteral("lang")), QStringLiteral("de"));
    // The cache file is found under the original id, not under its encoded form.
    QVERIFY(QFile::exists(m_files->audioCachePath(QStringLiteral("a b?c#d%e"), QStringLiteral("de"))));
}

void TestSummaryAudioCacheFetcher::selectsOnlyWantedUncachedNarrations()
{
    // Of these five only the first qualifies. The others already have a cached file, offer no
    // narration in the summary's own language, have no language, or have an id with a slash.
    QVERIFY(writeSummary(QStringLiteral("1"), QStringLiteral("wanted"), QStringLiteral("en"), {QStringLiteral("en")}));
    QVERIFY(writeSummary(QStringLiteral("2"), QStringLiteral("cached"), QStringLiteral("en"), {QStringLiteral("en")}));
    QVERIFY(writeSummary(QStringLiteral("3"), QStringLiteral("no-narration"), QStringLiteral("en"), {QStringLiteral("fr")}));
    QVERIFY(writeSummary(QStringLiteral("4"), QStringLiteral("no-language"), QString(), {QStringLiteral("en")}));
    QVERIFY(writeSummary(QStringLiteral("5"), QStringLiteral("slash/id"), QStringLiteral("en"), {QStringLiteral("en")}));
    const QString cached = m_files->audioCachePath(QStringLiteral("cached"), QStringLiteral("en"));
    QDir().mkpath(QFileInfo(cached).absolutePath());
    // An empty file is enough to count as cached: selection goes by existence and not by content.
    QFile placeholder(cached);
    QVERIFY(placeholder.open(QIODevice::WriteOnly));
    placeholder.close();
    m_service->setHandler([](const FakeRequest &) { return audioResponse(); });

    SummaryAudioCacheFetcher fetcher;
    SignalRecorder log(&fetcher);
    QVERIFY(runBatch(fetcher, m_files.data()));

    // The four rejected summaries are left out of the total as well, unlike the dot ids, which are
    // counted and then skipped.
    QCOMPARE(log.entries(), batchEntries(1, 1));
    QCOMPARE(m_service->requestCount(), 1);
    QCOMPARE(m_service->lastRequest().path, QStringLiteral("/summaries/wanted/audio"));
    QCOMPARE(readFile(cached), QByteArray()); // left as it was
}

void TestSummaryAudioCacheFetcher::skipsFileThatAppearedMeanwhile()
{
    QVERIFY(writeSummaries(5));
    m_service->setHandler([](const FakeRequest &) { return audioResponse(); });
    // s03 is the fourth in the queue. Three downloads start at once, so this one is still waiting
    // when the file appears; s00 to s02 would already be on their way.
    const QString appearing = m_files->audioCachePath(QStringLiteral("s03"), QStringLiteral("en"));
    // Saved by another path while the first downloads run.
    connect(m_service.data(), &FakeService::requestReceived, this, [&](const FakeRequest &) {
        // Acts on the first request only, so the file is written once and before any download has
        // completed.
        if (m_service->requestCount() == 1) {
            QDir().mkpath(QFileInfo(appearing).absolutePath());
            QFile file(appearing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("other");
        }
    });

    SummaryAudioCacheFetcher fetcher;
    SignalRecorder log(&fetcher);
    QVERIFY(runBatch(fetcher, m_files.data()));

    // The skipped summary stays in the total but adds no progress step: five selected, four
    // completed.
    QCOMPARE(log.entries(), batchEntries(5, 4));
    QCOMPARE(sortedPaths(m_service->requests()), QStringList() << "/summaries/s00/audio" << "/summaries/s01/audio" << "/summaries/s02/audio"
                                  << "/summaries/s04/audio");
    QCOMPARE(readFile(appearing), QByteArray("other"));
}

void TestSummaryAudioCacheFetcher::withoutTokenSendsNothing()
{
    QVERIFY(writeSummaries(4));
    // A null token removes the key from the config, which is the state of a user who never logged
    // in.
    QVERIFY(setToken(QString()));

    SummaryAudioCacheFetcher fetcher;
    SignalRecorder log(&fetcher);
    fetcher.fetchMissingForAllSummaries(m_files.data(), QString());

    // The batch starts, finds no token and ends within the call, so the whole sequence is there
    // without waiting. All four summaries are counted, none is completed.
    QCOMPARE(log.entries(), QStringList() << "busy=true" << "fetchProgress(0, 4)" << "busy=false" << "fetchAllFinished");
    QVERIFY(!fetcher.busy());
    QVERIFY(fetcher.findChildren<QNetworkReply *>().isEmpty());

    // An empty token is no token either.
    QVERIFY(setToken(QLatin1String("")));
    log.clear();
    fetcher.fetchMissingForAllSummaries(m_files.data(), QString());
    QCOMPARE(log.entries(), QStringList() << "busy=true" << "fetchProgress(0, 4)" << "busy=false" << "fetchAllFinished");
    QVERIFY(fetcher.findChildren<QNetworkReply *>().isEmpty());

    // Nor is a token that would break the header line it goes into; it is never printed.
    QVERIFY(setToken(QStringLiteral("tok\r\nX-Injected: yes")));
    log.clear();
    LogRecorder recorder;
    fetcher.fetchMissingForAllSummaries(m_files.data(), QString());
    QCOMPARE(log.entries(), QStringList() << "busy=true" << "fetchProgress(0, 4)" << "busy=false" << "fetchAllFinished");
    QVERIFY(fetcher.findChildren<QNetworkReply *>().isEmpty());
    // The exact comparison also proves that the token's text does not appear in the log, and that
    // the warning comes once, not once per summary.
    QCOMPARE(recorder.lines(), QStringList(QStringLiteral(
                                   "warning: [SummaryAudioCacheFetcher] Ignoring the saved token: it holds characters that cannot be sent")));
    // Covers all three batches above, as the service's count is not cleared between them.
    QCOMPARE(m_service->requestCount(), 0);
}

void TestSummaryAudioCacheFetcher::logoutDuringBatchStopsFurtherDownloads()
{
    QVERIFY(writeSummaries(5));
    m_service->setHandler([](const FakeRequest &) { return audioResponse(50); });
    // The token is read afresh at every start: a logout after the first three requests went
    // out abandons the rest of the queue.
    connect(m_service.data(), &FakeService::requestReceived, this, [&](const FakeRequest &) {
        // The first three downloads are started together before the service reports a request, so
        // clearing the token now affects only s03 and s04.
        if (m_service->requestCount() == 1)
            QVERIFY(setToken(QLatin1String("")));
    });

    SummaryAudioCacheFetcher fetcher;
    SignalRecorder log(&fetcher);
    QVERIFY(runBatch(fetcher, m_files.data()));

    // The three running downloads still complete, then the queue is abandoned: progress stops at 3
    // of 5 and the batch ends normally.
    QCOMPARE(log.entries(), batchEntries(5, 3));
    QCOMPARE(m_service->requestCount(), 3);
}

void TestSummaryAudioCacheFetcher::failuresAreLoggedAndCounted_data()
{
    QTest::addColumn<FakeResponse>("response");
    QTest::addColumn<QString>("warning");

    // The log puts quotes around the id, the language and the reason, so the expected text
    // contains them too.
    const QString failed = QStringLiteral("[SummaryAudioCacheFetcher] GET audio failed for \"abc\" \"de\" ");

    QTest::addRow("404 with an error text") << FakeResponse::json(404, "{\"error\": \"not found\"}")
                                            << failed + "\"not found\"";
    QTest::addRow("500 with an empty body") << FakeResponse::json(500, QByteArray()) << failed + "\"HTTP 500\"";
    // An "error" key that is not a string still wins over the status, and leaves an empty reason.
    // Only a body without that key, or one that is not a JSON object, falls back to "HTTP" and the
    // status.
    QTest::addRow("error that is not a string") << FakeResponse::json(403, "{\"error\": 7}") << failed + "\"\"";
    QTest::addRow("message is not consulted") << FakeResponse::json(503, "{\"message\": \"busy\"}")
                                              << failed + "\"HTTP 503\"";
    QTest::addRow("body that is not JSON") << FakeResponse::json(502, "<html>bad gateway</html>")
                                           << failed + "\"HTTP 502\"";
    QTest::addRow("JSON array") << FakeResponse::json(404, "[\"error\"]") << failed + "\"HTTP 404\"";
    // Only 200 counts as a narration: 204 is a success in HTTP terms but is logged as a failure
    // here.
    QTest::addRow("a success other than 200") << FakeResponse::json(204, QByteArray()) << failed + "\"HTTP 204\"";

}

void TestSummaryAudioCacheFetcher::failuresAreLoggedAndCounted()
{
    QFETCH(FakeResponse, response);
    QFETCH(QString, warning);

    QVERIFY(writeSummary(QStringLiteral("abc"), QStringLiteral("abc"), QStringLiteral("de"), {QStringLiteral("de")}));
    QVERIFY(writeSummary(QStringLiteral("xyz"), QStringLiteral("xyz"), QStringLiteral("de"), {QStringLiteral("de")}));
    // abc gets the failing answer and xyz a normal narration, so one batch shows both the failure
    // and that the batch continues.
    m_service->setHandler(answerFor(QStringLiteral("/summaries/abc/audio"), response));

    SummaryAudioCacheFetcher fetcher;
    SignalRecorder log(&fetcher);
    QSignalSpy cacheChanged(m_files.data(), &FileManager::audioCacheChanged);
    LogRecorder recorder;
    QVERIFY(runBatch(fetcher, m_files.data()));

    QCOMPARE(recorder.lines(QtWarningMsg), QStringList() << warning);
    // The failure counts as completed and does not stop the batch.
    QCOMPARE(log.entries(), batchEntries(2, 2));
    QVERIFY(!QFile::exists(m_files->audioCachePath(QStringLiteral("abc"), QStringLiteral("de"))));
    QVERIFY(QFile::exists(m_files->audioCachePath(QStringLiteral("xyz"), QStringLiteral("de"))));
    // Two downloads completed but only the stored one is announced.
    QCOMPARE(cacheChanged.count(), 1);
}

void TestSummaryAudioCacheFetcher::brokenTransferStoresNothing_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("errorText");

    QTest::addRow("connection refused") << false << QByteArray() << "Connection refused";
    // The header promises the full narration while only half of it follows, so the transfer ends
    // early even though the status is 200.
    QByteArray cut = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: "
                     + QByteArray::number(Mp3Build::narration(10).size()) + "\r\nConnection: close\r\n\r\n";
    cut += Mp3Build::narration(10).left(Mp3Build::narration(10).size() / 2);
    QTest::addRow("200 cut off after the headers") << true << cut << "Connection closed";
}

void TestSummaryAudioCacheFetcher::brokenTransferStoresNothing()
{
    QFETCH(bool, listening);
    QFETCH(QByteArray, answer);
    QFETCH(QString, errorText);

    QVERIFY(writeSummary(QStringLiteral("abc"), QStringLiteral("abc"), QStringLiteral("de"), {QStringLiteral("de")}));
    // A bare server on the service's address writes the answer and closes the connection.
    m_service->close();
    QTcpServer raw;
    if (listening) {
        const QUrl base(QStringLiteral(SORVANE_TEST_FETCHER_URL));
        QVERIFY(raw.listen(QHostAddress(base.host()), quint16(base.port())));
        connect(&raw, &QTcpServer::newConnection, &raw, [&raw, answer]() {
            QTcpSocket *socket = raw.nextPendingConnection();
            // The socket is its own context object and a child of the server, so the connection
            // ends with it and nothing outlives raw.
            connect(socket, &QTcpSocket::readyRead, socket, [socket, answer]() {
                // Waits for the blank line that ends the request header, so the answer is not sent
                // before the request has arrived.
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                socket->write(answer);
                // Closes only after the pending bytes have been written, so the client receives
                // the whole half answer and then the end of the connection.
                socket->disconnectFromHost();
            });
        });
    }

    SummaryAudioCacheFetcher fetcher;
    SignalRecorder log(&fetcher);
    QSignalSpy cacheChanged(m_files.data(), &FileManager::audioCacheChanged);
    LogRecorder recorder;
    QVERIFY(runBatch(fetcher, m_files.data()));

    QCOMPARE(recorder.lines(QtWarningMsg),
             QStringList() << QStringLiteral("[SummaryAudioCacheFetcher] Network error for \"abc\" \"de\" : \"%1\"")
                                  .arg(errorText));
    // A transport failure counts as a completed download just like an HTTP error: progress reaches
    // 1 of 1.
    QCOMPARE(log.entries(), batchEntries(1, 1));
    QVERIFY(!QFile::exists(m_files->audioCachePath(QStringLiteral("abc"), QStringLiteral("de"))));
    QCOMPARE(cacheChanged.count(), 0);
}

void TestSummaryAudioCacheFetcher::timedOutDownloadIsAbortedAndBatchGoesOn()
{
    QVERIFY(writeSummary(QStringLiteral("abc"), QStringLiteral("abc"), QStringLiteral("de"), {QStringLiteral("de")}));
    QVERIFY(writeSummary(QStringLiteral("xyz"), QStringLiteral("xyz"), QStringLiteral("de"), {QStringLiteral("de")}));
    m_service->setHandler(answerFor(QStringLiteral("/summaries/abc/audio"), FakeResponse::silent()));

    SummaryAudioCacheFetcher fetcher;
    // Long enough for xyz, which is answered after 50 ms, and short enough to end the silent abc
    // quickly. It is set before the batch starts.
    fetcher.setDownloadTimeoutMs(400);
    SignalRecorder log(&fetcher);
    LogRecorder recorder;
    QVERIFY(runBatch(fetcher, m_files.data()));

    // One timeout gives two warnings in this order: the timeout itself, then the network error
    // that aborting the reply produces as it goes through the normal completion path.
    QCOMPARE(recorder.lines(QtWarningMsg),
             QStringList() << "[SummaryAudioCacheFetcher] Timed out downloading \"abc\" \"de\""
                           << "[SummaryAudioCacheFetcher] Network error for \"abc\" \"de\" : \"Operation canceled\"");
    QCOMPARE(log.entries(), batchEntries(2, 2));
    QVERIFY(!QFile::exists(m_files->audioCachePath(QStringLiteral("abc"), QStringLiteral("de"))));
    QVERIFY(QFile::exists(m_files->audioCachePath(QStringLiteral("xyz"), QStringLiteral("de"))));
}

void TestSummaryAudioCacheFetcher::failedWriteLeavesNoFile_data()
{
    QTest::addColumn<bool>("fileSizeLimit");
    QTest::addColumn<int>("extraFrames");
    QTest::addRow("cache folder cannot be made") << false << 200;
    QTest::addRow("write cut short by the disk") << true << 200;
    // Smaller than a write buffer: a buffered write would report it all written.
    QTest::addRow("small narration cut short by the disk") << true << 10;
}

void TestSummaryAudioCacheFetcher::failedWriteLeavesNoFile()
{
    QFETCH(bool, fileSizeLimit);
    QFETCH(int, extraFrames);

    QVERIFY(writeSummary(QStringLiteral("abc"), QStringLiteral("abc"), QStringLiteral("de"), {QStringLiteral("de")}));
    const QString path = m_files->audioCachePath(QStringLiteral("abc"), QStringLiteral("de"));
    const QString audioDir = QFileInfo(path).absolutePath();
    FakeResponse large = audioResponse();
    // Added frames push the body over the 4096 byte limit set below. With a smaller body the write
    // would succeed and the test would prove nothing, hence the check that follows.
    large.body += Mp3Frame::mpeg1().repeated(extraFrames);
    QVERIFY(large.body.size() > 4096);
    m_service->enqueue(large);

    if (!fileSizeLimit) {
        // A plain file where the cache folder belongs.
        QFile blocker(audioDir);
        // writeSummary() has already made the parent folder, so this file can be created, and its
        // presence stops a folder of the same name from being made.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
    }

    SummaryAudioCacheFetcher fetcher;
    SignalRecorder log(&fetcher);
    QSignalSpy cacheChanged(m_files.data(), &FileManager::audioCacheChanged);
    LogRecorder recorder;

    // Files of this process may not grow beyond 4 KiB while the download is stored; the
    // write fails part-way as on a full disk.
    struct rlimit saved;
    // The current limit is kept both as the base for the lowered one and for restoring it later.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedHandler)(int) = SIG_DFL;
    if (fileSizeLimit) {
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. When it is
        // ignored, the write returns an error that the fetcher can handle.
        savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Lowered only once the request has arrived, so the limit is in force when the reply is
        // stored but not during the setup.
        connect(m_service.data(), &FakeService::requestReceived, this, [&saved](const FakeRequest &) {
            struct rlimit limited = saved;
            // Only the soft limit changes. The hard limit stays, so the process may raise the soft
            // one back to its old value.
            limited.rlim_cur = 4096;
            setrlimit(RLIMIT_FSIZE, &limited);
        });
    }
    fetcher.fetchMissingForAllSummaries(m_files.data(), QString());
    const bool finished = QTest::qWaitFor([&]() { return !fetcher.busy(); }, 20000);
    // Restored before any check: a failing QVERIFY returns at once and would leave the limit and
    // the signal setting in force for later tests.
    if (fileSizeLimit) {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
    }
    QVERIFY(finished);

    QCOMPARE(recorder.lines(QtWarningMsg), QStringList() << QStringLiteral("[SummaryAudioCacheFetcher] Cannot write \"%1\"").arg(path));
    QCOMPARE(log.entries(), batchEntries(1, 1));
    QCOMPARE(cacheChanged.count(), 0);
    QVERIFY(!QFileInfo(path).exists());
    if (fileSizeLimit) {
        // Nothing half-written is left beside it either.
        QCOMPARE(QDir(audioDir).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

void TestSummaryAudioCacheFetcher::callsDuringBatchAndNullStore()
{
    QVERIFY(writeSummaries(2));
    m_service->setHandler([](const FakeRequest &) { return audioResponse(200); });

    SummaryAudioCacheFetcher fetcher;
    SignalRecorder log(&fetcher);

    // Without a store: the error and the end, and nothing else changes.
    fetcher.fetchMissingForAllSummaries(nullptr, QString());
    QCOMPARE(log.entries(), QStringList() << "fetchError(FileManager is null)" << "fetchAllFinished");
    QVERIFY(!fetcher.busy());

    log.clear();
    fetcher.fetchMissingForAllSummaries(m_files.data(), QString());
    // Both requests must be at the service before the calls below, so that these happen in the
    // middle of a batch. The 200 ms delay keeps the answers outstanding meanwhile.
    QTRY_COMPARE(m_service->requestCount(), 2);
    // A second call while busy is ignored; a call without a store reports and the batch goes on.
    fetcher.fetchMissingForAllSummaries(m_files.data(), QString());
    fetcher.fetchMissingForAllSummaries(nullptr, QString());
    QVERIFY(fetcher.busy());
    // The ignored call adds no entry. The call without a store adds its error and a
    // fetchAllFinished although the batch is still running, so that signal alone does not mean the
    // fetcher is idle.
    QCOMPARE(log.entries(), QStringList() << "busy=true" << "fetchProgress(0, 2)" << "fetchError(FileManager is null)" << "fetchAllFinished");

    QVERIFY(QTest::qWaitFor([&]() { return !fetcher.busy(); }, 20000));
    QCOMPARE(log.entries(), QStringList() << "busy=true" << "fetchProgress(0, 2)" << "fetchError(FileManager is null)" << "fetchAllFinished"
                                       << "fetchProgress(1, 2)" << "fetchProgress(2, 2)" << "busy=false" << "fetchAllFinished");
    // Still two requests: the second call neither restarted the batch nor queued anything.
    QCOMPARE(m_service->requestCount(), 2);
}

void TestSummaryAudioCacheFetcher::destructionRunsNoCompletion()
{
    QVERIFY(writeSummaries(5));
    // Answers never come, so the three running downloads are still open and two summaries still
    // queued when the fetcher is destroyed.
    m_service->setHandler([](const FakeRequest &) { return FakeResponse::silent(); });

    QScopedPointer<SummaryAudioCacheFetcher> fetcher(new SummaryAudioCacheFetcher);
    SignalRecorder log(fetcher.data());
    QSignalSpy cacheChanged(m_files.data(), &FileManager::audioCacheChanged);
    fetcher->fetchMissingForAllSummaries(m_files.data(), QString());
    QTRY_COMPARE(m_service->requestCount(), 3);

    LogRecorder recorder;
    // Destroying the fetcher ends its open replies. This must not be handled as failed downloads,
    // which would log warnings, advance the progress and start the next in the queue.
    fetcher.reset();
    // Gives events that are still queued a chance to run, so that late effects show up in the
    // checks below.
    QCoreApplication::processEvents();
    QVERIFY(recorder.lines().isEmpty());
    QCOMPARE(log.entries(), QStringList() << "busy=true" << "fetchProgress(0, 5)");
    QCOMPARE(cacheChanged.count(), 0);
    QCOMPARE(m_service->requestCount(), 3);
}

void TestSummaryAudioCacheFetcher::cacheIsPrivateUnderOpenUmask()
{
    QVERIFY(writeSummary(QStringLiteral("abc"), QStringLiteral("abc"), QStringLiteral("de"), {QStringLiteral("de")}));
    const QString path = m_files->audioCachePath(QStringLiteral("abc"), QStringLiteral("de"));
    m_service->setHandler([](const FakeRequest &) { return audioResponse(); });

    // With a mask of 0 the system removes no permission bits, so the private modes can only come
    // from the code that creates the folder and the file. The mask belongs to the whole process
    // and is put back before the first check can return.
    const mode_t savedMask = umask(0);
    SummaryAudioCacheFetcher fetcher;
    fetcher.fetchMissingForAllSummaries(m_files.data(), QString());
    const bool finished = QTest::qWaitFor([&]() { return !fetcher.busy(); }, 20000);
    umask(savedMask);
    QVERIFY(finished);

    struct stat status;
    QCOMPARE(stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &status), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits: owner only for
    // the folder, and owner read and write for the file.
    QCOMPARE(status.st_mode & 0777, mode_t(0700));
    QCOMPARE(stat(QFile::encodeName(path).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
}

void TestSummaryAudioCacheFetcher::oversizedReplyIsCutOff_data()
{
    QTest::addColumn<FakeResponse>("response");
    QTest::addColumn<qint64>("limit"); // 0: the built-in one
    QTest::addColumn<QString>("warning");

    FakeResponse announced = audioResponse();
    // One byte over the limit: 256 * 1024 * 1024 is 268435456. The real body is small, so only the
    // announced length can trigger the cut.
    announced.declaredLength = qint64(256) * 1024 * 1024 + 1;
    QTest::addRow("narration announced over 256 MiB") << announced << qint64(0)
                                                     << "Reply too large for \"abc\" \"de\" : over 268435456 bytes";
    FakeResponse arriving = audioResponse();
    arriving.body += Mp3Frame::mpeg1().repeated(40);
    // Without an announced length the fetcher has to count the bytes as they arrive. The added
    // frames carry the body past the lowered limit of 10000.
    arriving.unannounced = true;
    QTest::addRow("narration growing over the limit") << arriving << qint64(10000)
                                                     << "Reply too large for \"abc\" \"de\" : over 10000 bytes";
    FakeResponse error = FakeResponse::json(404, "{}");
    // Error replies have a smaller limit of their own: 32 * 1024 * 1024 is 33554432, and this
    // announces one byte more. The same length would pass for a narration.
    error.declaredLength = qint64(32) * 1024 * 1024 + 1;
    QTest::addRow("error reply announced over 32 MiB") << error << qint64(0)
                                                      << "Reply too large for \"abc\" \"de\" : over 33554432 bytes";
}

// A reply larger than any narration is cut off, from its announced length or as it
// arrives, and nothing of it is stored.
void TestSummaryAudioCacheFetcher::oversizedReplyIsCutOff()
{
    QFETCH(FakeResponse, response);
    QFETCH(qint64, limit);
    QFETCH(QString, warning);

    QVERIFY(writeSummary(QStringLiteral("abc"), QStringLiteral("abc"), QStringLiteral("de"), {QStringLiteral("de")}));
    m_service->enqueue(response);
    SummaryAudioCacheFetcher fetcher;
    // Rows with a limit of 0 keep the fetcher's built-in limits.
    if (limit > 0)
        fetcher.setMaxNarrationBytes(limit);
    SignalRecorder log(&fetcher);
    QSignalSpy cacheChanged(m_files.data(), &FileManager::audioCacheChanged);
    LogRecorder recorder;
    QVERIFY(runBatch(fetcher, m_files.data()));

    // The cut gives this one warning only; no further network error is logged for the reply that
    // was stopped.
    QCOMPARE(recorder.lines(QtWarningMsg), QStringList(QStringLiteral("[SummaryAudioCacheFetcher] ") + warning));
    QCOMPARE(log.entries(), batchEntries(1, 1));
    QCOMPARE(cacheChanged.count(), 0);
    const QString audioDir = FileManager::summariesDirPath() + QStringLiteral("/audio");
    // An absent folder also lists as empty, so this holds whether or not the fetcher got as far as
    // making the cache folder.
    QCOMPARE(QDir(audioDir).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Supplies a main function with an event loop but no GUI, which is enough for the network and the
// timers and needs no display.
QTEST_GUILESS_MAIN(TestSummaryAudioCacheFetcher)
#include "tst_summaryaudiocachefetcher.moc"
