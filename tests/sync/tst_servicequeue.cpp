// The service queue against a loopback fake of the service: every kind of call, ending in
// each of its outcomes, lets the next one start; a refused session ends for the client and
// the narration fetcher alike; a deletion reaches the service, through the outbox when the
// service cannot be reached, also after a restart; read, keep and unread wait in the outbox
// alike; the outbox belongs to the account it was made in.
#include "fakelibrary.h"
#include "testhome.h"

#include "filemanager.h"
#include "summarizerclient.h"
#include "summaryaudiocachefetcher.h"
#include "sync/servicequeue.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

using Call = std::function<void(ServiceQueue *)>;
// QtTest keeps the values of a data row by meta type, so the alias is declared as one here, at
// global scope and ahead of the first addColumn<Call>(). That lets a row carry the call itself and
// not a name to look up.
Q_DECLARE_METATYPE(Call)

class TestServiceQueue : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs before each data row as well as before each plain test, so no row sees the files,
    // library items or session of the row before it.
    void init();
    // Also called in the middle of a test to stand for the app stopping. QtTest calls it again
    // after the test, which does no harm: resetting an empty unique_ptr does nothing.
    void cleanup();

    void everyKindLetsTheNextStart_data();
    void everyKindLetsTheNextStart();
    void refusedSessionEndsForBoth_data();
    void refusedSessionEndsForBoth();
    void newerDecisionIsSentOnce();
    void deletionReachesService_data();
    void deletionReachesService();
    void decisionWaitsInOutbox_data();
    void decisionWaitsInOutbox();
    void outboxBelongsToItsAccount_data();
    void outboxBelongsToItsAccount();

private:
    // Builds the objects from whatever is on disk at that moment, so configuration has to be
    // written before it. After cleanup() it plays the next start of the app.
    void assemble();

    // The home and the fake service outlive cleanup(). That is what makes cleanup() followed by
    // assemble() a restart: new objects, but the same files and the same service.
    TestHome m_home;
    FakeLibrary m_service;
    std::unique_ptr<FileManager> m_files;
    std::unique_ptr<SummarizerClient> m_client;
    std::unique_ptr<SummaryAudioCacheFetcher> m_fetcher;
    std::unique_ptr<ServiceQueue> m_queue;
};

void TestServiceQueue::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Listens once for the whole run, at the address set when the test is built. Tests switch the
    // service off and on with setDown() and do not listen again.
    QVERIFY(m_service.listenOn(QStringLiteral(SORVANE_TEST_SYNC_URL)));
}

void TestServiceQueue::init()
{
    m_home.reset();
    m_service.clearLibrary();
    QVERIFY(QDir(m_home.dataDir()).exists());
    // The stored token is the session: objects made later by assemble() are logged in without a
    // login call, as refusedSessionEndsForBoth() checks first. Written after the reset, which
    // clears the home for this row.
    QVERIFY(FileManager::writeConfigObject(QJsonObject{{QStringLiteral("token"), QStringLiteral("token-1")}}));
}

void TestServiceQueue::cleanup()
{
    // The queue goes first because it was handed plain pointers to the other three. Destroyed
    // after them, it would be left holding pointers to objects that no longer exist.
    m_queue.reset();
    m_fetcher.reset();
    m_client.reset();
    m_files.reset();
}

void TestServiceQueue::assemble()
{
    m_files = std::make_unique<FileManager>();
    m_client = std::make_unique<SummarizerClient>();
    m_fetcher = std::make_unique<SummaryAudioCacheFetcher>();
    m_queue = std::make_unique<ServiceQueue>();
    // The queue gets plain pointers; ownership stays with the members of this class.
    m_queue->setClient(m_client.get());
    m_queue->setFetcher(m_fetcher.get());
    m_queue->setFileManager(m_files.get());
}

