#include "logrecorder.h"
#include "privatebus.h"
#include "screensaver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

namespace {
// The stand-in's lapse and the renewal interval used in the tests: forty renewals fit in one
// lapse, so only a stall of most of a lapse could let a renewed pause lapse.
const int kPauseLapse = 4000;
// Must stay far below kPauseLapse: 4000 / 100 gives the forty renewals per lapse.
const int kRenewal = 100;
const QString kPause = QStringLiteral("req_display_blanking_pause");
const QString kCancel = QStringLiteral("req_display_cancel_blanking_pause");
} // namespace

// ScreenSaver against our MCE stand-in, on a bus of the test's own that plays the system bus.
class TestScreenSaver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // Runs before the stand-in is started.
    void changesWithoutMceOnTheBus();

    void sendsOneRequestPerChange();
    void errorRepliesAreLogged_data();
    void errorRepliesAreLogged();
    void renewsPauseUntilCancelled();
    void renewalErrorsAreLogged();
    void pauseLapsesWithoutRenewal();
    void knowsOnlyThePhonesMethods_data();
    void knowsOnlyThePhonesMethods();

private:
    bool startStandin();
    QDBusMessage control(const QString &method, const QVariantList &arguments = QVariantList());
    QStringList takeCalls();
    QVariant query(const QString &method);
    QDBusMessage callMce(const QString &method);

    PrivateBus m_bus;
    QProcess m_standin;
};

void TestScreenSaver::initTestCase()
{
    QVERIFY2(m_bus.start(QStringLiteral(DBUS_DAEMON_PATH)), qPrintable(m_bus.errorString()));
    // Before the first use of the system bus connection.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().toUtf8());
    // The whole test shares this one connection, so ScreenSaver and the control calls meet on the
    // private bus.
    QVERIFY(QDBusConnection::systemBus().isConnected());
}

void TestScreenSaver::cleanupTestCase()
{
    if (m_standin.state() != QProcess::NotRunning) {
        m_standin.terminate();
        m_standin.waitForFinished(5000);
    }
}

bool TestScreenSaver::startStandin()
{
    // Only the error output is passed through. Standard output stays readable here, because
    // startStandin() waits for a line on it.
    m_standin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_standin.start(QStringLiteral(MCE_STANDIN_PATH),
                    QStringList() << QStringLiteral("--address") << m_bus.address()
                                  << QStringLiteral("--pause-lapse") << QString::number(kPauseLapse));
    if (!m_standin.waitForStarted(10000))
        return false;
    // Output can arrive in pieces, so this waits for a whole line and not just for some bytes.
    // Each wait may take up to 10 seconds.
    while (!m_standin.canReadLine()) {
        if (!m_standin.waitForReadyRead(10000))
            return false;
    }
    return m_standin.readLine().trimmed() == "ready";
}

// Blocks until the reply or an error is there. The control object has its own path and interface,
// apart from the request interface that ScreenSaver is tested against.
QDBusMessage TestScreenSaver::control(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("com.nokia.mce"), QStringLiteral("/standin"),
        QStringLiteral("org.sorvane.MceStandin"), method);
    call.setArguments(arguments);
    return QDBusConnection::systemBus().call(call);
}

// Taking also empties the record, so each call returns what came since the last one. A failure
// comes back as a one-entry list holding the error text, which matches no expected list and shows
// the reason in the test output.
QStringList TestScreenSaver::takeCalls()
{
    const QDBusMessage reply = control(QStringLiteral("TakeCalls"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return QStringList() << QStringLiteral("<TakeCalls failed: %1>").arg(reply.errorMessage());
    return reply.arguments().at(0).toStringList();
}

// Gives an invalid QVariant on failure. Callers that compare two results must check one with
// isValid() first, since two failed queries would compare equal.
QVariant TestScreenSaver::query(const QString &method)
{
    const QDBusMessage reply = control(method);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return QVariant();
    return reply.arguments().at(0);
}

QDBusMessage TestScreenSaver::callMce(const QString &method)
{
    return QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("com.nokia.mce"), QStringLiteral("/com/nokia/mce/request"),
        QStringLiteral("com.nokia.mce.request"), method));
}

