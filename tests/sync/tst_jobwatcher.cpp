// The job watcher against a loopback fake of the service: it asks only about the jobs it
// waits for, only while one is pending, backing off from every 4 s to once a minute; a
// finished job brings only its own summary; a failed one stays listed with its reason until
// tried again or dismissed; the jobs outlive a restart. Translations and narrations are
// waited for the same way, and the user's coming back asks at once.
#include "fakeservice.h"
#include "filemanager.h"
#include "sync/jobwatcher.h"
#include "testhome.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kToken = QStringLiteral("token-1");
const QString kSource = QStringLiteral("https://news.example/story");
// Time runs a hundred times faster: 4 s are 40 ms.
const double kScale = 0.01;

QByteArray jobsReply(const QJsonArray &jobs)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("jobs"), jobs}}).toJson(QJsonDocument::Compact);
}

QJsonObject job(const QString &id, const QString &state, const QJsonObject &extra = QJsonObject())
{
    QJsonObject object = extra;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("state"), state);
    return object;
}

} // namespace

class TestJobWatcher : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void asksOnlyAboutPendingJobsAndBacksOff();
    void failedAddIsListedUntilTriedAgainOrDismissed_data();
    void failedAddIsListedUntilTriedAgainOrDismissed();
    void finishedJobBringsOnlyItsSummary();
    void pendingJobsOutliveARestart();
    void jobTheServiceDoesNotKnowIsDropped();
    void refusedAddIsReportedAtOnce_data();
    void refusedAddIsReportedAtOnce();
    void translationOrNarrationWaitsForItsJob_data();
    void translationOrNarrationWaitsForItsJob();
    void failedTranslationOrNarrationIsListed_data();
    void failedTranslationOrNarrationIsListed();
    void refusedTranslationOrNarrationIsReportedAtOnce_data();
    void refusedTranslationOrNarrationIsReportedAtOnce();
    void checkNowAsksAtOnce();
    void forgetAllLetsGoOfEveryJob();
    void answersForAForgottenAccountAreDropped();

private:
    JobWatcher *makeWatcher();
    QStringList requestLines() const;

    QScopedPointer<TestHome> m_home;
    QScopedPointer<FakeService> m_service;
    QScopedPointer<FileManager> m_files;
    QString m_baseUrl;
    // What GET /jobs answers for each id; an id not here is not listed.
    QHash<QString, QJsonObject> m_jobStates;
    QHash<QString, QJsonObject> m_summaries;
    FakeResponse m_summarizeResponse;
    // What POST /summaries/<id>/translate and /tts answer.
    FakeResponse m_requestResponse;
};

void TestJobWatcher::init()
{
    m_home.reset(new TestHome);
    m_files.reset(new FileManager);
    m_service.reset(new FakeService);
    QVERIFY(m_service->listen(QHostAddress::LocalHost, 0));
    m_baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(m_service->serverPort());
    m_jobStates.clear();
    m_summaries.clear();
    m_summarizeResponse = FakeResponse::json(202, "{\"status\":\"queued\",\"job_id\":\"7\"}");
    m_requestResponse = FakeResponse::json(202, "{\"status\":\"queued\",\"job_id\":\"9\"}");
    m_service->setHandler([this](const FakeRequest &request) {
        if (request.method == "POST" && request.path == QLatin1String("/summarize"))
            return m_summarizeResponse;
        if (request.method == "POST" && request.path.startsWith(QLatin1String("/summaries/")))
            return m_requestResponse;
        if (request.method == "GET" && request.path == QLatin1String("/jobs")) {
            QJsonArray jobs;
            for (const QString &id : request.queryItem(QStringLiteral("ids")).split(QLatin1Char(','))) {
                if (m_jobStates.contains(id))
                    jobs.append(m_jobStates.value(id));
            }
            return FakeResponse::json(200, jobsReply(jobs));
        }
        if (request.method == "GET" && request.path.startsWith(QLatin1String("/summaries/"))) {
            const QString id = request.path.mid(11);
            if (m_summaries.contains(id))
                return FakeResponse::json(200, QJsonDocument(m_summaries.value(id)).toJson());
        }
        return FakeResponse::json(404, "{\"error\":\"Not Found\"}");
    });
}

