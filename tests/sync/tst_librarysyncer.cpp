// The library sync against a loopback fake of the service: a sync at start, only the changes
// after a completed sync, deletions from another device with their narrations, a sync cut
// off that goes on where it stopped, the plain listing of a service without changes, a
// service that answers again, and what the user changed meanwhile kept over the service's
// older copy.
#include "fakelibrary.h"
#include "testhome.h"

#include "filemanager.h"
#include "summarizerclient.h"
#include "summarycachewriter.h"
#include "sync/librarysyncer.h"
#include "sync/servicequeue.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestLibrarySyncer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void syncsAtStart();
    void transfersOnlyChanges();
    void deletionReachesThisDevice();
    void interruptedSyncResumes_data();
    void interruptedSyncResumes();
    void plainListingWithoutChanges();
    void syncsWhenServiceAnswersAgain_data();
    void syncsWhenServiceAnswersAgain();
    void keepsUnsentStatus();
    void waitsForTheIndexBuild();

private:
    // The app's objects as App.qml assembles them; the sync at start runs unless the fake is
    // told otherwise first.
    void assemble();
    // Starts a sync and waits until it and its saving are done; the number of files saved.
    int syncOnce(bool expectOk = true);
    QString summaryPath(const QString &id) const;

    TestHome m_home;
    FakeLibrary m_service;
    std::unique_ptr<FileManager> m_files;
    std::unique_ptr<SummaryCacheWriter> m_writer;
    std::unique_ptr<SummarizerClient> m_client;
    std::unique_ptr<ServiceQueue> m_queue;
    std::unique_ptr<LibrarySyncer> m_syncer;
};

void TestLibrarySyncer::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_service.listenOn(QStringLiteral(SORVANE_TEST_SYNC_URL)));
}

void TestLibrarySyncer::init()
{
    m_home.reset();
    m_service.clearLibrary();
    QVERIFY(QDir(m_home.dataDir()).exists());
    QVERIFY(FileManager::writeConfigObject(QJsonObject{{QStringLiteral("token"), QStringLiteral("token-1")}}));
}

void TestLibrarySyncer::cleanup()
{
    m_syncer.reset();
    m_queue.reset();
    m_client.reset();
    m_writer.reset();
    m_files.reset();
    m_service.clearRequests();
}

void TestLibrarySyncer::assemble()
{
    m_files = std::make_unique<FileManager>();
    m_writer = std::make_unique<SummaryCacheWriter>();
    m_client = std::make_unique<SummarizerClient>();
    m_queue = std::make_unique<ServiceQueue>();
    m_queue->setClient(m_client.get());
    m_queue->setFileManager(m_files.get());
    m_syncer = std::make_unique<LibrarySyncer>();
    m_syncer->setRetryDelayMs(60000);
    m_syncer->setFileManager(m_files.get());
    m_syncer->setWriter(m_writer.get());
    m_syncer->setQueue(m_queue.get());
}

int TestLibrarySyncer::syncOnce(bool expectOk)
{
    QSignalSpy finished(m_syncer.get(), &LibrarySyncer::finished);
    QSignalSpy saved(m_writer.get(), &SummaryCacheWriter::saveProgress);
    if (!m_syncer->running() && !m_syncer->start())
        return -1;
    if (!finished.wait(5000) || finished.first().at(0).toBool() != expectOk)
        return -1;
    if (m_writer->busy()) {
        QSignalSpy done(m_writer.get(), &SummaryCacheWriter::saveAllFinished);
        if (!done.wait(5000))
            return -1;
    }
    // Each save counts one up; a batch's start repeats the count, and a new batch starts at 0.
    int written = 0;
    int last = 0;
    for (const QList<QVariant> &progress : saved) {
        const int completed = progress.at(0).toInt();
        if (completed > 0 && completed != last)
            ++written;
        last = completed;
    }
    return written;
}

QString TestLibrarySyncer::summaryPath(const QString &id) const
{
    return FileManager::summariesDirPath() + QLatin1Char('/') + id + QStringLiteral(".json");
}