void TestServiceQueue::everyKindLetsTheNextStart_data()
{
    QTest::addColumn<Call>("call");
    // Status and body form the service's answer to the call; kind and ok are what callFinished
    // must then report for it.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<RequestKind>("kind");
    QTest::addColumn<bool>("ok");

    const QByteArray summary = R"({"id":"s1","title":"T","markdown_summary":"M","source":"https://example.org/1"})";
    // Goes with a 202 answer: the service took the job but has no result yet. The rows below count
    // that as success.
    const QByteArray queued = R"({"status":"queued","job_id":"7"})";
    const QByteArray failure = R"({"error":"No"})";
    const Call registering = [](ServiceQueue *q) { q->registerUser(QStringLiteral("ann"), QStringLiteral("password1")); };
    const Call login = [](ServiceQueue *q) { q->login(QStringLiteral("ann"), QStringLiteral("password1")); };
    const Call summarize = [](ServiceQueue *q) { q->summarize(QStringLiteral("https://example.org/1")); };
    const Call page = [](ServiceQueue *q) { q->getSummaries(50, QString()); };
    const Call status = [](ServiceQueue *q) { q->sendStatus(QStringLiteral("s1"), 1, QStringLiteral("read")); };
    // The same method as the read call above, but the queue reports it as a kind of its own,
    // RequestKind::Unread, so both need rows.
    const Call unread = [](ServiceQueue *q) { q->sendStatus(QStringLiteral("s1"), 1, QStringLiteral("unread")); };
    const Call hello = [](ServiceQueue *q) { q->hello(); };
    const Call preferences = [](ServiceQueue *q) { q->updatePreferences(true, QStringLiteral("es")); };
    const Call translate = [](ServiceQueue *q) { q->translateSummary(QStringLiteral("s1"), QStringLiteral("es")); };
    const Call narrate = [](ServiceQueue *q) { q->requestSummaryNarration(QStringLiteral("s1"), QStringLiteral("en")); };

    QTest::newRow("register, made") << registering << 201 << QByteArray("{}") << RequestKind::Register << true;
    QTest::newRow("register, refused") << registering << 409 << failure << RequestKind::Register << false;
    QTest::newRow("login, in") << login << 200 << QByteArray(R"({"token":"token-1"})") << RequestKind::Login << true;
    // No row here answers 401. That status ends the session, which is a different path with its
    // own test, refusedSessionEndsForBoth().
    QTest::newRow("login, refused") << login << 403 << failure << RequestKind::Login << false;
    QTest::newRow("summarize, done") << summarize << 200 << summary << RequestKind::Summarize << true;
    QTest::newRow("summarize, queued") << summarize << 202 << queued << RequestKind::Summarize << true;
    QTest::newRow("summarize, failed") << summarize << 422 << failure << RequestKind::Summarize << false;
    // A null next_cursor marks the last page; an empty list of items is still a successful answer.
    QTest::newRow("page, last") << page << 200 << QByteArray(R"({"items":[],"next_cursor":null})")
                                << RequestKind::GetSummaries << true;
    QTest::newRow("page, failed") << page << 500 << failure << RequestKind::GetSummaries << false;
    QTest::newRow("status, sent") << status << 200 << QByteArray("{}") << RequestKind::PostStatus << true;
    QTest::newRow("status, failed") << status << 500 << failure << RequestKind::PostStatus << false;
    QTest::newRow("unread, sent") << unread << 200 << QByteArray("{}") << RequestKind::Unread << true;
    QTest::newRow("unread, failed") << unread << 500 << failure << RequestKind::Unread << false;
    QTest::newRow("hello, known") << hello << 200 << QByteArray(R"({"user_handle":"ann"})") << RequestKind::Hello << true;
    QTest::newRow("hello, failed") << hello << 500 << failure << RequestKind::Hello << false;
    QTest::newRow("preferences, saved") << preferences << 200 << QByteArray("{}") << RequestKind::UpdatePreferences << true;
    QTest::newRow("preferences, failed") << preferences << 500 << failure << RequestKind::UpdatePreferences << false;
    QTest::newRow("translate, done") << translate << 200 << summary << RequestKind::Translate << true;
    QTest::newRow("translate, queued") << translate << 202 << queued << RequestKind::Translate << true;
    QTest::newRow("translate, failed") << translate << 422 << failure << RequestKind::Translate << false;
    QTest::newRow("narrate, queued") << narrate << 202 << queued << RequestKind::Narrate << true;
    QTest::newRow("narrate, failed") << narrate << 422 << failure << RequestKind::Narrate << false;
}