void TestJobWatcher::cleanup()
{
    m_service.reset();
    m_files.reset();
    m_home.reset();
}

JobWatcher *TestJobWatcher::makeWatcher()
{
    auto *watcher = new JobWatcher(this);
    watcher->setBaseUrl(m_baseUrl);
    watcher->setTimeScale(kScale);
    watcher->setFileManager(m_files.data());
    return watcher;
}

QStringList TestJobWatcher::requestLines() const
{
    QStringList lines;
    for (const FakeRequest &request : m_service->requests())
        lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + QString::fromLatin1(request.target));
    return lines;
}

void TestJobWatcher::asksOnlyAboutPendingJobsAndBacksOff()
{
    QScopedPointer<JobWatcher> watcher(makeWatcher());
    watcher->setToken(kToken);
    // Nothing pending: nothing asked.
    QTest::qWait(200);
    QCOMPARE(m_service->requestCount(), 0);

    // Every wait between polls, as planned after each poll, until it reaches the longest.
    QList<int> waits;
    connect(watcher.data(), &JobWatcher::pollScheduled, this, [&waits](int ms) { waits.append(ms); });
    m_jobStates.insert(QStringLiteral("7"), job(QStringLiteral("7"), QStringLiteral("running")));
    QVERIFY(watcher->summarize(kSource));
    QVERIFY(!watcher->summarize(kSource + QStringLiteral("#again")));
    QTRY_VERIFY(watcher->pending());
    QTRY_COMPARE(watcher->jobs().value(0).toMap().value(QStringLiteral("state")).toString(), QStringLiteral("running"));
    const int first = int(JobWatcher::kFirstIntervalMs * kScale);
    const int longest = int(JobWatcher::kLongestIntervalMs * kScale);
    QTRY_VERIFY_WITH_TIMEOUT(!waits.isEmpty() && waits.last() == longest, 30000);

    // The first wait at least kSteadyPolls times, then each half as long again as the one
    // before, up to the longest.
    int steady = 0;
    while (steady < waits.size() && waits.at(steady) == first)
        ++steady;
    QVERIFY2(steady >= JobWatcher::kSteadyPolls, qPrintable(QString::number(steady)));
    int interval = JobWatcher::kFirstIntervalMs;
    for (int i = steady; i < waits.size(); ++i) {
        interval = std::min(JobWatcher::kLongestIntervalMs, interval * 3 / 2);
        QCOMPARE(waits.at(i), int(interval * kScale));
    }
    // The service tries the page again: the watcher looks often again.
    m_jobStates.insert(QStringLiteral("7"), job(QStringLiteral("7"), QStringLiteral("running"),
                                                {{QStringLiteral("attempts"), 2}}));
    QTRY_COMPARE_WITH_TIMEOUT(watcher->nextPollMs(), first, 5000);

    // Only the one job was ever asked about; the library never.
    const QStringList lines = requestLines();
    QCOMPARE(lines.first(), QStringLiteral("POST /summarize"));
    for (const QString &line : lines.mid(1))
        QCOMPARE(line, QStringLiteral("GET /jobs?ids=7"));
    QCOMPARE(m_service->lastRequest().header("authorization"), QByteArray("Bearer token-1"));
}

void TestJobWatcher::failedAddIsListedUntilTriedAgainOrDismissed_data()
{
    QTest::addColumn<bool>("tryAgain");
    QTest::newRow("dismissed") << false;
    QTest::newRow("tried again") << true;
}