void TestLibrarySyncer::syncsAtStart()
{
    m_service.put(QStringLiteral("a"), QStringLiteral("Alpha"));
    m_service.put(QStringLiteral("b"), QStringLiteral("Beta"));
    assemble();
    // Nobody calls start: a session that is there when the app starts syncs by itself.
    QSignalSpy finished(m_syncer.get(), &LibrarySyncer::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().at(0).toBool(), true);
    QTRY_VERIFY(!m_writer->busy());
    QCOMPARE(m_files->getSummaryById(QStringLiteral("a")).value(QStringLiteral("title")).toString(),
             QStringLiteral("Alpha"));
    QVERIFY(QFile::exists(summaryPath(QStringLiteral("b"))));
    QCOMPARE(m_service.requests().first().queryItem(QStringLiteral("cursor")), QStringLiteral("changes:0"));
    const QVariantMap state = m_files->loadSyncState();
    QCOMPARE(state.value(QStringLiteral("sync_in_progress")).toBool(), false);
    QVERIFY(!state.value(QStringLiteral("last_sync_time")).toString().isEmpty());
}

void TestLibrarySyncer::transfersOnlyChanges()
{
    for (int i = 0; i < 120; ++i)
        m_service.put(QStringLiteral("s%1").arg(i), QStringLiteral("Summary %1").arg(i));
    assemble();
    QCOMPARE(syncOnce(), 120); // the sync at start
    QCOMPARE(m_service.count("GET", QStringLiteral("/summaries")), 3);
    QCOMPARE(m_service.pageSize(), LibrarySyncer::kPageSize);

    // Nothing changed: one request, nothing written, not even the configuration file.
    m_service.clearRequests();
    const QDateTime longAgo(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    {
        QFile config(FileManager::configFilePath());
        QVERIFY(config.open(QIODevice::ReadWrite));
        QVERIFY(config.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    QCOMPARE(syncOnce(), 0);
    QCOMPARE(m_service.requestCount(), 1);
    QCOMPARE(QFileInfo(FileManager::configFilePath()).lastModified().toUTC(), longAgo);
    QCOMPARE(m_service.lastRequest().queryItem(QStringLiteral("cursor")), QStringLiteral("changes:120"));

    // One changed: one page, one file.
    m_service.put(QStringLiteral("s7"), QStringLiteral("Changed"));
    m_service.clearRequests();
    QCOMPARE(syncOnce(), 1);
    QCOMPARE(m_service.requestCount(), 1);
    QCOMPARE(m_files->getSummaryById(QStringLiteral("s7")).value(QStringLiteral("title")).toString(),
             QStringLiteral("Changed"));
}

void TestLibrarySyncer::deletionReachesThisDevice()
{
    m_service.put(QStringLiteral("kept"), QStringLiteral("Kept"));
    m_service.put(QStringLiteral("gone"), QStringLiteral("Gone"));
    assemble();
    QSignalSpy first(m_syncer.get(), &LibrarySyncer::finished);
    QVERIFY(first.wait(5000));
    QTRY_VERIFY(!m_writer->busy());
    QVERIFY(QFile::exists(summaryPath(QStringLiteral("gone"))));
    const QString narration = m_files->audioCachePath(QStringLiteral("gone"), QStringLiteral("en"));
    QVERIFY(QDir().mkpath(QFileInfo(narration).path()));
    QFile audio(narration);
    QVERIFY(audio.open(QIODevice::WriteOnly) && audio.write("ID3") == 3);
    audio.close();

    // Deleted on another device.
    m_service.remove(QStringLiteral("gone"));
    m_service.clearRequests();
    QCOMPARE(syncOnce(), 0);
    QCOMPARE(m_service.requestCount(), 1);
    QVERIFY(!QFile::exists(summaryPath(QStringLiteral("gone"))));
    QVERIFY(!QFile::exists(narration));
    QVERIFY(QFile::exists(summaryPath(QStringLiteral("kept"))));
}

void TestLibrarySyncer::interruptedSyncResumes_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::newRow("page failed") << false;
    QTest::newRow("app stopped") << true;
}

void TestLibrarySyncer::interruptedSyncResumes()
{
    QFETCH(bool, stopped);
    for (int i = 0; i < 120; ++i)
        m_service.put(QStringLiteral("s%1").arg(i), QStringLiteral("Summary %1").arg(i));
    // The first page arrives; the second fails, or never comes before the app stops.
    m_service.failListings(stopped ? 0 : 500, 1, 1);
    assemble();
    if (stopped) {
        QTRY_COMPARE(m_service.count("GET", QStringLiteral("/summaries")), 2);
        QTRY_VERIFY(!m_writer->busy());
        QCOMPARE(m_files->loadSyncState().value(QStringLiteral("sync_in_progress")).toBool(), true);
        cleanup();
        m_service.clearRequests();
        assemble(); // the next start goes on with the page that never came
        QSignalSpy finished(m_syncer.get(), &LibrarySyncer::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().at(0).toBool(), true);
        QTRY_VERIFY(!m_writer->busy());
    } else {
        QSignalSpy failed(m_syncer.get(), &LibrarySyncer::finished);
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.first().at(0).toBool(), false);
        QTRY_VERIFY(!m_writer->busy());
        const QVariantMap state = m_files->loadSyncState();
        QCOMPARE(state.value(QStringLiteral("sync_in_progress")).toBool(), false);
        QCOMPARE(state.value(QStringLiteral("last_cursor")).toString(), QStringLiteral("changes:50:50"));
        QVERIFY(!state.value(QStringLiteral("sync_error")).toString().isEmpty());
        m_service.clearRequests();
        QCOMPARE(syncOnce(), 70);
    }
    // It went on from the page it had not had, and did not begin again.
    QCOMPARE(m_service.requests().first().queryItem(QStringLiteral("cursor")), QStringLiteral("changes:50:50"));
    QCOMPARE(m_service.count("GET", QStringLiteral("/summaries")), 2);
    for (int i = 0; i < 120; ++i)
        QVERIFY(QFile::exists(summaryPath(QStringLiteral("s%1").arg(i))));
    const QVariantMap state = m_files->loadSyncState();
    QCOMPARE(state.value(QStringLiteral("sync_in_progress")).toBool(), false);
    QVERIFY(state.value(QStringLiteral("last_cursor")).toString().isEmpty());
    // The next sync asks only after the last change seen.
    m_service.clearRequests();
    QCOMPARE(syncOnce(), 0);
    QCOMPARE(m_service.lastRequest().queryItem(QStringLiteral("cursor")), QStringLiteral("changes:120"));
}

void TestLibrarySyncer::plainListingWithoutChanges()
{
    m_service.setPlainOnly(true);
    for (int i = 0; i < 30; ++i)
        m_service.put(QStringLiteral("s%1").arg(i), QStringLiteral("Summary %1").arg(i));
    {
        FileManager files;
        QVERIFY(files.saveSummary(QVariantMap{{QStringLiteral("id"), QStringLiteral("stale")},
                                              {QStringLiteral("title"), QStringLiteral("Stale")},
                                              {QStringLiteral("markdown_summary"), QStringLiteral("Old")}}));
    }
    assemble();
    QSignalSpy finished(m_syncer.get(), &LibrarySyncer::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().at(0).toBool(), true);
    QTRY_VERIFY(!m_writer->busy());
    const QList<FakeRequest> requests = m_service.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).queryItem(QStringLiteral("cursor")), QStringLiteral("changes:0"));
    QVERIFY(!requests.at(1).query.contains(QLatin1String("cursor")));
    QVERIFY(QFile::exists(summaryPath(QStringLiteral("s29"))));
    QVERIFY(!QFile::exists(summaryPath(QStringLiteral("stale"))));
    QVERIFY(m_files->configValue(QLatin1String(LibrarySyncer::kChangesKey)).toString().isEmpty());
}

