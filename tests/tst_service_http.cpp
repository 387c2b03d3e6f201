// The summarizer service's HTTP layer under greedy, slow and careless clients: one body cap
// whatever the framing, slow and idle connections beside a bystander, login limits, replies on
// a kept-alive connection, many clients connecting at once, a file size limit, and how much of
// a client's values comes back in replies and the log.
#include "articleserver.h"
#include "loginguard.h"
#include "rawhttp.h"
#include "service.h"
#include "serviceprocess.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Also sent with handles that were never registered, where a login has to give 401 like any wrong
// password.
const QString kPassword = QStringLiteral("correct horse battery");
// This must match the service's wording to the letter: the test that uses it counts the text both
// as found and as a whole log line.
const QString kLoginGone = QStringLiteral("[accounts] A login was not checked: its client had gone");

// A client's value as the service repeats it: the first 200 characters, then "...".
QString cut(const QString &value)
{
    // A value of exactly 200 characters stays whole. One of 5000 becomes 203: the first 200 and
    // the three dots.
    return value.size() > 200 ? value.left(200) + QStringLiteral("...") : value;
}

// Gives the body for /login and for /register too, which takes the same two fields. QJsonDocument
// does the escaping, so any handle or password can be passed.
QByteArray loginBody(const QString &handle, const QString &password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("user_handle"), handle}, {QStringLiteral("password"), password}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// Qt Test runs the private slots in the order declared, with initTestCase() first and
// cleanupTestCase() last, and calls a slot once per row where a matching _data slot exists. Some
// tests share m_service; those that use up login attempts, crowd the login queue or change process
// limits start a service of their own. Tests that load the service bind clients to different
// 127.0.x.x addresses, so that what is counted per address in one does not spill into another.
class TestServiceHttp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void bodyCapHoldsWhateverTheFraming_data();
    void bodyCapHoldsWhateverTheFraming();
    void bystanderIsAnsweredBesideGreedyConnections_data();
    void bystanderIsAnsweredBesideGreedyConnections();
    void repliesOnKeptAliveConnectionDoNotStall();
    void manyClientsConnectAtOnce();
    void clientValuesAreCut();

    void loginGuardCountsPerHandleAndAddress();
    void failedLoginsAreLimited();
    void failedLoginsFromOneAddressAreLimited();
    void loginBurstLeavesThreadsForOthers();
    void loginsOfClientsThatLeftAreNotChecked();
    void fileSizeLimitIsAnsweredLikeAFullDisk();

private:
    ArticleServer m_pages;
    ServiceProcess m_service{QStringLiteral(SORVANE_SERVICE_PATH)};
    // Created in initTestCase(), because the base URL can be asked for only once the service has
    // started.
    std::unique_ptr<ServiceHttp> m_http;
    // Token of the "bystander" account on m_service. It is not valid on the services that single
    // tests start.
    QByteArray m_token;
};

// The order matters: the client needs the running service's URL, and the account needs the client
// and the service's secret. A failed check here makes Qt Test skip the test functions, so they can
// rely on m_http and m_token.
void TestServiceHttp::initTestCase()
{
    QVERIFY(m_pages.start());
    QVERIFY2(m_service.start(), qPrintable(m_service.log()));
    m_http = std::make_unique<ServiceHttp>(m_service.baseUrl());
    m_token = m_http->account(QStringLiteral("bystander"), kPassword, m_service.secret());
    QVERIFY(!m_token.isEmpty());
}

void TestServiceHttp::cleanupTestCase()
{
    QVERIFY2(m_service.stop(), qPrintable(m_service.log()));
}