void TestJobWatcher::failedAddIsListedUntilTriedAgainOrDismissed()
{
    QFETCH(bool, tryAgain);
    QScopedPointer<JobWatcher> watcher(makeWatcher());
    watcher->setToken(kToken);
    m_jobStates.insert(QStringLiteral("7"),
                       job(QStringLiteral("7"), QStringLiteral("failed"),
                           {{QStringLiteral("reason"), QStringLiteral("not_found")},
                            {QStringLiteral("message"), QStringLiteral("cannot fetch it: HTTP status 404")}}));
    QSignalSpy failed(watcher.data(), &JobWatcher::jobFailed);
    QVERIFY(watcher->summarize(kSource));
    QVERIFY(failed.wait());
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("not_found"));
    QCOMPARE(watcher->jobs().size(), 1);
    const QVariantMap shown = watcher->jobs().first().toMap();
    QCOMPARE(shown.value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    QCOMPARE(shown.value(QStringLiteral("reason")).toString(), QStringLiteral("not_found"));
    QCOMPARE(shown.value(QStringLiteral("source")).toString(), kSource);
    QVERIFY(!watcher->pending());
    QVERIFY(watcher->isListed(kSource));
    // Nothing more is asked once nothing is pending.
    const int asked = m_service->requestCount();
    QCOMPARE(watcher->nextPollMs(), 0);
    QTest::qWait(300);
    QCOMPARE(m_service->requestCount(), asked);

    const QString key = shown.value(QStringLiteral("key")).toString();
    if (tryAgain) {
        m_jobStates.insert(QStringLiteral("7"), job(QStringLiteral("7"), QStringLiteral("running")));
        watcher->retry(key);
        QTRY_COMPARE(m_service->requestCount(), asked + 2);
        QCOMPARE(requestLines().at(asked), QStringLiteral("POST /summarize"));
        QCOMPARE(QJsonDocument::fromJson(m_service->requests().at(asked).body).object().value(QStringLiteral("url")).toString(),
                 kSource);
        QVERIFY(watcher->pending());
    } else {
        watcher->dismiss(key);
        QCOMPARE(watcher->jobs().size(), 0);
        QVERIFY(!watcher->isListed(kSource));
        QTest::qWait(100);
        QCOMPARE(m_service->requestCount(), asked);
    }
}

void TestJobWatcher::finishedJobBringsOnlyItsSummary()
{
    QScopedPointer<JobWatcher> watcher(makeWatcher());
    watcher->setToken(kToken);
    m_jobStates.insert(QStringLiteral("7"), job(QStringLiteral("7"), QStringLiteral("done"),
                                                {{QStringLiteral("summary_id"), QStringLiteral("s-1")},
                                                 {QStringLiteral("narration_job_id"), QStringLiteral("8")}}));
    m_jobStates.insert(QStringLiteral("8"), job(QStringLiteral("8"), QStringLiteral("running")));
    m_summaries.insert(QStringLiteral("s-1"), QJsonObject{{QStringLiteral("id"), QStringLiteral("s-1")},
                                                          {QStringLiteral("title"), QStringLiteral("The story")},
                                                          {QStringLiteral("source"), kSource},
                                                          {QStringLiteral("markdown_summary"), QStringLiteral("# The story")}});
    QSignalSpy ready(watcher.data(), &JobWatcher::summaryReady);
    QVERIFY(watcher->summarize(kSource, QString(), true));
    QVERIFY(ready.wait());
    QCOMPARE(ready.first(), QVariantList({kSource, QStringLiteral("s-1"), QStringLiteral("The story")}));
    QCOMPARE(m_files->getSummaryById(QStringLiteral("s-1")).value(QStringLiteral("title")).toString(), QStringLiteral("The story"));
    QCOMPARE(QJsonDocument::fromJson(m_service->requests().first().body).object().value(QStringLiteral("narration")).toBool(), true);

    // The narration asked for with the page is followed next; when it is done the summary,
    // now with its narration, comes again.
    QTRY_VERIFY(requestLines().contains(QStringLiteral("GET /jobs?ids=8")));
    QVERIFY(watcher->pending());
    m_summaries[QStringLiteral("s-1")].insert(QStringLiteral("audio_languages"), QJsonArray{QStringLiteral("en")});
    m_jobStates.insert(QStringLiteral("8"), job(QStringLiteral("8"), QStringLiteral("done"),
                                                {{QStringLiteral("summary_id"), QStringLiteral("s-1")}}));
    QTRY_VERIFY(!watcher->pending());
    QTRY_COMPARE(m_files->getSummaryById(QStringLiteral("s-1")).value(QStringLiteral("audio_languages")).toList().size(), 1);
    QCOMPARE(watcher->jobs().size(), 0);
    QCOMPARE(ready.size(), 1);

    const QStringList lines = requestLines();
    QCOMPARE(lines.count(QStringLiteral("GET /summaries/s-1")), 2);
    for (const QString &line : lines) {
        QVERIFY2(line == QLatin1String("POST /summarize") || line.startsWith(QLatin1String("GET /jobs?ids="))
                     || line == QLatin1String("GET /summaries/s-1"),
                 qPrintable(line));
    }
    const int asked = m_service->requestCount();
    QTest::qWait(200);
    QCOMPARE(m_service->requestCount(), asked);
}