// Makes the call of the row and a hello right behind it, then checks that both finish, in order. A
// kind whose outcome did not release the queue would leave the hello waiting until the timeout.
void TestServiceQueue::everyKindLetsTheNextStart()
{
    QFETCH(Call, call);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(RequestKind, kind);
    QFETCH(bool, ok);

    assemble();
    // The first answer comes late: the next call must wait for it, not abort it.
    FakeResponse first = FakeResponse::json(status, body);
    first.delayMs = 300;
    // Only the first answer is prepared. The hello that follows gets the fake's own answer, so its
    // outcome does not depend on the row.
    m_service.enqueue(first);
    QSignalSpy finished(m_queue.get(), &ServiceQueue::callFinished);
    call(m_queue.get());
    m_queue->hello();
    // Checked before the event loop runs again, so neither answer can have been handled yet.
    QVERIFY(m_queue->busy());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
    // callFinished carries the kind first and the success second. Entry 0 is the row's call and
    // entry 1 the hello, which proves the order as well as the outcome.
    QCOMPARE(finished.at(0).at(0).value<RequestKind>(), kind);
    QCOMPARE(finished.at(0).at(1).toBool(), ok);
    QCOMPARE(finished.at(1).at(0).value<RequestKind>(), RequestKind::Hello);
    // One request for each call: an aborted and repeated first call would show up here as a third.
    QCOMPARE(m_service.requestCount(), 2);
    QCOMPARE(m_service.requests().at(1).path, QStringLiteral("/me"));
    QTRY_VERIFY(!m_queue->busy());
}

void TestServiceQueue::refusedSessionEndsForBoth_data()
{
    QTest::addColumn<bool>("byLogout");
    QTest::newRow("refused") << false;
    QTest::newRow("logout") << true;
}

void TestServiceQueue::refusedSessionEndsForBoth()
{
    QFETCH(bool, byLogout);
    assemble();
    // Guards the rest of the test: without a session at the beginning, the checks for its end
    // would pass for nothing.
    QVERIFY(m_queue->loggedIn());
    QSignalSpy ended(m_queue.get(), &ServiceQueue::sessionEnded);
    if (byLogout) {
        m_queue->logout();
    } else {
        // The session is refused in the answer to an ordinary call, not to a login, since a token
        // can run out at any time.
        m_service.enqueue(FakeResponse::json(401, R"({"error":"Session expired"})"));
        m_queue->summarize(QStringLiteral("https://example.org/1"));
        QVERIFY(ended.wait(5000));
    }
    // Reached without waiting after logout(), so logout has to emit sessionEnded before it
    // returns. Exactly one signal is expected on either path.
    QCOMPARE(ended.size(), 1);
    QVERIFY(!m_queue->loggedIn());
    QVERIFY(m_client->token().isEmpty());
    // Not kept for the next start either, where the fetcher used to find it.
    QCOMPARE(FileManager::readConfigObject().value(QStringLiteral("token")).toString(), QString());

    // The fetcher asks for nothing without the session.
    QVERIFY(m_files->saveSummary(QVariantMap{{QStringLiteral("id"), QStringLiteral("n1")},
                                             {QStringLiteral("title"), QStringLiteral("Narrated")},
                                             {QStringLiteral("markdown_summary"), QStringLiteral("Text")},
                                             {QStringLiteral("language"), QStringLiteral("en")},
                                             {QStringLiteral("audio_languages"), QVariantList{QStringLiteral("en")}}}));
    // Drops the refused summarize call from the record, so that the count of 0 below speaks only
    // of the fetcher. The summary saved above lists an English narration that is not on disk;
    // without such a gap the fetcher would have no reason to ask.
    m_service.clearRequests();
    QSignalSpy fetched(m_fetcher.get(), &SummaryAudioCacheFetcher::fetchAllFinished);
    m_fetcher->fetchMissingForAllSummaries(m_files.get(), QStringLiteral("en"));
    // Compares the spy's size rather than calling wait(), because the signal may already have come
    // during the call above, and wait() would then look for a second one.
    QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, 5000);
    QCOMPARE(m_service.requestCount(), 0);
}