void TestServiceHttp::bodyCapHoldsWhateverTheFraming_data()
{
    // The names and types here must match the QFETCH lines of the test. Qt Test stores a bare
    // literal streamed into a row as a QString, which suits the error column, while request
    // literals have to be wrapped in QByteArray.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    const QByteArray big(200 * 1024, 'a');
    QTest::newRow("chunked over the cap") << chunkedRequest("/login", big, 4096) << 413 << "Request body too large";
    // Getting 413 and not 404 shows that the size is judged before the path is looked up.
    QTest::newRow("chunked over the cap to an unknown path") << chunkedRequest("/nowhere", big, 4096) << 413
                                                             << "Request body too large";
    // The counterpart of the rows above: a small chunked body must not meet the cap, so the
    // request gets as far as the token check and fails there.
    QTest::newRow("chunked within the cap")
        << chunkedRequest("/summarize", "{\"url\": \"ftp://example.org/a\"}", 7) << 401 << "Missing or invalid token";
    // No body byte follows the headers, so the reply has to come from the declared length alone.
    // The number also does not fit 32 bits: cut down to a signed 32-bit value it would be
    // -727379968, which a plain "greater than the cap" test would let through.
    QTest::newRow("declared length of a terabyte")
        << QByteArray("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000000\r\n\r\n") << 413
        << "Request body too large";
    // A client that sends Expect holds its body back until told to go on. The first status it sees
    // must be the final 413, not an interim 100.
    QTest::newRow("declared length of a terabyte, expecting 100-continue")
        << QByteArray("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000000\r\n"
                      "Expect: 100-continue\r\n\r\n")
        << 413 << "Request body too large";
    // With neither Content-Length nor chunked framing an HTTP/1.1 request has no body. The JSON
    // parser therefore gets empty input and the client an immediate 400, instead of the service
    // waiting for bytes that never come.
    QTest::newRow("no length at all") << QByteArray("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 400
                                      << "Malformed JSON: illegal value";
}

void TestServiceHttp::bodyCapHoldsWhateverTheFraming()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QString, error);
    RawConnection connection(m_service.port(), "127.0.0.1");
    QVERIFY(connection.isOpen());
    QElapsedTimer timer;
    timer.start();
    connection.send(request);
    // The wait is longer than the 3 seconds allowed below, so a late reply still arrives and the
    // failure shows how long it took.
    const QByteArray reply = connection.reply(10000);
    // At once: neither the whole body nor a read time-out is waited for.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(statusOf(reply), status);
    QCOMPARE(errorOf(reply), error);
    // A refusal must not cost the process: checked after each row, since the later tests use the
    // same service.
    QVERIFY(m_service.isRunning());
}

void TestServiceHttp::bystanderIsAnsweredBesideGreedyConnections_data()
{
    QTest::addColumn<bool>("trickle");
    QTest::addColumn<int>("count");
    QTest::newRow("200 idle kept-alive connections") << false << 200;
    QTest::newRow("30 connections sending headers at 1 byte/s") << true << 30;
}