void TestJobWatcher::pendingJobsOutliveARestart()
{
    m_jobStates.insert(QStringLiteral("7"), job(QStringLiteral("7"), QStringLiteral("queued")));
    {
        QScopedPointer<JobWatcher> watcher(makeWatcher());
        watcher->setToken(kToken);
        QVERIFY(watcher->summarize(kSource));
        QTRY_COMPARE(watcher->jobs().value(0).toMap().value(QStringLiteral("state")).toString(), QStringLiteral("queued"));
    }
    m_service->clearRequests();
    QScopedPointer<JobWatcher> watcher(makeWatcher());
    QCOMPARE(watcher->jobs().size(), 1);
    QVERIFY(watcher->pending());
    QTest::qWait(100);
    QCOMPARE(m_service->requestCount(), 0);
    // With the session, the job is asked about at once, and nothing is sent again.
    m_jobStates.insert(QStringLiteral("7"), job(QStringLiteral("7"), QStringLiteral("failed"),
                                                {{QStringLiteral("reason"), QStringLiteral("timed_out")},
                                                 {QStringLiteral("message"), QStringLiteral("too slow")}}));
    QSignalSpy failed(watcher.data(), &JobWatcher::jobFailed);
    watcher->setToken(kToken);
    QVERIFY(failed.wait(2000));
    QCOMPARE(requestLines(), QStringList{QStringLiteral("GET /jobs?ids=7")});

    // The failure is kept too, until dismissed.
    watcher.reset(makeWatcher());
    QCOMPARE(watcher->jobs().value(0).toMap().value(QStringLiteral("reason")).toString(), QStringLiteral("timed_out"));
    watcher->dismiss(watcher->jobs().value(0).toMap().value(QStringLiteral("key")).toString());
    watcher.reset(makeWatcher());
    QCOMPARE(watcher->jobs().size(), 0);
}

// A job of another account (after a change of account) or gone with its summary is not
// asked about for ever.
void TestJobWatcher::jobTheServiceDoesNotKnowIsDropped()
{
    QScopedPointer<JobWatcher> watcher(makeWatcher());
    watcher->setToken(kToken);
    QVERIFY(watcher->summarize(kSource));
    QTRY_VERIFY(requestLines().contains(QStringLiteral("GET /jobs?ids=7")));
    QTRY_COMPARE(watcher->jobs().size(), 0);
    QVERIFY(!watcher->pending());
    QCOMPARE(watcher->nextPollMs(), 0);
    const int asked = m_service->requestCount();
    QTest::qWait(200);
    QCOMPARE(m_service->requestCount(), asked);
}

void TestJobWatcher::refusedAddIsReportedAtOnce_data()
{
    QTest::addColumn<bool>("serviceDown");
    QTest::addColumn<QString>("messageStart");
    QTest::newRow("refused") << false << "HTTP 400: Only http and https addresses can be summarized";
    QTest::newRow("service down") << true << "Network error: ";
}