void TestServiceQueue::newerDecisionIsSentOnce()
{
    // The fake needs the item, as its stored status shows at the end which decision won.
    m_service.put(QStringLiteral("k"), QStringLiteral("Kept, then read"));
    assemble();
    // Read is decided while keep is on its way; keep is taken, read fails once and is sent
    // again: three requests, and the later decision wins.
    FakeResponse late = FakeResponse::json(200, "{}");
    // Holds back the answer to keep for 300 ms, long enough for read to be decided while keep is
    // still under way.
    late.delayMs = 300;
    m_service.enqueue(late);
    // Prepared answers are used in order: the first POST (keep) gets the late 200, the second
    // (read) this 500, and the third (read again) finds none left, so the fake handles it itself
    // and stores the status.
    m_service.enqueue(FakeResponse::json(500, R"({"error":"Cannot store the status"})"));
    QSignalSpy finished(m_queue.get(), &ServiceQueue::callFinished);
    // A sync flushes the outbox whenever the service has answered something.
    connect(m_queue.get(), &ServiceQueue::callFinished, this, [this]() { m_queue->flushOutbox(); });
    m_queue->sendStatus(QStringLiteral("k"), 1, QStringLiteral("keep"));
    // Waits until keep has reached the service. Deciding read earlier could replace keep before it
    // was sent, and the test would no longer cover a call under way.
    QTRY_COMPARE(m_service.count("POST", QStringLiteral("/summaries/status")), 1);
    m_queue->sendStatus(QStringLiteral("k"), 2, QStringLiteral("read"), 0.5);
    QTRY_COMPARE_WITH_TIMEOUT(m_queue->outboxSize(), 0, 5000);
    // An empty outbox does not show that nothing more is coming, so a surplus fourth request gets
    // time to arrive before the count.
    QTest::qWait(300);
    QCOMPARE(m_service.count("POST", QStringLiteral("/summaries/status")), 3);
    QCOMPARE(m_service.item(QStringLiteral("k")).value(QStringLiteral("status")).toString(), QStringLiteral("read"));
    const QJsonObject sent = QJsonDocument::fromJson(m_service.lastRequest().body).object();
    // The progress given with the second decision has to survive the failed attempt and be in the
    // repeated request.
    QCOMPARE(sent.value(QStringLiteral("updates")).toArray().at(0).toObject().value(QStringLiteral("progress")).toDouble(),
             0.5);
}

void TestServiceQueue::deletionReachesService_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("reachable") << false;
    QTest::newRow("after a restart") << true;
}

void TestServiceQueue::deletionReachesService()
{
    QFETCH(bool, restart);
    m_service.put(QStringLiteral("d1"), QStringLiteral("Doomed"));
    assemble();
    // The deletion needs a copy on this device: deleteSummary() returns false for an id that is
    // not there, as the second call below shows.
    QVERIFY(m_files->saveSummary(m_service.item(QStringLiteral("d1")).toVariantMap()));
    const QString narration = m_files->audioCachePath(QStringLiteral("d1"), QStringLiteral("en"));
    QVERIFY(QDir().mkpath(QFileInfo(narration).path()));
    QFile audio(narration);
    QVERIFY(audio.open(QIODevice::WriteOnly) && audio.write("ID3") == 3);
    audio.close();

    // Down only in the restart row, where the value is true; in the other row the service answers
    // at once.
    m_service.setDown(restart);
    QSignalSpy finished(m_queue.get(), &ServiceQueue::callFinished);
    QVERIFY(m_queue->deleteSummary(QStringLiteral("d1")));
    // Checked before any answer can arrive: the summary and its narration leave the device right
    // away, whether or not the service can be reached.
    QVERIFY(m_files->getSummaryById(QStringLiteral("d1")).isEmpty());
    QVERIFY(!QFile::exists(narration));
    QVERIFY(!m_queue->deleteSummary(QStringLiteral("d1")));
    QVERIFY(finished.wait(5000));
    if (restart) {
        QCOMPARE(finished.first().at(1).toBool(), false);
        // One entry, although deleteSummary() was called twice: the refused second call adds
        // nothing.
        QCOMPARE(m_queue->outboxSize(), 1);
        QVERIFY(m_service.has(QStringLiteral("d1")));
        // The old objects go before the service comes back, so only the queue made by the next
        // assemble() can deliver the deletion, from what was saved.
        cleanup();
        m_service.setDown(false);
        assemble();
        QCOMPARE(m_queue->outboxSize(), 1);
        QCOMPARE(m_queue->pendingChange(QStringLiteral("d1")), QStringLiteral("delete"));
        m_queue->flushOutbox();
        // Made after flushOutbox() but still in time: the answer from the network is handled only
        // once wait() runs the event loop.
        QSignalSpy deleted(m_queue.get(), &ServiceQueue::summaryDeleted);
        QVERIFY(deleted.wait(5000));
    } else {
        QCOMPARE(finished.first().at(0).value<RequestKind>(), RequestKind::Delete);
        QCOMPARE(finished.first().at(1).toBool(), true);
    }
    QVERIFY(!m_service.has(QStringLiteral("d1")));
    // These checks hold for both rows, so a deletion sent from the outbox has to look like one
    // sent directly, session included.
    QCOMPARE(m_service.lastRequest().method, QByteArray("DELETE"));
    QCOMPARE(m_service.lastRequest().header("authorization"), QByteArray("Bearer token-1"));
    QCOMPARE(m_queue->outboxSize(), 0);
    // Nothing is left to send at the next start.
    cleanup();
    // A fresh queue reads the saved outbox, so this catches an entry that was removed in memory
    // but left on disk.
    assemble();
    QCOMPARE(m_queue->outboxSize(), 0);
}