void TestLibrarySyncer::syncsWhenServiceAnswersAgain_data()
{
    QTest::addColumn<bool>("byCall");
    QTest::newRow("after a pause") << false;
    QTest::newRow("a call succeeds") << true;
}

void TestLibrarySyncer::syncsWhenServiceAnswersAgain()
{
    QFETCH(bool, byCall);
    m_service.put(QStringLiteral("a"), QStringLiteral("Alpha"));
    m_service.setDown(true);
    assemble();
    if (!byCall)
        m_syncer->setRetryDelayMs(200);
    QSignalSpy finished(m_syncer.get(), &LibrarySyncer::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().at(0).toBool(), false);
    QVERIFY(!m_syncer->lastError().isEmpty());
    m_service.setDown(false);
    if (byCall)
        m_queue->hello();
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.last().at(0).toBool(), true);
    QTRY_VERIFY(QFile::exists(summaryPath(QStringLiteral("a"))));
}

void TestLibrarySyncer::keepsUnsentStatus()
{
    m_service.put(QStringLiteral("a"), QStringLiteral("Alpha"));
    assemble();
    QSignalSpy first(m_syncer.get(), &LibrarySyncer::finished);
    QVERIFY(first.wait(5000));
    QTRY_VERIFY(!m_writer->busy());

    // Kept on the phone while the service cannot store it; the app stops.
    m_service.setStatusFails(true);
    QVariantMap record = m_files->getSummaryById(QStringLiteral("a"));
    record.insert(QStringLiteral("status"), QStringLiteral("keep"));
    QVERIFY(m_files->saveSummary(record));
    QSignalSpy sent(m_queue.get(), &ServiceQueue::callFinished);
    m_queue->sendStatus(QStringLiteral("a"), record.value(QStringLiteral("version")).toInt(), QStringLiteral("keep"));
    QVERIFY(sent.wait(5000));
    QCOMPARE(m_queue->outboxSize(), 1);
    cleanup();

    // Changed on the service meanwhile; the next sync brings the change but not its status.
    m_service.put(QStringLiteral("a"), QStringLiteral("Alpha, edited"));
    assemble();
    QCOMPARE(m_queue->outboxSize(), 1);
    QSignalSpy again(m_syncer.get(), &LibrarySyncer::finished);
    QVERIFY(again.wait(5000));
    QTRY_VERIFY(!m_writer->busy());
    const QVariantMap synced = m_files->getSummaryById(QStringLiteral("a"));
    QCOMPARE(synced.value(QStringLiteral("title")).toString(), QStringLiteral("Alpha, edited"));
    QCOMPARE(synced.value(QStringLiteral("status")).toString(), QStringLiteral("keep"));

    // Once the service takes it, the outbox is empty and the service holds it.
    m_service.setStatusFails(false);
    QCOMPARE(syncOnce(), 1);
    QCOMPARE(m_queue->outboxSize(), 0);
    QCOMPARE(m_service.item(QStringLiteral("a")).value(QStringLiteral("status")).toString(), QStringLiteral("keep"));
    QCOMPARE(m_files->getSummaryById(QStringLiteral("a")).value(QStringLiteral("status")).toString(),
             QStringLiteral("keep"));
}