void TestJobWatcher::refusedAddIsReportedAtOnce()
{
    QFETCH(bool, serviceDown);
    QFETCH(QString, messageStart);
    m_summarizeResponse = FakeResponse::json(400, "{\"error\":\"Only http and https addresses can be summarized\"}");
    if (serviceDown)
        m_service->close();
    QScopedPointer<JobWatcher> watcher(makeWatcher());
    watcher->setToken(kToken);
    QSignalSpy error(watcher.data(), &JobWatcher::summarizeError);
    QVERIFY(watcher->summarize(kSource));
    QVERIFY(error.wait());
    QCOMPARE(error.first().at(0).toString(), kSource);
    QVERIFY2(error.first().at(1).toString().startsWith(messageStart), qPrintable(error.first().at(1).toString()));
    QCOMPARE(watcher->jobs().size(), 0);
    // Asked again, it is sent again.
    QVERIFY(watcher->summarize(kSource));
    QVERIFY(error.wait());
    QCOMPARE(error.size(), 2);
}

void TestJobWatcher::translationOrNarrationWaitsForItsJob_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("deletedMeanwhile");
    QTest::newRow("translation") << "translate" << "/summaries/s-1/translate" << false;
    QTest::newRow("narration") << "narrate" << "/summaries/s-1/tts" << false;
    QTest::newRow("translation of a summary deleted meanwhile") << "translate" << "/summaries/s-1/translate" << true;
    QTest::newRow("narration of a summary deleted meanwhile") << "narrate" << "/summaries/s-1/tts" << true;
}