void TestServiceHttp::bystanderIsAnsweredBesideGreedyConnections()
{
    QFETCH(bool, trickle);
    QFETCH(int, count);
    // Each row has its own source address, and neither is the bystander's. Connections left from
    // one row then do not count against the other, and the limit per address cannot hit the
    // bystander.
    const char *greedySource = trickle ? "127.0.0.3" : "127.0.0.2";
    const QByteArray head = "GET /summaries HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<RawConnection> greedy;
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        greedy.emplace_back(m_service.port(), greedySource);
        QVERIFY(greedy.back().isOpen());
        if (trickle) {
            // Only the first byte goes out here; the thread below carries on from index 1.
            greedy.back().send(head.left(1));
        } else {
            // One request, then the connection is kept open and idle.
            greedy.back().send(head);
        }
    }
    if (!trickle) {
        for (RawConnection &c : greedy) {
            const QByteArray reply = c.reply(5000);
            // Status, text and Retry-After must all match, so a 503 given for another reason is
            // not counted as this limit.
            if (statusOf(reply) == 503 && errorOf(reply) == QLatin1String("Too many connections from this address")
                && headerOf(reply, "Retry-After") == "1")
                ++refused;
        }
        // One address may hold only so many connections; the rest are told so at once.
        QVERIFY2(refused > 0 && refused < count, qPrintable(QString::number(refused)));
    }
    // Starts false for the idle row, so the thread's loop ends at once and those connections stay
    // silent.
    std::atomic<bool> trickling{trickle};
    std::thread trickler;
    // Joined however the test ends.
    struct Stop
    {
        // A failing QVERIFY returns from the test, and destroying a std::thread that is still
        // joinable ends the whole program. This object is declared after the flag, the thread and
        // the connections, so it is destroyed first and the thread is joined while all of them
        // still exist.
        std::atomic<bool> &flag;
        std::thread &thread;
        ~Stop()
        {
            flag = false;
            if (thread.joinable())
                thread.join();
        }
    } stop{trickling, trickler};
    trickler = std::thread([&] {
        // Sends one more byte on each connection about once a second. The head is 44 bytes long,
        // so completing it would take some 43 seconds. That is far beyond the waits below, so a
        // connection that closes was cut off while its headers were still unfinished.
        for (int at = 1; trickling && at < head.size(); ++at) {
            for (RawConnection &c : greedy)
                c.send(head.mid(at, 1));
            // The second is slept in tenths so that clearing the flag is noticed within about 100
            // ms and the join does not hold up the test.
            for (int tenth = 0; trickling && tenth < 10; ++tenth)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // A fresh connection each round, the second at least 700 ms later, so the bystander is tried
    // again after the greedy connections have been held for a while.
    for (int round = 0; round < 2; ++round) {
        RawConnection bystander(m_service.port(), "127.0.0.1");
        QVERIFY(bystander.isOpen());
        QElapsedTimer timer;
        timer.start();
        bystander.send(rawRequest("GET", "/me", QByteArray(), m_token));
        const QByteArray reply = bystander.reply(30000);
        QCOMPARE(statusOf(reply), 200);
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("answered after %1 ms").arg(timer.elapsed())));
        QTest::qWait(700);
    }
    // Idle connections end after the idle time-out, trickling ones at the header deadline.
    QVERIFY(greedy.front().closedWithin(trickle ? 8000 : 5000));
}

// All 21 requests use one connection, so the service has to keep it open between replies. The
// empty updates list leaves nothing to change, which keeps the work per request small and the
// timing down to the sending.
void TestServiceHttp::repliesOnKeptAliveConnectionDoNotStall()
{
    RawConnection connection(m_service.port(), "127.0.0.6");
    QVERIFY(connection.isOpen());
    const QByteArray body = "{\"status\": \"read\", \"updates\": []}";
    std::vector<qint64> micros;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer timer;
        timer.start();
        connection.send(rawRequest("POST", "/summaries/status", body, m_token));
        const QByteArray reply = connection.reply(10000);
        micros.push_back(timer.nsecsElapsed() / 1000);
        QCOMPARE(statusOf(reply), 200);
        QCOMPARE(bodyOf(reply), QByteArray("{\"updated\":0}"));
    }
    std::sort(micros.begin(), micros.end());
    // Without TCP_NODELAY each reply's second send waits for the client's delayed ACK (40 ms).
    QVERIFY2(micros[micros.size() / 2] < 25000, qPrintable(QStringLiteral("median %1 us").arg(micros[micros.size() / 2])));
}

