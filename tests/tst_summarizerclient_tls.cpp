/*
 * Runs SummarizerClient against a FakeService that speaks TLS and checks the signals, the requests
 * and the saved token. The process-wide TLS defaults are extended and the one shared service
 * starts listening before the first test, and both the home and the service are reset before each
 * test. Two tests give the service a certificate before logging in: one ends with a stored token,
 * the other with a network error and no request received. The last test expects registration to
 * stop inside the client.
 */
#include "fakeservice.h"
#include "filemanager.h"
#include "logrecorder.h"
#include "signalrecorder.h"
#include "summarizerclient.h"
#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QtTest>

namespace {

QSslCertificate certificate(const QString &name)
{
    // fromPath() gives an empty list when nothing can be read or parsed; value(0) then yields a
    // null certificate that a caller can test with isNull().
    const QList<QSslCertificate> list = QSslCertificate::fromPath(QStringLiteral(SORVANE_TEST_DATA_DIR "/") + name);
    return list.value(0);
}

QSslKey key(const QString &name)
{
    QFile file(QStringLiteral(SORVANE_TEST_DATA_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QSslKey();
    return QSslKey(&file, QSsl::Rsa);
}

} // namespace

// A build whose service base URL is HTTPS (and whose client secret is empty), against the
// fake service over TLS with a test certificate authority.
class TestSummarizerClientTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void requestsTravelOverTrustedTls();
    void untrustedCertificateIsNetworkError();
    void registrationNeedsTheSecret();

private:
    TestHome m_home;
    FakeService m_fake;
};

void TestSummarizerClientTls::initTestCase()
{
    QVERIFY(QSslSocket::supportsSsl());
    const QSslCertificate authority = certificate(QStringLiteral("client-test-ca.crt"));
    QVERIFY(!authority.isNull());
    // Starts from a copy of the defaults and appends to its authorities, so the ones already
    // present stay accepted. Requests without a TLS configuration of their own use this default,
    // so it must be in place before a client connects.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = configuration.caCertificates();
    authorities.append(authority);
    configuration.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);

    QVERIFY2(m_fake.listenOn(QStringLiteral(SORVANE_TEST_TLS_URL)), qPrintable(m_fake.errorString()));
}

void TestSummarizerClientTls::init()
{
    m_home.reset();
    m_fake.reset();
    m_fake.clearRequests();
}

void TestSummarizerClientTls::requestsTravelOverTrustedTls()
{
    const QSslKey serverKey = key(QStringLiteral("client-test-server.key"));
    QVERIFY(!serverKey.isNull());
    m_fake.setTls(certificate(QStringLiteral("client-test-server.crt")), serverKey);
    // Queued answers are used in order: the first one serves the login, the second the summarize
    // call.
    m_fake.enqueue(FakeResponse::json(200, R"({"token":"over-tls"})"));
    m_fake.enqueue(FakeResponse::json(202, QByteArray()));

    SummarizerClient client;
    SignalRecorder recorder(&client);
    client.login("me", "pw");
    QTRY_COMPARE(recorder.entries(), (QStringList{"busy=true", "token=over-tls", "busy=false", "loginSuccess"}));
    client.summarize("example.com");
    // The recorder keeps the whole history, so mid(4) skips the four entries that the login left.
    QTRY_COMPARE(recorder.entries().mid(4), (QStringList{"busy=true", "busy=false", "summarizeStarted"}));

    QCOMPARE(m_fake.requestCount(), 2);
    QCOMPARE(m_fake.requests().at(0).path, QStringLiteral("/login"));
    QCOMPARE(m_fake.requests().at(1).header("authorization"), QByteArray("Bearer over-tls"));
    QCOMPARE(FileManager::readConfigObject().value("token").toString(), QStringLiteral("over-tls"));
}

void TestSummarizerClientTls::untrustedCertificateIsNetworkError()
{
    m_fake.setTls(certificate(QStringLiteral("client-test-untrusted.crt")),
                  key(QStringLiteral("client-test-untrusted.key")));
    SummarizerClient client;
    SignalRecorder recorder(&client);
    client.login("me", "pw");
    QTRY_COMPARE(recorder.entries().size(), 3);
    QCOMPARE(recorder.entries().at(0), QStringLiteral("busy=true"));
    // Only the start of the message is fixed; the rest is the TLS layer's own wording.
    QVERIFY2(recorder.entries().at(1).startsWith(QLatin1String("loginError(Network error: ")),
             qPrintable(recorder.entries().at(1)));
    QCOMPARE(recorder.entries().at(2), QStringLiteral("busy=false"));
    // The handshake fails before any HTTP is sent, so the service never sees the login.
    QCOMPARE(m_fake.requestCount(), 0);
    QCOMPARE(client.token(), QString());
}

void TestSummarizerClientTls::registrationNeedsTheSecret()
{
    SummarizerClient client;
    SignalRecorder recorder(&client);
    LogRecorder log;
    client.registerUser("me", "pw");
    // Compared without waiting: the error is emitted inside registerUser(), with no busy change
    // around it.
    QCOMPARE(recorder.entries(), QStringList{"registrationError(Secret not configured)"});
    QCOMPARE(log.lines(), QStringList{"warning: SORVANE_SECRET not configured at build time"});
    QCOMPARE(m_fake.requestCount(), 0);
}

QTEST_GUILESS_MAIN(TestSummarizerClientTls)
#include "tst_summarizerclient_tls.moc"