void TestJobWatcher::translationOrNarrationWaitsForItsJob()
{
    QFETCH(QString, kind);
    QFETCH(QString, path);
    QFETCH(bool, deletedMeanwhile);
    const bool translation = kind == QLatin1String("translate");
    // On the phone the summary is read; the service has not heard of that yet.
    QVERIFY(m_files->saveSummary(QVariantMap{{QStringLiteral("id"), QStringLiteral("s-1")},
                                             {QStringLiteral("title"), QStringLiteral("The story")},
                                             {QStringLiteral("status"), QStringLiteral("read")}}));
    QJsonObject served{{QStringLiteral("id"), QStringLiteral("s-1")},
                       {QStringLiteral("title"), QStringLiteral("The story")},
                       {QStringLiteral("status"), QStringLiteral("unread")}};
    if (translation)
        served.insert(QStringLiteral("translations"),
                      QJsonObject{{QStringLiteral("es"), QJsonObject{{QStringLiteral("title"), QStringLiteral("La historia")}}}});
    else
        served.insert(QStringLiteral("audio_languages"), QJsonArray{QStringLiteral("es")});
    m_summaries.insert(QStringLiteral("s-1"), served);
    m_jobStates.insert(QStringLiteral("9"), job(QStringLiteral("9"), QStringLiteral("running")));

    QScopedPointer<JobWatcher> watcher(makeWatcher());
    watcher->setToken(kToken);
    QSignalSpy translated(watcher.data(), &JobWatcher::translationReady);
    QSignalSpy narrated(watcher.data(), &JobWatcher::narrationReady);
    QSignalSpy &ready = translation ? translated : narrated;
    QVERIFY(translation ? watcher->translate(QStringLiteral("s-1"), QStringLiteral("es"))
                        : watcher->narrate(QStringLiteral("s-1"), QStringLiteral("es")));
    QVERIFY(!(translation ? watcher->translate(QStringLiteral("s-1"), QStringLiteral("es"))
                          : watcher->narrate(QStringLiteral("s-1"), QStringLiteral("es"))));
    QCOMPARE(watcher->jobFor(kind, QStringLiteral("s-1"), QStringLiteral("es")).value(QStringLiteral("state")).toString(),
             QStringLiteral("sending"));
    QTRY_VERIFY(requestLines().contains(QStringLiteral("GET /jobs?ids=9")));
    QVERIFY(watcher->pending());
    QCOMPARE(ready.size(), 0);

    if (deletedMeanwhile) {
        // The user deleted it while the service worked: the finished job does not bring it back.
        QVERIFY(m_files->deleteSummary(QStringLiteral("s-1")));
        QTest::ignoreMessage(QtDebugMsg, "[JobWatcher] Deleted while its job ran, not saved again: \"s-1\"");
    }
    m_jobStates.insert(QStringLiteral("9"), job(QStringLiteral("9"), QStringLiteral("done"),
                                                {{QStringLiteral("summary_id"), QStringLiteral("s-1")}}));
    if (deletedMeanwhile) {
        QTRY_VERIFY(watcher->jobFor(kind, QStringLiteral("s-1"), QStringLiteral("es")).isEmpty());
        QVERIFY(!watcher->pending());
        QVERIFY(m_files->getSummaryById(QStringLiteral("s-1")).isEmpty());
        QCOMPARE(translated.size() + narrated.size(), 0);
        return;
    }
    QVERIFY(ready.wait());
    QCOMPARE(ready.first(), QVariantList({QStringLiteral("s-1"), QStringLiteral("es")}));
    QCOMPARE(translated.size() + narrated.size(), 1);
    QVERIFY(!watcher->pending());
    QVERIFY(watcher->jobFor(kind, QStringLiteral("s-1"), QStringLiteral("es")).isEmpty());
    const QVariantMap saved = m_files->getSummaryById(QStringLiteral("s-1"));
    if (translation)
        QVERIFY(saved.value(QStringLiteral("translations")).toMap().contains(QStringLiteral("es")));
    else
        QCOMPARE(saved.value(QStringLiteral("audio_languages")).toList(), QVariantList{QStringLiteral("es")});
    QCOMPARE(saved.value(QStringLiteral("status")).toString(), QStringLiteral("read"));

    // The request, its job and the one summary: never the library.
    const QStringList lines = requestLines();
    QCOMPARE(lines.first(), QStringLiteral("POST ") + path);
    QCOMPARE(QJsonDocument::fromJson(m_service->requests().first().body).object(),
             QJsonObject({{QStringLiteral("language"), QStringLiteral("es")}}));
    QCOMPARE(lines.count(QStringLiteral("GET /summaries/s-1")), 1);
    for (const QString &line : lines.mid(1))
        QVERIFY2(line == QLatin1String("GET /jobs?ids=9") || line == QLatin1String("GET /summaries/s-1"), qPrintable(line));
}

void TestJobWatcher::failedTranslationOrNarrationIsListed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("tryAgain");
    QTest::newRow("translation, tried again") << "translate" << "language_not_installed" << true;
    QTest::newRow("narration, dismissed") << "narrate" << "too_long" << false;
}