void TestScreenSaver::changesWithoutMceOnTheBus()
{
    // The warnings expected below depend on the name being absent, so this fails early if
    // something already owns it.
    QVERIFY(!QDBusConnection::systemBus().interface()->isServiceRegistered(
        QStringLiteral("com.nokia.mce")));

    ScreenSaver saver;
    QCOMPARE(saver.screenSaverEnabled(), true);
    QSignalSpy changed(&saver, &ScreenSaver::screenSaverEnabledChanged);

    LogRecorder log;
    saver.setScreenSaverEnabled(false);
    QCOMPARE(saver.screenSaverEnabled(), false);
    QCOMPARE(changed.count(), 1);
    // Goes through the property system once, to check that the property can be written by name as
    // well as through the setter.
    saver.setProperty("screenSaverEnabled", true);
    QCOMPARE(saver.screenSaverEnabled(), true);
    QCOMPARE(changed.count(), 2);
    const QString warning = QStringLiteral("Cannot connect to MCE D-Bus service for screen saver control");
    // One warning for each of the two changes. The property and its signal follow the change even
    // though no request could be delivered.
    QCOMPARE(log.lines(QtWarningMsg), QStringList() << warning << warning);
}

void TestScreenSaver::sendsOneRequestPerChange()
{
    QVERIFY(startStandin());

    LogRecorder log;
    ScreenSaver saver;
    QSignalSpy changed(&saver, &ScreenSaver::screenSaverEnabledChanged);

    // True is already the value of a new object, so this must cause neither a signal nor a
    // request.
    saver.setScreenSaverEnabled(true);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(takeCalls(), QStringList());

    saver.setScreenSaverEnabled(false);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(takeCalls(), QStringList() << kPause);
    QCOMPARE(query(QStringLiteral("BlankingPaused")), QVariant(true));

    saver.setScreenSaverEnabled(false);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(takeCalls(), QStringList());

    saver.setScreenSaverEnabled(true);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(takeCalls(), QStringList() << kCancel);
    QCOMPARE(query(QStringLiteral("BlankingPaused")), QVariant(false));

    QCOMPARE(log.lines(QtWarningMsg), QStringList());
}

void TestScreenSaver::errorRepliesAreLogged_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("warning");

    // The message display "locked" is expected in quotes with its inner quotes escaped, which is
    // how Qt's debug stream prints a QString.
    QTest::addRow("pause") << false << kPause
                           << QStringLiteral("Failed to pause screen blanking: \"display \\\"locked\\\"\"");
    QTest::addRow("cancel") << true << kCancel
                            << QStringLiteral("Failed to resume screen blanking: \"display \\\"locked\\\"\"");
}

void TestScreenSaver::errorRepliesAreLogged()
{
    QFETCH(bool, enabled);
    QFETCH(QString, request);
    QFETCH(QString, warning);

    ScreenSaver saver;
    // For the cancel row the saver must be paused first, or setting true would change nothing and
    // send nothing. This happens before the error reply is set, so the preparation itself
    // succeeds.
    if (enabled)
        saver.setScreenSaverEnabled(false);
    takeCalls();
    QCOMPARE(control(QStringLiteral("SetErrorReply"),
                     QVariantList() << QStringLiteral("com.nokia.mce.Error.Denied")
                                    << QStringLiteral("display \"locked\""))
                 .type(),
             QDBusMessage::ReplyMessage);

    // Created after the preparation, so it counts only the change under test.
    QSignalSpy changed(&saver, &ScreenSaver::screenSaverEnabledChanged);
    LogRecorder log;
    saver.setScreenSaverEnabled(enabled);
    QCOMPARE(log.lines(QtWarningMsg), QStringList() << warning);
    QCOMPARE(saver.screenSaverEnabled(), enabled);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(takeCalls(), QStringList() << request);

    control(QStringLiteral("SetErrorReply"), QVariantList() << QString() << QString());
}

