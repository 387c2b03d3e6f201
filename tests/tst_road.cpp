// The whole road on one machine: the app's real SummarizerClient, SummaryCacheWriter,
// FileManager and SummaryAudioCacheFetcher against the real summarizer service, the article
// served by a loopback web server. Register, log in, summarize, sync until the summary is
// there, save it, mark it read, translate, narrate, download and measure the narration.
#include "articleserver.h"
#include "filemanager.h"
#include "serviceprocess.h"
#include "summarizerclient.h"
#include "summaryaudiocachefetcher.h"
#include "summarycachewriter.h"
#include "testhome.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kPassword = QStringLiteral("a long walk home");
// One MPEG-2 Layer III frame of the service's narrations (576 samples at 22050 Hz), rounded up.
const qint64 kFrameMs = (576 * 1000 + 22049) / 22050;

} // namespace

class TestRoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void walksTheRoad();

private:
    // One library sync through the client, every page saved through the writer.
    bool syncAndSave();
    QVariantMap saved() const { return m_files->getSummaryById(m_id); }

    TestHome m_home;
    ArticleServer m_pages;
    ServiceProcess m_service{QStringLiteral(SORVANE_SERVICE_PATH)};
    std::unique_ptr<FileManager> m_files;
    SummarizerClient *m_client = nullptr;
    QString m_id;
};

void TestRoad::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_pages.start());
    // The app is built with this secret and this base URL; the service gets the same.
    QVERIFY(m_service.writeSecret(SORVANE_TEST_SECRET));
    const QUrl base(QStringLiteral(SORVANE_TEST_ROAD_URL));
    QVERIFY2(m_service.start({QStringLiteral("--allow-private-targets")}, base.host(), base.port()),
             qPrintable(m_service.log()));
    m_files = std::make_unique<FileManager>();
}

void TestRoad::cleanupTestCase()
{
    QVERIFY2(m_service.stop(), qPrintable(m_service.log()));
}

bool TestRoad::syncAndSave()
{
    QSignalSpy pages(m_client, &SummarizerClient::summariesReceived);
    QSignalSpy progress(m_client, &SummarizerClient::getSummariesProgress);
    QSignalSpy errors(m_client, &SummarizerClient::getSummariesError);
    m_client->getSummaries(2, QString());
    // The sync ends with progress 0, after the last page or an error.
    if (!QTest::qWaitFor([&] { return !progress.isEmpty() && progress.last().first().toInt() == 0; }, 30000)
        || !errors.isEmpty())
        return false;
    QVariantList items;
    for (const QList<QVariant> &page : qAsConst(pages))
        items += page.first().toJsonArray().toVariantList();
    SummaryCacheWriter writer;
    QSignalSpy finished(&writer, &SummaryCacheWriter::saveAllFinished);
    writer.enqueue(m_files.get(), items);
    return finished.wait(30000);
}