// Runs 20 threads for 1.5 seconds, each opening a new connection per request. The threads only
// count failures and leave the checks to the end, because a failing Qt Test macro would return
// from the lambda and not from the test. They use this function's locals by reference, so nothing
// may return before they are joined.
void TestServiceHttp::manyClientsConnectAtOnce()
{
    const int clients = 20;
    std::atomic<int> failures{0};
    std::atomic<qint64> slowestConnectMs{0};
    std::atomic<int> requests{0};
    std::atomic<int> finished{0};
    const QByteArray token = m_token;
    const int port = m_service.port();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // The loop variable is copied, since it changes while the threads start; the rest is
        // shared by reference, with atomics for what the threads write.
        threads.emplace_back([&, c] {
            const QByteArray source = "127.0.1." + QByteArray::number(c + 1);
            QElapsedTimer running;
            running.start();
            while (running.elapsed() < 1500) {
                QElapsedTimer connecting;
                connecting.start();
                RawConnection connection(port, source.constData());
                const qint64 ms = connecting.elapsed();
                qint64 slowest = slowestConnectMs;
                // Raises the shared maximum without a lock. When the exchange fails, slowest is
                // reloaded with the current value. With 30 ms here, 10 stored and another thread
                // storing 40 in between, the exchange fails, slowest becomes 40 and the loop ends
                // with 40 kept.
                while (ms > slowest && !slowestConnectMs.compare_exchange_weak(slowest, ms)) {
                }
                const bool sent = connection.isOpen() && connection.send(rawRequest("GET", "/summaries?limit=20", QByteArray(), token));
                // A connection that did not open or send leaves the reply empty, so it is counted
                // as a failure below.
                const QByteArray reply = sent ? connection.reply(10000) : QByteArray();
                if (statusOf(reply) != 200) {
                    qWarning() << "failed" << connection.isOpen() << sent << reply.left(200) << running.elapsed() << ms;
                    ++failures;
                }
                ++requests;
            }
            // Must stay the last statement: the main thread takes the count as the sign that it
            // may stop reading the log and join.
            ++finished;
        });
    }
    // The service's log is read meanwhile, so that it never waits on a full pipe.
    while (finished < clients)
        QTest::qWait(50);
    for (std::thread &t : threads)
        t.join();
    // More requests than threads means that at least one client came back for a second connection.
    QVERIFY(requests > clients);
    QCOMPARE(failures.load(), 0);
    // A connection the listening queue had no room for is retried only after a second.
    QVERIFY2(slowestConnectMs < 1000, qPrintable(QStringLiteral("slowest connect %1 ms").arg(slowestConnectMs.load())));
}

void TestServiceHttp::clientValuesAreCut()
{
    const QString id(5000, QLatin1Char('x'));
    const QString path = QStringLiteral("/summaries/%1/audio").arg(id);
    const HttpResult audio = m_http->get(path + QStringLiteral("?lang=en"), m_token);
    QCOMPARE(audio.status, 404);
    QCOMPARE(audio.error(), QStringLiteral("Unknown summary: ") + cut(id));
    // The log comes from another process, so it is waited for before it is searched. "/summaries/"
    // is 11 characters, so the cut path keeps 189 of the x's and ends in "...", without "/audio".
    QVERIFY2(m_service.waitForLog(QStringLiteral(" GET ") + cut(path) + QStringLiteral(" 404\n")), qPrintable(m_service.log().right(2000)));
    // The check above would accept the text anywhere in a line. This one requires the whole line:
    // a single word without spaces, then the request and its status, and nothing more.
    QVERIFY(QRegularExpression(QStringLiteral("\\n\\S+ GET ") + QRegularExpression::escape(cut(path)) + QStringLiteral(" 404\\n"))
                .match(m_service.log())
                .hasMatch());

    const QString status(5000, QLatin1Char('s'));
    const HttpResult update = m_http->post(QStringLiteral("/summaries/status"),
                                           {{QStringLiteral("status"), status}, {QStringLiteral("updates"), QJsonArray()}}, m_token);
    QCOMPARE(update.status, 400);
    QCOMPARE(update.error(), QStringLiteral("Unknown status: ") + cut(status));

    // A 60 KB address that fails is logged cut, not whole.
    const QString url = m_pages.url(QStringLiteral("/missing-%1.html").arg(QString(60 * 1024, QLatin1Char('m'))));
    const HttpResult accepted = m_http->post(QStringLiteral("/summarize"), {{QStringLiteral("url"), url}}, m_token);
    // The address is accepted before it is fetched, so the 404 from the page server shows up only
    // in the worker's log line.
    QCOMPARE(accepted.status, 202);
    const QString line = QStringLiteral("cannot fetch %1: HTTP status 404").arg(cut(url));
    QVERIFY2(m_service.waitForLog(QStringLiteral(" failed: ") + line + QLatin1Char('\n')), qPrintable(m_service.log().right(2000)));
    QVERIFY(QRegularExpression(QStringLiteral("\\n\\S+ warning \\[worker\\] summarize job \\d+ failed: ")
                               + QRegularExpression::escape(line) + QLatin1Char('\n'))
                .match(m_service.log())
                .hasMatch());
    // Looks at the whole log so far, including lines from earlier tests on this service, to catch
    // a long value repeated in some line not searched for above. It comes after both waits, so the
    // lines in question are already there. split() gives at least one element, so the maximum
    // exists.
    const QStringList lines = m_service.log().split(QLatin1Char('\n'));
    const int longest = int(std::max_element(lines.begin(), lines.end(), [](const QString &a, const QString &b) {
                                return a.size() < b.size();
                            })->size());
    QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
}