void TestScreenSaver::renewsPauseUntilCancelled()
{
    // Checks the default on a fresh object. The rest of the test sets its own interval and would
    // not notice a default that is too long.
    QVERIFY(ScreenSaver().renewalInterval() < 60000);

    LogRecorder log;
    ScreenSaver saver;
    saver.setRenewalInterval(kRenewal);
    takeCalls();
    const QVariant lapsedBefore = query(QStringLiteral("LapsedPauses"));
    QVERIFY(lapsedBefore.isValid());

    saver.setScreenSaverEnabled(false);
    // More pause requests than fit in one and a half lapses: the pause has outlived its
    // lapse time several times over, and only the renewals kept it.
    QStringList calls;
    // 4000 * 3 / 2 / 100 = 60, so the loop below waits for at least 61 requests: about six seconds
    // of renewals against a lapse of four.
    const int outlived = kPauseLapse * 3 / 2 / kRenewal;
    // The macro evaluates the expression again and again and runs the event loop in between. Each
    // round appends, because takeCalls() returns only the new requests.
    QTRY_VERIFY_WITH_TIMEOUT((calls += takeCalls(), calls.size() > outlived), 60000);
    QCOMPARE(calls.count(kPause), calls.size());
    QCOMPARE(query(QStringLiteral("BlankingPaused")), QVariant(true));
    // The paused state alone could hide a lapse that the next renewal repaired; the unchanged
    // count rules that out.
    QCOMPARE(query(QStringLiteral("LapsedPauses")), lapsedBefore);

    saver.setScreenSaverEnabled(true);
    // A last renewal may have come in before the cancel, so only the final entry is fixed.
    calls = takeCalls();
    QVERIFY(!calls.isEmpty());
    QCOMPARE(calls.last(), kCancel);
    QCOMPARE(query(QStringLiteral("BlankingPaused")), QVariant(false));

    // The renewals have stopped: nothing comes during several of their intervals. (A
    // slower machine only makes this check less strict.)
    QTest::qWait(kRenewal * 5);
    QCOMPARE(takeCalls(), QStringList());
    QCOMPARE(log.lines(QtWarningMsg), QStringList());
}

void TestScreenSaver::renewalErrorsAreLogged()
{
    ScreenSaver saver;
    saver.setRenewalInterval(kRenewal);
    QCOMPARE(control(QStringLiteral("SetErrorReply"),
                     QVariantList() << QStringLiteral("com.nokia.mce.Error.Denied")
                                    << QStringLiteral("not now"))
                 .type(),
             QDBusMessage::ReplyMessage);
    takeCalls();

    LogRecorder log;
    saver.setScreenSaverEnabled(false);
    const QString warning = QStringLiteral("Failed to pause screen blanking: \"not now\"");
    QCOMPARE(log.lines(QtWarningMsg), QStringList() << warning);
    // The renewals are refused too, each with the same warning, and they go on.
    QTRY_VERIFY_WITH_TIMEOUT(log.lines(QtWarningMsg).size() >= 3, 60000);
    QCOMPARE(log.lines(QtWarningMsg).count(warning), log.lines(QtWarningMsg).size());

    // Normal replies come back before the cancel, so that the cancel is not refused as well.
    control(QStringLiteral("SetErrorReply"), QVariantList() << QString() << QString());
    saver.setScreenSaverEnabled(true);
}

void TestScreenSaver::pauseLapsesWithoutRenewal()
{
    const QVariant lapsedBefore = query(QStringLiteral("LapsedPauses"));
    QVERIFY(lapsedBefore.isValid());
    QCOMPARE(callMce(kPause).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(query(QStringLiteral("BlankingPaused")), QVariant(true));

    // Compared with the earlier count, as other tests may have left lapses behind. The limit is
    // 4000 * 30 ms, two minutes, to allow for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(query(QStringLiteral("LapsedPauses")), QVariant(lapsedBefore.toInt() + 1),
                              kPauseLapse * 30);
    QCOMPARE(query(QStringLiteral("BlankingPaused")), QVariant(false));
    takeCalls();
}

void TestScreenSaver::knowsOnlyThePhonesMethods_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("errorName");

    const QString unknown = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
    QTest::addRow("pause") << kPause << QString();
    QTest::addRow("cancel") << kCancel << QString();
    QTest::addRow("resume") << QStringLiteral("req_display_blanking_resume") << unknown;
    QTest::addRow("unblank") << QStringLiteral("req_display_unblank") << unknown;
}

void TestScreenSaver::knowsOnlyThePhonesMethods()
{
    QFETCH(QString, method);
    QFETCH(QString, errorName);

    const QDBusMessage reply = callMce(method);
    // A normal reply has an empty error name, so one comparison serves both kinds of row.
    QCOMPARE(reply.errorName(), errorName);
    QCOMPARE(reply.type(), errorName.isEmpty() ? QDBusMessage::ReplyMessage : QDBusMessage::ErrorMessage);
    // Ends the pause that the first row started, so it cannot lapse later.
    callMce(kCancel);
    takeCalls();
}

QTEST_GUILESS_MAIN(TestScreenSaver)
#include "tst_screensaver.moc"