// A first start of a large library builds its index on a worker thread; the sync at start
// waits for it rather than hold the window while its saves wait for the index.
void TestLibrarySyncer::waitsForTheIndexBuild()
{
    QVERIFY(QDir().mkpath(FileManager::summariesDirPath()));
    for (int i = 0; i < FileManager::kBackgroundBuildFiles + 100; ++i) {
        const QJsonObject summary{{QStringLiteral("id"), QStringLiteral("k%1").arg(i)},
                                  {QStringLiteral("title"), QStringLiteral("Kept %1").arg(i)},
                                  {QStringLiteral("markdown_summary"), QStringLiteral("# Kept")},
                                  {QStringLiteral("created_at"), QStringLiteral("2024-01-01T00:00:00Z")}};
        QFile file(summaryPath(summary.value(QStringLiteral("id")).toString()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QJsonDocument(summary).toJson()) > 0);
    }
    m_service.put(QStringLiteral("a"), QStringLiteral("Alpha"));
    assemble();
    // The list's first look at the library starts the build, before the sync at start runs.
    QVERIFY(!m_files->visitKeptSummaries(200, [](const IndexedSummary &) {}));
    QVERIFY(m_files->summaryIndexBuilding());
    QVERIFY(!m_syncer->start());

    int requestsWhileBuilding = -1;
    connect(m_files.get(), &FileManager::summaryIndexBuildingChanged, this, [this, &requestsWhileBuilding]() {
        if (!m_files->summaryIndexBuilding())
            requestsWhileBuilding = m_service.requests().size();
    });
    QSignalSpy finished(m_syncer.get(), &LibrarySyncer::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(requestsWhileBuilding, 0);
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(m_service.requests().size(), 1);
    QTRY_VERIFY(!m_writer->busy());
    QCOMPARE(m_files->getSummaryById(QStringLiteral("a")).value(QStringLiteral("title")).toString(),
             QStringLiteral("Alpha"));
}

QTEST_GUILESS_MAIN(TestLibrarySyncer)
#include "tst_librarysyncer.moc"
