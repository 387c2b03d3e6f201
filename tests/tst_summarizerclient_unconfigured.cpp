/*
 * Checks that a client with no service address refuses its requests locally. A saved token is
 * written before each test, then a table supplies one client call per row with the error signal
 * and extra warnings it must cause. One shared test body runs every row and compares immediately
 * after the call, so the errors have to be emitted synchronously. A separate test removes the
 * token and expects hello() to stay silent.
 */
#include "filemanager.h"
#include "logrecorder.h"
#include "signalrecorder.h"
#include "summarizerclient.h"
#include "testhome.h"

#include <QDir>
#include <QJsonObject>
#include <QNetworkReply>
#include <QtTest>

#include <functional>

using Call = std::function<void(SummarizerClient &)>;
// Lets QVariant hold a Call, which addColumn() and QFETCH need to carry the lambdas from the table
// to the test.
Q_DECLARE_METATYPE(Call)

// A build without a service base URL and without a client secret.
class TestSummarizerClientUnconfigured : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void everyRequestFailsWithoutBaseUrl_data();
    void everyRequestFailsWithoutBaseUrl();
    void helloWithoutTokenLogsNothing();

private:
    TestHome m_home;
};

void TestSummarizerClientUnconfigured::init()
{
    m_home.reset();
    QDir().mkpath(FileManager::dataDirPath());
    // Must be written before a client is built: the test expects token() to return "tok" right
    // after construction.
    QVERIFY(FileManager::writeConfigObject(QJsonObject{{"token", "tok"}}));
}

void TestSummarizerClientUnconfigured::everyRequestFailsWithoutBaseUrl_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QStringList>("extraWarnings");

    // The address and the secret are both absent here, and the expected error names the address,
    // so that check has to come first.
    QTest::addRow("register, before the secret")
        << Call([](SummarizerClient &c) { c.registerUser("me", "pw"); }) << "registrationError" << QStringList();
    QTest::addRow("login") << Call([](SummarizerClient &c) { c.login("me", "pw"); }) << "loginError" << QStringList();
    QTest::addRow("hello") << Call([](SummarizerClient &c) { c.hello(); }) << "helloError" << QStringList();
    QTest::addRow("preferences") << Call([](SummarizerClient &c) { c.updatePreferences(true, "x"); })
                                 << "preferencesUpdateError" << QStringList();
    QTest::addRow("summarize") << Call([](SummarizerClient &c) { c.summarize("example.com"); }) << "summarizeError"
                               << QStringList();
    // The one row with a second warning: a sync logs its own line after the general one, giving
    // two lines in all.
    QTest::addRow("sync") << Call([](SummarizerClient &c) { c.getSummaries(10, ""); }) << "getSummariesError"
                          << QStringList{"[SummarizerClient] Cannot sync: server URL not configured"};
    // An empty list still has to report the absent address instead of returning early.
    QTest::addRow("status, before the empty list")
        << Call([](SummarizerClient &c) { c.postSummariesStatus({}, "archive"); }) << "statusUpdateError"
        << QStringList();
    QTest::addRow("translate") << Call([](SummarizerClient &c) { c.translateSummary("3f2a", "de"); })
                               << "translateSummaryError" << QStringList();
    QTest::addRow("narration") << Call([](SummarizerClient &c) { c.requestSummaryNarration("3f2a", "de"); })
                               << "requestNarrationError" << QStringList();
}

void TestSummarizerClientUnconfigured::everyRequestFailsWithoutBaseUrl()
{
    QFETCH(Call, call);
    QFETCH(QString, signal);
    QFETCH(QStringList, extraWarnings);

    SummarizerClient client;
    QCOMPARE(client.token(), QStringLiteral("tok"));
    SignalRecorder recorder(&client);
    LogRecorder log;
    call(client);
    // The single entry also rules out busy signals: the call fails before the client turns busy.
    QCOMPARE(recorder.entries(), QStringList{signal + "(Server URL not configured)"});
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList{"SORVANE_SUMMARIZER_BASE_URL not configured at build time"} + extraWarnings);
    // Counts lines of all levels, so a debug or info message next to the expected warnings fails
    // the test too.
    QCOMPARE(log.lines().size(), 1 + extraWarnings.size());
    QCOMPARE(client.findChildren<QNetworkReply *>().size(), 0);
}

void TestSummarizerClientUnconfigured::helloWithoutTokenLogsNothing()
{
    // Replaces the config that init() wrote. Without a token hello() returns before it looks at
    // the address, so not even the address warning appears.
    QVERIFY(FileManager::writeConfigObject(QJsonObject()));
    SummarizerClient client;
    SignalRecorder recorder(&client);
    LogRecorder log;
    client.hello();
    QCOMPARE(recorder.entries(), QStringList());
    QCOMPARE(log.lines(), QStringList());
}

QTEST_GUILESS_MAIN(TestSummarizerClientUnconfigured)
#include "tst_summarizerclient_unconfigured.moc"