void TestServiceHttp::loginGuardCountsPerHandleAndAddress()
{
    LoginLimits limits;
    limits.handleFailures = 2;
    limits.handleRefillSeconds = 60;
    limits.addressFailures = 3;
    limits.addressRefillSeconds = 60;
    limits.atOnce = 1;
    LoginGuard guard(limits);
    // An attempt comes back after 60 seconds; 59 is accepted for the time that passes between the
    // calls.
    const auto waits = [](int seconds) { return seconds >= 59 && seconds <= 60; };

    QCOMPARE(guard.reserve(QStringLiteral("ann"), QStringLiteral("10.0.0.1")), 0);
    QCOMPARE(guard.reserve(QStringLiteral("ann"), QStringLiteral("10.0.0.1")), 0);
    // The handle has no attempt left, from any address and in any spelling.
    QVERIFY(waits(guard.reserve(QStringLiteral("ann"), QStringLiteral("10.0.0.1"))));
    QVERIFY(waits(guard.reserve(QStringLiteral("ANN"), QStringLiteral("10.0.0.2"))));
    // A refused attempt took nothing from the address: it has one left.
    QCOMPARE(guard.reserve(QStringLiteral("bob"), QStringLiteral("10.0.0.1")), 0);
    // "cy" has not tried before, so this refusal can only come from the address. The next line
    // confirms it by granting the same handle from another one.
    QVERIFY(waits(guard.reserve(QStringLiteral("cy"), QStringLiteral("10.0.0.1"))));
    QCOMPARE(guard.reserve(QStringLiteral("cy"), QStringLiteral("10.0.0.2")), 0);
    // A login that did not fail gives its attempt back.
    guard.refund(QStringLiteral("bob"), QStringLiteral("10.0.0.1"));
    QCOMPARE(guard.reserve(QStringLiteral("dee"), QStringLiteral("10.0.0.1")), 0);

    // With atOnce at 1 the second enter() is refused. It took no slot, so only the successful
    // calls are paired with leave().
    QVERIFY(guard.enter());
    QVERIFY(!guard.enter());
    guard.leave();
    QVERIFY(guard.enter());
    guard.leave();
}

// Uses its own service with its default limits, since the failures here would count against the
// handle and address used by other tests.
void TestServiceHttp::failedLoginsAreLimited()
{
    ServiceProcess service(QStringLiteral(SORVANE_SERVICE_PATH));
    QVERIFY2(service.start(), qPrintable(service.log()));
    ServiceHttp http(service.baseUrl());
    QVERIFY(!http.account(QStringLiteral("guessed"), kPassword, service.secret()).isEmpty());
    const QList<QPair<QByteArray, QByteArray>> type{{"Content-Type", "application/json"}};
    const auto login = [&](const QString &handle, const QString &password) {
        return http.send("POST", QStringLiteral("/login"), loginBody(handle, password), type);
    };

    for (int i = 0; i < 5; ++i)
        QCOMPARE(login(QStringLiteral("guessed"), QStringLiteral("guess number %1").arg(i)).status, 401);
    // The right password is refused just like a wrong one once the attempts are used up, so the
    // reply does not tell a guesser which it was.
    for (const QString &password : {QStringLiteral("one more guess"), kPassword}) {
        const HttpResult refused = login(QStringLiteral("guessed"), password);
        QCOMPARE(refused.status, 429);
        bool ok = false;
        // A missing or non-numeric header leaves ok false, so it cannot pass as a wait of 0
        // seconds.
        const int wait = refused.header("Retry-After").toInt(&ok);
        QVERIFY(ok && wait > 0 && wait <= 30);
        QCOMPARE(refused.error(), QStringLiteral("Too many failed logins; try again in %1 seconds").arg(wait));
        QVERIFY(!refused.json().contains(QStringLiteral("token")));
    }
    // Another handle from the same address is still checked.
    QCOMPARE(login(QStringLiteral("someone else"), kPassword).status, 401);
    QVERIFY(service.stop());
}

