#include "logrecorder.h"
#include "privatebus.h"
#include "screensaver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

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

private:
    bool startStandin();
    QDBusMessage control(const QString &method, const QVariantList &arguments = QVariantList());
    QStringList takeCalls();

    PrivateBus m_bus;
    QProcess m_standin;
};

void TestScreenSaver::initTestCase()
{
    QVERIFY2(m_bus.start(QStringLiteral(DBUS_DAEMON_PATH)), qPrintable(m_bus.errorString()));
    // Before the first use of the system bus connection.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().toUtf8());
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
    m_standin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_standin.start(QStringLiteral(MCE_STANDIN_PATH),
                    QStringList() << QStringLiteral("--address") << m_bus.address());
    if (!m_standin.waitForStarted(10000))
        return false;
    while (!m_standin.canReadLine()) {
        if (!m_standin.waitForReadyRead(10000))
            return false;
    }
    return m_standin.readLine().trimmed() == "ready";
}

QDBusMessage TestScreenSaver::control(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("com.nokia.mce"), QStringLiteral("/standin"),
        QStringLiteral("org.sorvane.MceStandin"), method);
    call.setArguments(arguments);
    return QDBusConnection::systemBus().call(call);
}

QStringList TestScreenSaver::takeCalls()
{
    const QDBusMessage reply = control(QStringLiteral("TakeCalls"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return QStringList() << QStringLiteral("<TakeCalls failed: %1>").arg(reply.errorMessage());
    return reply.arguments().at(0).toStringList();
}

void TestScreenSaver::changesWithoutMceOnTheBus()
{
    QVERIFY(!QDBusConnection::systemBus().interface()->isServiceRegistered(
        QStringLiteral("com.nokia.mce")));

    ScreenSaver saver;
    QCOMPARE(saver.screenSaverEnabled(), true);
    QSignalSpy changed(&saver, &ScreenSaver::screenSaverEnabledChanged);

    LogRecorder log;
    saver.setScreenSaverEnabled(false);
    QCOMPARE(saver.screenSaverEnabled(), false);
    QCOMPARE(changed.count(), 1);
    saver.setProperty("screenSaverEnabled", true);
    QCOMPARE(saver.screenSaverEnabled(), true);
    QCOMPARE(changed.count(), 2);
    const QString warning = QStringLiteral("Cannot connect to MCE D-Bus service for screen saver control");
    QCOMPARE(log.lines(QtWarningMsg), QStringList() << warning << warning);
}

void TestScreenSaver::sendsOneRequestPerChange()
{
    QVERIFY(startStandin());

    LogRecorder log;
    ScreenSaver saver;
    QSignalSpy changed(&saver, &ScreenSaver::screenSaverEnabledChanged);

    saver.setScreenSaverEnabled(true);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(takeCalls(), QStringList());

    saver.setScreenSaverEnabled(false);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(takeCalls(), QStringList() << QStringLiteral("req_display_blanking_pause"));

    saver.setScreenSaverEnabled(false);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(takeCalls(), QStringList());

    saver.setScreenSaverEnabled(true);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(takeCalls(), QStringList() << QStringLiteral("req_display_blanking_resume"));

    QCOMPARE(log.lines(QtWarningMsg), QStringList());
}

void TestScreenSaver::errorRepliesAreLogged_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("warning");

    QTest::addRow("pause") << false << QStringLiteral("req_display_blanking_pause")
                           << QStringLiteral("Failed to pause screen blanking: \"display \\\"locked\\\"\"");
    QTest::addRow("resume") << true << QStringLiteral("req_display_blanking_resume")
                            << QStringLiteral("Failed to resume screen blanking: \"display \\\"locked\\\"\"");
}

void TestScreenSaver::errorRepliesAreLogged()
{
    QFETCH(bool, enabled);
    QFETCH(QString, request);
    QFETCH(QString, warning);

    ScreenSaver saver;
    if (enabled)
        saver.setScreenSaverEnabled(false);
    takeCalls();
    QCOMPARE(control(QStringLiteral("SetErrorReply"),
                     QVariantList() << QStringLiteral("com.nokia.mce.Error.Denied")
                                    << QStringLiteral("display \"locked\""))
                 .type(),
             QDBusMessage::ReplyMessage);

    QSignalSpy changed(&saver, &ScreenSaver::screenSaverEnabledChanged);
    LogRecorder log;
    saver.setScreenSaverEnabled(enabled);
    QCOMPARE(log.lines(QtWarningMsg), QStringList() << warning);
    QCOMPARE(saver.screenSaverEnabled(), enabled);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(takeCalls(), QStringList() << request);

    control(QStringLiteral("SetErrorReply"), QVariantList() << QString() << QString());
}

QTEST_GUILESS_MAIN(TestScreenSaver)
#include "tst_screensaver.moc"