void TestServiceQueue::decisionWaitsInOutbox_data()
{
    QTest::addColumn<QString>("status");
    // The status the service holds beforehand. It differs from the decision in each row; were they
    // equal, the final check would pass without anything being sent.
    QTest::addColumn<QString>("before");
    QTest::newRow("read") << "read" << "unread";
    QTest::newRow("keep") << "keep" << "unread";
    QTest::newRow("unread") << "unread" << "read";
}

// Decided while the service cannot be reached: kept across a restart, then sent.
void TestServiceQueue::decisionWaitsInOutbox()
{
    QFETCH(QString, status);
    QFETCH(QString, before);
    m_service.put(QStringLiteral("s1"), QStringLiteral("One"), before);
    assemble();
    m_service.setDown(true);
    QSignalSpy finished(m_queue.get(), &ServiceQueue::callFinished);
    // Version 3 is passed only here. The second queue never hears it from the test, so finding it
    // in the request at the end shows that it was saved along with the status.
    m_queue->sendStatus(QStringLiteral("s1"), 3, status);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().at(1).toBool(), false);
    cleanup();
    m_service.setDown(false);
    assemble();
    // Asked before the flush, so the answer can come only from the outbox that the stopped queue
    // left behind.
    QCOMPARE(m_queue->pendingChange(QStringLiteral("s1")), status);
    m_queue->flushOutbox();
    QTRY_COMPARE_WITH_TIMEOUT(m_queue->outboxSize(), 0, 5000);
    QCOMPARE(m_service.item(QStringLiteral("s1")).value(QStringLiteral("status")).toString(), status);
    const QJsonObject sent = QJsonDocument::fromJson(m_service.lastRequest().body).object();
    QCOMPARE(sent.value(QStringLiteral("status")).toString(), status);
    // The request names the status once, at the top, and lists the summaries it applies to under
    // updates, each with its own version.
    QCOMPARE(sent.value(QStringLiteral("updates")).toArray().at(0).toObject().value(QStringLiteral("version")).toInt(), 3);
}

void TestServiceQueue::outboxBelongsToItsAccount_data()
{
    QTest::addColumn<QString>("nextHandle"); // empty: the user logs out
    QTest::addColumn<QString>("nextToken");
    QTest::addColumn<QString>("logLine");    // empty: the changes are kept and sent
    QTest::addColumn<bool>("accountChanged");
    QTest::newRow("logout") << "" << "" << "[ServiceQueue] Logged out: 1 unsent change(s) dropped" << true;
    QTest::newRow("session refused, another account")
        << "bob" << "token-2" << "[ServiceQueue] Another account logged in: 1 unsent change(s) dropped" << true;
    // The handle differs from the stored "ann" only in case and must still count as the same
    // account, so nothing is dropped and accountChanged stays silent.
    QTest::newRow("session refused, the same account") << "ANN" << "token-1" << "" << false;
}