void TestServiceHttp::failedLoginsFromOneAddressAreLimited()
{
    // The service in this process, with few failures allowed per address and many per handle,
    // so that a guesser trying a new handle each time meets the address's limit.
    QTemporaryDir data;
    ServiceOptions options;
    options.dataDir = data.path();
    // Port 0 lets the system choose a free port; the clients ask service.port() for the real one.
    options.port = 0;
    options.worker = false;
    LoginLimits limits;
    limits.handleFailures = 100;
    limits.addressFailures = 3;
    limits.addressRefillSeconds = 60;
    options.logins = limits;
    Service service(options);
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    std::thread server([&service] { service.serve(); });
    struct Stop
    {
        // serve() occupies its thread until stop() is called, so stop() has to come before join().
        // Declared after the service and the thread, this runs before either is destroyed, also
        // when a check fails.
        Service &service;
        std::thread &thread;
        ~Stop()
        {
            service.stop();
            thread.join();
        }
    } stop{service, server};

    const auto login = [&](const char *source, int guess) {
        RawConnection connection(service.port(), source);
        connection.send(rawRequest("POST", "/login", loginBody(QStringLiteral("handle %1").arg(guess), kPassword)));
        return connection.reply(30000);
    };
    // Guesses 0, 1 and 2 use up the address's three attempts, each with a new handle. Guess 3 is
    // then refused although its handle has never been tried.
    for (int guess = 0; guess < limits.addressFailures; ++guess)
        QCOMPARE(statusOf(login("127.0.0.7", guess)), 401);
    const QByteArray refused = login("127.0.0.7", limits.addressFailures);
    QCOMPARE(statusOf(refused), 429);
    bool ok = false;
    const int wait = headerOf(refused, "Retry-After").toInt(&ok);
    QVERIFY(ok && wait > 0 && wait <= limits.addressRefillSeconds);
    QCOMPARE(errorOf(refused), QStringLiteral("Too many failed logins; try again in %1 seconds").arg(wait));
    // Another address is still checked.
    QCOMPARE(statusOf(login("127.0.0.8", limits.addressFailures)), 401);
}

// Thirty logins, each with its own handle so that no handle meets its limit, are sent without
// reading a reply. While they are pending, a plain request from another address has to be answered
// within a second.
void TestServiceHttp::loginBurstLeavesThreadsForOthers()
{
    ServiceProcess service(QStringLiteral(SORVANE_SERVICE_PATH));
    QVERIFY2(service.start(), qPrintable(service.log()));
    ServiceHttp http(service.baseUrl());
    const QByteArray token = http.account(QStringLiteral("reader"), kPassword, service.secret());
    QVERIFY(!token.isEmpty());

    std::vector<RawConnection> logins;
    for (int i = 0; i < 30; ++i) {
        logins.emplace_back(service.port(), "127.0.0.4");
        QVERIFY(logins.back().isOpen());
        logins.back().send(rawRequest("POST", "/login", loginBody(QStringLiteral("guest %1").arg(i), kPassword)));
    }
    // Gives the service time to take up the logins, so the bystander really arrives in the middle
    // of the burst.
    QTest::qWait(200);
    RawConnection bystander(service.port(), "127.0.0.1");
    QElapsedTimer timer;
    timer.start();
    bystander.send(rawRequest("GET", "/me", QByteArray(), token));
    QCOMPARE(statusOf(bystander.reply(30000)), 200);
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("answered after %1 ms").arg(timer.elapsed())));

    int busy = 0;
    for (RawConnection &c : logins) {
        const QByteArray reply = c.reply(60000);
        const int status = statusOf(reply);
        // Which login gets which status depends on timing: 401 was checked, 429 met the limit on
        // failures and 503 found too many logins under way. Only the presence of some 503 is
        // required, at the end.
        QVERIFY2(status == 401 || status == 429 || status == 503, reply.constData());
        if (status == 503) {
            // The text is compared because the limit on connections per address also answers 503.
            QCOMPARE(errorOf(reply), QStringLiteral("Too many logins at once; try again shortly"));
            QCOMPARE(headerOf(reply, "Retry-After"), QByteArray("1"));
            ++busy;
        }
    }
    QVERIFY(busy > 0);
    QVERIFY(service.stop());
}