void TestRoad::walksTheRoad()
{
    SummarizerClient client;
    m_client = &client;

    QSignalSpy registered(&client, &SummarizerClient::registrationSuccess);
    client.registerUser(QStringLiteral("walker"), kPassword);
    QVERIFY2(registered.wait(30000), qPrintable(m_service.log()));

    QSignalSpy loggedIn(&client, &SummarizerClient::loginSuccess);
    client.login(QStringLiteral("walker"), kPassword);
    QVERIFY(loggedIn.wait(30000));
    QCOMPARE(client.token().size(), 43);
    QCOMPARE(m_files->configValue(QStringLiteral("token")).toString(), client.token());

    QSignalSpy hello(&client, &SummarizerClient::helloSuccess);
    client.hello();
    QVERIFY(hello.wait(30000));

    // Summarize: accepted for later, then done by the service's worker.
    const QString url = m_pages.url(QStringLiteral("/ordinary.html"));
    QVERIFY(!m_files->hasSummaryForSource(url));
    QSignalSpy started(&client, &SummarizerClient::summarizeStarted);
    client.summarize(url);
    QVERIFY(started.wait(30000));
    QVERIFY(m_service.waitForLog(QStringLiteral("[worker] Summarized %1 as ").arg(url)));
    // A second unrelated summary makes the sync take more than one page.
    client.summarize(m_pages.url(QStringLiteral("/spanish.html")));
    QVERIFY(started.wait(30000));
    client.summarize(m_pages.url(QStringLiteral("/n/7.html")));
    QVERIFY(started.wait(30000));
    QVERIFY(m_service.waitForLog(QStringLiteral("[worker] Summarized %1 as ").arg(m_pages.url(QStringLiteral("/n/7.html")))));
    QVERIFY(m_service.waitForLog(QStringLiteral("[worker] Summarized %1 as ").arg(m_pages.url(QStringLiteral("/spanish.html")))));

    QVERIFY(syncAndSave());
    QCOMPARE(m_files->loadSummaries().size(), 3);
    QVERIFY(m_files->hasSummaryForSource(url));
    for (const QVariant &record : m_files->loadSummaries())
        if (record.toMap().value(QStringLiteral("source")).toString() == url)
            m_id = record.toMap().value(QStringLiteral("id")).toString();
    QVERIFY(!m_id.isEmpty());
    QVERIFY(QFile::exists(m_home.dataDir() + QStringLiteral("/summaries/") + m_id + QStringLiteral(".json")));
    QCOMPARE(saved().value(QStringLiteral("title")).toString(), QStringLiteral("The last lighthouse keepers of the northern coast"));
    QVERIFY(m_files->markdownForDisplay(saved(), QString()).startsWith(QStringLiteral("# The last lighthouse keepers")));
    QCOMPARE(m_files->effectiveReadingLang(saved(), QString()), QStringLiteral("en"));

    // The same address again gives the summary at once.
    QSignalSpy immediate(&client, &SummarizerClient::summarizeSuccess);
    client.summarize(url);
    QVERIFY(immediate.wait(30000));
    QCOMPARE(immediate.first().at(0).toString(), saved().value(QStringLiteral("title")).toString());
    QCOMPARE(immediate.first().at(2).toString(), url);

    // Read on the phone, sent back to the service, and seen again at the next sync.
    QSignalSpy statusSent(&client, &SummarizerClient::statusUpdateSuccess);
    client.postSummariesStatus({QVariantMap{{QStringLiteral("id"), m_id}, {QStringLiteral("version"), saved().value(QStringLiteral("version"))},
                                            {QStringLiteral("progress"), 1.0}}},
                               QStringLiteral("read"));
    QVERIFY(statusSent.wait(30000));
    QVERIFY(syncAndSave());
    QCOMPARE(saved().value(QStringLiteral("status")).toString(), QStringLiteral("read"));

    // Translate: accepted, done by the worker, synced into the saved summary.
    QSignalSpy translateStarted(&client, &SummarizerClient::translateSummaryStarted);
    client.translateSummary(m_id, QStringLiteral("es"));
    QVERIFY(translateStarted.wait(30000));
    QVERIFY(m_service.waitForLog(QStringLiteral("[worker] Translated %1 to es\n").arg(m_id)));
    QVERIFY(syncAndSave());
    QVERIFY(m_files->summaryHasTranslation(saved(), QStringLiteral("es")));
    QCOMPARE(m_files->effectiveReadingLang(saved(), QStringLiteral("es")), QStringLiteral("es"));
    QVERIFY(m_files->markdownForDisplay(saved(), QStringLiteral("es")).contains(QStringLiteral("faro"), Qt::CaseInsensitive));
    // A language without an installed pair: the service's message reaches the app as it is.
    QSignalSpy translateError(&client, &SummarizerClient::translateSummaryError);
    client.translateSummary(m_id, QStringLiteral("fr"));
    QVERIFY(translateError.wait(30000));
    QCOMPARE(translateError.first().first().toString(),
             QStringLiteral("HTTP 422: No translation from en to fr is installed on this service"));

    // Narrate the translation, download it and measure it.
    QSignalSpy narrationStarted(&client, &SummarizerClient::requestNarrationStarted);
    client.requestSummaryNarration(m_id, QStringLiteral("es"));
    QVERIFY(narrationStarted.wait(30000));
    QVERIFY(m_service.waitForLog(QStringLiteral("[worker] Narrated %1 in es:").arg(m_id)));
    QVERIFY(!m_files->summaryHasNarration(saved(), QStringLiteral("es")));
    QVERIFY(syncAndSave());
    QVERIFY(m_files->summaryHasNarration(saved(), QStringLiteral("es")));
    QVERIFY(!m_files->summaryHasLocalAudio(saved(), QStringLiteral("es")));

    SummaryAudioCacheFetcher fetcher;
    QSignalSpy fetched(&fetcher, &SummaryAudioCacheFetcher::fetchAllFinished);
    QSignalSpy fetchProgress(&fetcher, &SummaryAudioCacheFetcher::fetchProgress);
    fetcher.fetchMissingForAllSummaries(m_files.get(), QStringLiteral("es"));
    QVERIFY(fetched.wait(60000));
    QCOMPARE(fetchProgress.last(), (QList<QVariant>{1, 1}));
    QVERIFY(m_files->summaryHasLocalAudio(saved(), QStringLiteral("es")));
    const QString path = m_files->audioCachePath(m_id, QStringLiteral("es"));
    const qint64 measured = m_files->localAudioFileDurationMs(path);
    const qint64 encoded = saved().value(QStringLiteral("audio_durations_ms")).toMap().value(QStringLiteral("es")).toLongLong();
    QVERIFY(encoded > 1000);
    QVERIFY2(qAbs(measured - encoded) <= kFrameMs, qPrintable(QStringLiteral("%1 ms measured, %2 ms encoded").arg(measured).arg(encoded)));

    m_client = nullptr;
}

QTEST_GUILESS_MAIN(TestRoad)
#include "tst_road.moc"