void TestServiceQueue::outboxBelongsToItsAccount()
{
    QFETCH(QString, nextHandle);
    QFETCH(QString, nextToken);
    QFETCH(QString, logLine);
    QFETCH(bool, accountChanged);
    // Replaces the configuration from init(), adding the handle. With it the queue can tell
    // whether a later login is the same account.
    QVERIFY(FileManager::writeConfigObject(QJsonObject{{QStringLiteral("token"), QStringLiteral("token-1")},
                                                       {QStringLiteral("userHandle"), QStringLiteral("ann")}}));
    m_service.put(QStringLiteral("s1"), QStringLiteral("One"));
    assemble();
    m_service.setDown(true);
    QSignalSpy finished(m_queue.get(), &ServiceQueue::callFinished);
    m_queue->sendStatus(QStringLiteral("s1"), 1, QStringLiteral("keep"));
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_queue->outboxSize(), 1);
    m_service.setDown(false);

    // Does more than silence the line: QtTest fails the test if the message never comes, so the
    // count of 1 dropped change is checked too.
    if (!logLine.isEmpty())
        QTest::ignoreMessage(QtInfoMsg, qPrintable(logLine));
    QSignalSpy changed(m_queue.get(), &ServiceQueue::accountChanged);
    // Whoever takes the new token hears of the change first.
    QStringList heard;
    // Both signals write to one list, because two separate spies could not show which came first.
    connect(m_queue.get(), &ServiceQueue::accountChanged, this, [&]() { heard.append(QStringLiteral("account changed")); });
    connect(m_queue.get(), &ServiceQueue::loggedInChanged, this,
            [&]() { heard.append(QStringLiteral("token ") + m_queue->token()); });
    if (nextHandle.isEmpty()) {
        m_queue->logout();
    } else {
        QSignalSpy ended(m_queue.get(), &ServiceQueue::sessionEnded);
        m_service.enqueue(FakeResponse::json(401, R"({"error":"Session expired"})"));
        m_queue->hello();
        QVERIFY(ended.wait(5000));
        // A refused session does not tell who logs in next, so the change has to stay until the
        // login settles it.
        QCOMPARE(m_queue->outboxSize(), 1);
        // The answer to the login brings the token of the row, which decides the session the
        // outbox would be sent with.
        m_service.enqueue(FakeResponse::json(200, QJsonDocument(QJsonObject{{QStringLiteral("token"), nextToken}}).toJson()));
        m_queue->login(nextHandle, QStringLiteral("password1"));
        QTRY_VERIFY_WITH_TIMEOUT(m_queue->loggedIn(), 5000);
    }
    QCOMPARE(changed.size(), accountChanged ? 1 : 0);
    if (accountChanged) {
        // The position of the new token must be greater than that of the account change. If the
        // token was never heard, indexOf gives -1, which is greater than no position, so the check
        // fails then too.
        const int told = heard.indexOf(QStringLiteral("token ") + nextToken);
        QVERIFY2(told > heard.indexOf(QStringLiteral("account changed")), qPrintable(heard.join(QStringLiteral(", "))));
    }
    // Clears the earlier failed attempt and the login from the record, so the count of POSTs below
    // covers only what is sent from here on.
    m_service.clearRequests();
    m_queue->flushOutbox();
    // Gives a change that should have been dropped time to go out, since its absence cannot be
    // waited for.
    QTest::qWait(200);
    QTRY_VERIFY(!m_queue->busy());
    if (logLine.isEmpty()) {
        // The same person, back: the decision goes out with the new session.
        QTRY_COMPARE_WITH_TIMEOUT(m_queue->outboxSize(), 0, 5000);
        QCOMPARE(m_service.item(QStringLiteral("s1")).value(QStringLiteral("status")).toString(), QStringLiteral("keep"));
    } else {
        // Never sent with another account's session, nor kept for a later one.
        QCOMPARE(m_service.count("POST", QStringLiteral("/summaries/status")), 0);
        QCOMPARE(m_queue->outboxSize(), 0);
        // A restart shows that the changes were dropped from the saved outbox as well, not just
        // from the running queue.
        cleanup();
        assemble();
        QCOMPARE(m_queue->outboxSize(), 0);
    }
}

// The guiless main gives the tests an event loop, which the network calls and spies need, without
// a display.
QTEST_GUILESS_MAIN(TestServiceQueue)
#include "tst_servicequeue.moc"