void TestServiceHttp::loginsOfClientsThatLeftAreNotChecked()
{
    ServiceProcess service(QStringLiteral(SORVANE_SERVICE_PATH));
    QVERIFY2(service.start(), qPrintable(service.log()));
    const int count = 8;
    {
        std::vector<RawConnection> logins;
        for (int i = 0; i < count; ++i) {
            logins.emplace_back(service.port(), "127.0.0.5");
            QVERIFY(logins.back().isOpen());
            logins.back().send(rawRequest("POST", "/login", loginBody(QStringLiteral("leaver %1").arg(i), kPassword)));
        }
    } // every client leaves at once
    // Two may be checked before their client is seen to go; the others wait for a hashing slot
    // and are dropped when they get one.
    const auto dropped = [&] { return service.log().count(kLoginGone + QLatin1Char('\n')); };
    QTRY_VERIFY_WITH_TIMEOUT(dropped() >= count - 2, 30000);
    // Matches only when the message fills a line after one leading word. Equal counts then mean
    // that no occurrence carries anything more, such as the client's handle.
    const QRegularExpression exact(QStringLiteral("^\\S+ ") + QRegularExpression::escape(kLoginGone) + QLatin1Char('$'),
                                   QRegularExpression::MultilineOption);
    QCOMPARE(service.log().count(exact), dropped());
    QVERIFY(service.stop());
}

void TestServiceHttp::fileSizeLimitIsAnsweredLikeAFullDisk()
{
    ServiceProcess service(QStringLiteral(SORVANE_SERVICE_PATH));
    QVERIFY2(service.start(), qPrintable(service.log()));
    ServiceHttp http(service.baseUrl());
    const QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"},
                                                       {"X-Sorvane-Secret", service.secret()}};
    const QByteArray body = loginBody(QStringLiteral("writer"), kPassword);

    rlimit saved {};
    // A null new limit only reads the current one, which is kept to be restored later.
    QCOMPARE(prlimit(pid_t(service.processId()), RLIMIT_FSIZE, nullptr, &saved), 0);
    rlimit tiny = saved;
    // Only the soft limit is lowered. The hard one stays as it was, so the test can raise the
    // limit again without special rights. Any write past the first byte of a file now fails, and
    // the system also sends SIGXFSZ, which by default ends the process; the isRunning() check
    // below covers that.
    tiny.rlim_cur = 1;
    QCOMPARE(prlimit(pid_t(service.processId()), RLIMIT_FSIZE, &tiny, nullptr), 0);
    const HttpResult refused = http.send("POST", QStringLiteral("/register"), body, headers);
    QCOMPARE(refused.status, 500);
    QCOMPARE(refused.error(), QStringLiteral("Cannot store the account"));
    // The service still answers other requests while it cannot write: an unknown token gets its
    // usual 401.
    QCOMPARE(http.get(QStringLiteral("/me"), "no such token").status, 401);
    QVERIFY(service.isRunning());

    // Nothing half-made stands in the way once there is room again.
    QCOMPARE(prlimit(pid_t(service.processId()), RLIMIT_FSIZE, &saved, nullptr), 0);
    // The same handle as in the refused request: a leftover from the first try would make this
    // fail. The login after it shows that the account was really stored.
    QCOMPARE(http.send("POST", QStringLiteral("/register"), body, headers).status, 201);
    QCOMPARE(http.send("POST", QStringLiteral("/login"), body, {{"Content-Type", "application/json"}}).status, 200);
    QVERIFY2(service.stop(), qPrintable(service.log()));
}

// Supplies main() with a QCoreApplication, which needs no display but still gives qWait() and the
// polling checks an event loop.
QTEST_GUILESS_MAIN(TestServiceHttp)
#include "tst_service_http.moc"