void TestJobWatcher::failedTranslationOrNarrationIsListed()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QFETCH(bool, tryAgain);
    m_jobStates.insert(QStringLiteral("9"), job(QStringLiteral("9"), QStringLiteral("failed"),
                                                {{QStringLiteral("reason"), reason},
                                                 {QStringLiteral("message"), QStringLiteral("it cannot be done")}}));
    QScopedPointer<JobWatcher> watcher(makeWatcher());
    watcher->setToken(kToken);
    QSignalSpy failed(watcher.data(), &JobWatcher::jobFailed);
    QVERIFY(kind == QLatin1String("translate") ? watcher->translate(QStringLiteral("s-1"), QStringLiteral("de"))
                                               : watcher->narrate(QStringLiteral("s-1"), QStringLiteral("de")));
    QVERIFY(failed.wait());
    QCOMPARE(failed.first().at(1).toString(), reason);
    const QVariantMap shown = watcher->jobFor(kind, QStringLiteral("s-1"), QStringLiteral("de"));
    QCOMPARE(shown.value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    QCOMPARE(shown.value(QStringLiteral("reason")).toString(), reason);
    QCOMPARE(shown.value(QStringLiteral("kind")).toString(), kind);
    QVERIFY(!watcher->pending());
    QCOMPARE(watcher->nextPollMs(), 0);
    // Kept across a restart, like a failed add.
    watcher.reset(makeWatcher());
    watcher->setToken(kToken);
    QCOMPARE(watcher->jobFor(kind, QStringLiteral("s-1"), QStringLiteral("de")).value(QStringLiteral("reason")).toString(),
             reason);

    const int asked = m_service->requestCount();
    const QString key = shown.value(QStringLiteral("key")).toString();
    if (tryAgain) {
        m_jobStates.insert(QStringLiteral("9"), job(QStringLiteral("9"), QStringLiteral("running")));
        watcher->retry(key);
        QTRY_COMPARE(m_service->requestCount(), asked + 2);
        QCOMPARE(requestLines().mid(asked), QStringList({QStringLiteral("POST /summaries/s-1/") + (kind == QLatin1String("translate") ? QStringLiteral("translate") : QStringLiteral("tts")),
                                                         QStringLiteral("GET /jobs?ids=9")}));
        QVERIFY(watcher->pending());
    } else {
        watcher->dismiss(key);
        QVERIFY(watcher->jobs().isEmpty());
        QTest::qWait(100);
        QCOMPARE(m_service->requestCount(), asked);
    }
}

void TestJobWatcher::refusedTranslationOrNarrationIsReportedAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("serviceDown");
    QTest::addColumn<QString>("messageStart");
    QTest::newRow("translation refused") << "translate" << false << "HTTP 422: No voice";
    QTest::newRow("narration, service down") << "narrate" << true << "Network error: ";
}

void TestJobWatcher::refusedTranslationOrNarrationIsReportedAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(bool, serviceDown);
    QFETCH(QString, messageStart);
    m_requestResponse = FakeResponse::json(422, "{\"error\":\"No voice for de is installed on this service\"}");
    if (serviceDown)
        m_service->close();
    QScopedPointer<JobWatcher> watcher(makeWatcher());
    watcher->setToken(kToken);
    QSignalSpy error(watcher.data(), &JobWatcher::requestError);
    QVERIFY(kind == QLatin1String("translate") ? watcher->translate(QStringLiteral("s-1"), QStringLiteral("de"))
                                               : watcher->narrate(QStringLiteral("s-1"), QStringLiteral("de")));
    QVERIFY(error.wait());
    QCOMPARE(error.first().mid(0, 3), QVariantList({kind, QStringLiteral("s-1"), QStringLiteral("de")}));
    QVERIFY2(error.first().at(3).toString().startsWith(messageStart), qPrintable(error.first().at(3).toString()));
    QVERIFY(watcher->jobs().isEmpty());
}

// After the first minute the watcher asks only now and then; the user's coming back asks at
// once and starts the back-off again.
void TestJobWatcher::checkNowAsksAtOnce()
{
    m_jobStates.insert(QStringLiteral("7"), job(QStringLiteral("7"), QStringLiteral("running")));
    QScopedPointer<JobWatcher> watcher(makeWatcher());
    // Slower than the real clock: the next poll is at least 40 s away.
    watcher->setTimeScale(10);
    watcher->setToken(kToken);
    QVERIFY(watcher->summarize(kSource));
    QTRY_VERIFY(watcher->nextPollMs() > 0);
    QCOMPARE(requestLines(), QStringList{QStringLiteral("POST /summarize")});
    // Nothing pending changed, and the user comes back: asked at once.
    watcher->checkNow();
    QTRY_COMPARE_WITH_TIMEOUT(requestLines(), QStringList({QStringLiteral("POST /summarize"), QStringLiteral("GET /jobs?ids=7")}), 5000);
    QTRY_COMPARE(watcher->nextPollMs(), JobWatcher::kFirstIntervalMs * 10);
    // With nothing pending, it asks nothing.
    m_jobStates.insert(QStringLiteral("7"), job(QStringLiteral("7"), QStringLiteral("failed"),
                                                {{QStringLiteral("reason"), QStringLiteral("timed_out")}}));
    watcher->checkNow();
    QTRY_VERIFY(!watcher->pending());
    const int asked = m_service->requestCount();
    watcher->checkNow();
    QTest::qWait(200);
    QCOMPARE(m_service->requestCount(), asked);
}

// Another account logged in, or the user logged out: nothing of the last account is asked
// about or shown any more, nor after a restart.
void TestJobWatcher::forgetAllLetsGoOfEveryJob()
{
    m_jobStates.insert(QStringLiteral("7"), job(QStringLiteral("7"), QStringLiteral("running")));
    m_jobStates.insert(QStringLiteral("9"), job(QStringLiteral("9"), QStringLiteral("failed"),
                                                {{QStringLiteral("reason"), QStringLiteral("timed_out")}}));
    QScopedPointer<JobWatcher> watcher(makeWatcher());
    watcher->setToken(kToken);
    QVERIFY(watcher->summarize(kSource));
    QVERIFY(watcher->translate(QStringLiteral("s-1"), QStringLiteral("de")));
    QTRY_COMPARE(watcher->jobFor(QStringLiteral("translate"), QStringLiteral("s-1"), QStringLiteral("de"))
                     .value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    QTRY_VERIFY(watcher->nextPollMs() > 0);
    QTest::ignoreMessage(QtInfoMsg, "[JobWatcher] The account changed: 2 job(s) forgotten");
    watcher->forgetAll();
    QVERIFY(watcher->jobs().isEmpty());
    QVERIFY(!watcher->pending());
    QCOMPARE(watcher->nextPollMs(), 0);
    QTest::qWait(150);
    const int asked = m_service->requestCount();
    watcher->setToken(QStringLiteral("token-2"));
    QTest::qWait(150);
    QCOMPARE(m_service->requestCount(), asked);
    watcher.reset(makeWatcher());
    QVERIFY(watcher->jobs().isEmpty());
}

// A page asked for just before the account changed, and again by the next account: the late
// answer to the first request does not give the second one its job.
void TestJobWatcher::answersForAForgottenAccountAreDropped()
{
    m_jobStates.insert(QStringLiteral("7"), job(QStringLiteral("7"), QStringLiteral("running")));
    m_jobStates.insert(QStringLiteral("8"), job(QStringLiteral("8"), QStringLiteral("running")));
    m_summarizeResponse = FakeResponse::json(202, "{\"status\":\"queued\",\"job_id\":\"7\"}");
    m_summarizeResponse.delayMs = 500;
    QScopedPointer<JobWatcher> watcher(makeWatcher());
    watcher->setToken(kToken);
    QVERIFY(watcher->summarize(kSource));
    QTRY_COMPARE(m_service->requestCount(), 1);
    m_summarizeResponse = FakeResponse::json(202, "{\"status\":\"queued\",\"job_id\":\"8\"}");
    QTest::ignoreMessage(QtInfoMsg, "[JobWatcher] The account changed: 1 job(s) forgotten");
    watcher->forgetAll();
    watcher->setToken(QStringLiteral("token-2"));
    QVERIFY(watcher->summarize(kSource));
    QTRY_VERIFY(requestLines().contains(QStringLiteral("GET /jobs?ids=8")));
    // Past the time the first answer comes: the job asked about is still the second one's.
    QTest::qWait(800);
    const QStringList lines = requestLines();
    QCOMPARE(lines.mid(0, 2), QStringList({QStringLiteral("POST /summarize"), QStringLiteral("POST /summarize")}));
    for (const QString &line : lines.mid(2))
        QCOMPARE(line, QStringLiteral("GET /jobs?ids=8"));
    QCOMPARE(m_service->lastRequest().header("authorization"), QByteArray("Bearer token-2"));
}

QTEST_GUILESS_MAIN(TestJobWatcher)
#include "tst_jobwatcher.moc"
